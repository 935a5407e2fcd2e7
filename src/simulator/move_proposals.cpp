#include "simulator/move_proposals.hpp"

#include <array>
#include <cstring>

#include "numerics/cpu_dispatch.hpp"
#include "numerics/random_draws.hpp"
#include "simulator/grid_cells.hpp"

namespace {

// The (row, column) current at the cell of position p, inside the map.
SimdPair current_at(const MoveInputs& in, SimdPair p) {
  const auto index =
      static_cast<std::size_t>(static_cast<int>(p[0])) * static_cast<std::size_t>(in.cols) +
      static_cast<std::size_t>(static_cast<int>(p[1]));
  return SimdPair{in.row_current[index], in.col_current[index]};
}

}  // namespace

void propose_moves(const MoveInputs& in, std::size_t n, double* drift, double* q,
                   std::size_t* old_cell, std::size_t* target) {
  const auto rows = static_cast<std::size_t>(in.rows);
  // The cells first, then the arithmetic: the loads of the whole run's currents, independent of
  // one another, are under way together however far apart the cells lie in memory.
  for (std::size_t j = 0; j < n; ++j) {
    const SimdPair p = load_pair(in.positions + 2 * j);
    store_pair(q + 2 * j, current_at(in, p));
    old_cell[j] = cell_of(p, rows);
  }
  for (std::size_t j = 0; j < n; ++j) {
    std::array<std::uint32_t, 4> four;
    std::memcpy(four.data(), in.outputs + 4 * j, sizeof four);
    const SimdPair a = in.current_factor * load_pair(q + 2 * j) + in.wind;
    const SimdPair d = a * in.dt;
    store_pair(drift + 2 * j, d);
    target[j] = complete_move(in, d, load_pair(in.positions + 2 * j), four, q + 2 * j);
  }
}

MoveProposalFunction move_proposal_function() {
#if KELVANE_X86_64
  switch (numerics::simd_path()) {
    case numerics::SimdPath::avx512:
      return propose_moves_avx512;
    case numerics::SimdPath::avx2:
      return propose_moves_avx2;
    case numerics::SimdPath::scalar:
      break;
  }
#endif
  return propose_moves;
}
