#include "simulator/move_proposals.hpp"

#include <array>
#include <cstring>

#include "numerics/cpu_dispatch.hpp"
#include "numerics/random_draws.hpp"
#include "simulator/grid_cells.hpp"

void propose_moves(const MoveInputs& in, std::size_t n, double* q, std::size_t* old_cell,
                   std::size_t* target) {
  const auto rows = static_cast<std::size_t>(in.rows);
  const auto cols = static_cast<std::size_t>(in.cols);
  // The cells first, then the arithmetic: the loads of the whole run's currents, independent of
  // one another, are under way together however far apart the cells lie in memory.
  for (std::size_t j = 0; j < n; ++j) {
    const DoublePair p = load_pair(in.positions + 2 * j);
    const auto r = static_cast<std::size_t>(static_cast<int>(p[0]));
    const auto c = static_cast<std::size_t>(static_cast<int>(p[1]));
    store_pair(q + 2 * j, DoublePair{in.row_current[r * cols + c], in.col_current[r * cols + c]});
    old_cell[j] = c * rows + r;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const DoublePair p = load_pair(in.positions + 2 * j);
    std::array<std::uint32_t, 4> four;
    std::memcpy(four.data(), in.outputs + 4 * j, sizeof four);
    const DoublePair e = in.spread * uniform_real_pair(four, -2.0, 2.0);
    const DoublePair a = in.current_factor * load_pair(q + 2 * j) + in.wind;
    const DoublePair proposed = ((a * in.dt) + e) + p;
    store_pair(q + 2 * j, proposed);
    target[j] = inside(proposed, in.extent)
                    ? static_cast<std::size_t>(static_cast<int>(proposed[1])) * rows +
                          static_cast<std::size_t>(static_cast<int>(proposed[0]))
                    : leaves_the_map;
  }
}

MoveProposalFunction move_proposal_function() {
#if KELVANE_X86_64
  if (numerics::simd_path() == numerics::SimdPath::avx512) return propose_moves_avx512;
#endif
  return propose_moves;
}
