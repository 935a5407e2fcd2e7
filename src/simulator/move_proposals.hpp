#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "numerics/cpu_dispatch.hpp"
#include "numerics/random_draws.hpp"
#include "numerics/simd_pair.hpp"
#include "simulator/grid_cells.hpp"

// The part of a particle's move that depends on that particle alone (step.cpp): its dispersion
// from the four engine outputs it draws, the drift at its cell, the proposed position and the
// cells involved. Computed for a run of particles at once, on the widest code path the CPU
// dispatch chose; every path gives the same bits.

// A proposed position whose cell lies outside the map.
inline constexpr std::size_t leaves_the_map = static_cast<std::size_t>(-1);

struct MoveInputs {
  const double* positions;       // the run's particles, (row, column) each
  std::size_t particles_left;    // particles from `positions` to the last one (at least the run)
  const std::uint32_t* outputs;  // four engine outputs per particle, in drawing order
  const double* row_current;     // v, C x R: the row current of cell (r, c) at r * C + c
  const double* col_current;     // u, likewise
  std::int64_t rows;
  std::int64_t cols;
  double spread;          // gamma
  double current_factor;  // kc
  double dt;
  SimdPair wind;    // kw * wind_speed
  SimdPair extent;  // (rows, cols)
};

// For particles 0 .. n - 1 of the run: drift gets a * dt and q the proposed position
// ((a * dt) + e) + p, lane by lane (row, column); old_cell the particle's cell c * R + r; target
// the proposed position's cell likewise, or leaves_the_map when the position is outside the map.
// With the drift a proposal can be completed again from other outputs (complete_move).
using MoveProposalFunction = void (*)(const MoveInputs& in, std::size_t n, double* drift, double* q,
                                      std::size_t* old_cell, std::size_t* target);

// One particle's proposal, as above, from its drift a * dt, its position and the four outputs it
// draws: the proposed position into q and its cell (or leaves_the_map) returned.
inline std::size_t complete_move(const MoveInputs& in, SimdPair drift, SimdPair p,
                                 const std::array<std::uint32_t, 4>& outputs, double* q) {
  const SimdPair e = in.spread * uniform_real_pair(outputs, -2.0, 2.0);
  const SimdPair proposed = (drift + e) + p;
  store_pair(q, proposed);
  return inside(proposed, in.extent) ? cell_of(proposed, static_cast<std::size_t>(in.rows))
                                     : leaves_the_map;
}

// The portable version, and the one the dispatch chose for this processor.
void propose_moves(const MoveInputs& in, std::size_t n, double* drift, double* q,
                   std::size_t* old_cell, std::size_t* target);
MoveProposalFunction move_proposal_function();

#if KELVANE_X86_64
// Two particles at a time with AVX2 instructions; only where the processor has them.
void propose_moves_avx2(const MoveInputs& in, std::size_t n, double* drift, double* q,
                        std::size_t* old_cell, std::size_t* target);
// Four particles at a time with AVX-512 Foundation instructions; only where the processor has them.
void propose_moves_avx512(const MoveInputs& in, std::size_t n, double* drift, double* q,
                          std::size_t* old_cell, std::size_t* target);
#endif
