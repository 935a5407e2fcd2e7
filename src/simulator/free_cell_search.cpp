// The free-cell search looks at rings of growing radius r around a position: ring r holds the
// offsets (di, dj) with |di|, |dj| <= r whose length, truncated, is r. Within a ring the offsets
// are scanned with the row offset outermost, both ascending. The rings' offsets are listed once
// per simulator, in that order, so that a search visits only the offsets of the rings it
// examines.

#include <cmath>
#include <cstdint>
#include <iostream>

#include "numerics/random_draws.hpp"
#include "simulator/grid_cells.hpp"
#include "simulator/simulator.hpp"

namespace {

// The truncated length of (di, dj), from a 64-bit squared length so that large maps do not
// overflow.
std::int64_t ring_of(std::int64_t di, std::int64_t dj) {
  return static_cast<std::int64_t>(std::sqrt(static_cast<double>(di * di + dj * dj)));
}

}  // namespace

void SIMULATOR::build_rings_up_to(int radius) {
  for (auto r = static_cast<std::int64_t>(ring_starts.size()); r <= radius; ++r) {
    for (std::int64_t di = -r; di <= r; ++di) {
      // ring_of(di, m) grows with |dj| = m, so the ring's |dj| form one interval [lo, hi];
      // start from the real-valued bounds and settle them with the exact test.
      auto lo =
          static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(r * r - di * di))));
      while (lo > 0 && ring_of(di, lo - 1) >= r) --lo;
      while (lo <= r && ring_of(di, lo) < r) ++lo;
      auto hi = std::min<std::int64_t>(r, static_cast<std::int64_t>(std::sqrt(static_cast<double>(
                                              (r + 1) * (r + 1) - 1 - di * di))));
      while (hi < r && ring_of(di, hi + 1) <= r) ++hi;
      while (hi >= 0 && ring_of(di, hi) > r) --hi;
      if (lo > hi) continue;
      const auto push = [&](std::int64_t dj) {
        ring_offsets.emplace_back(static_cast<int>(di), static_cast<int>(dj));
        ring_cell_steps.push_back(static_cast<std::ptrdiff_t>(dj * map->number_of_rows + di));
      };
      if (lo == 0) {
        for (std::int64_t dj = -hi; dj <= hi; ++dj) push(dj);
      } else {
        for (std::int64_t dj = -hi; dj <= -lo; ++dj) push(dj);
        for (std::int64_t dj = lo; dj <= hi; ++dj) push(dj);
      }
    }
    // Room for every candidate of the largest ring, so that a search never grows it.
    const std::size_t ring_size = ring_offsets.size() - ring_starts.back();
    if (candidate_scratch.size() < ring_size) candidate_scratch.resize(ring_size);
    ring_starts.push_back(ring_offsets.size());
  }
}

void SIMULATOR::find_free_cell(double& p0, double& p1) {
  const int rows = map->number_of_rows;
  const int cols = map->number_of_columns;
  const auto R = static_cast<std::size_t>(rows);
  const int limit = rows / 3 + cols / 3;
  const double row_extent = rows;
  const double col_extent = cols;
  const int* const counts = density.data();

  // Away from the map's edges the cell of p + (di, dj) is p's own cell moved by (di, dj): when
  // both coordinates are non-negative and their fractional parts stay below 1 - 2^-20, far more
  // than the rounding of the sum (at most 2^-23 below 2^31), no sum rounds up across a cell
  // boundary. Rings that lie wholly inside the map are then scanned by flat cell steps, with the
  // same candidates in the same order as the general scan.
  const int n0 = p0 >= 0.0 ? static_cast<int>(p0) : -1;
  const int n1 = p1 >= 0.0 ? static_cast<int>(p1) : -1;
  constexpr double fraction_limit = 1.0 - 0x1p-20;
  const bool plain = n0 >= 0 && n1 >= 0 && p0 - n0 <= fraction_limit && p1 - n1 <= fraction_limit;
  const std::size_t base = plain ? cell_index(n0, n1, R) : 0;

  const int* const codes = cell_codes.data();
  const int cap = max_contamination_value;
  for (int r = 1; r <= limit; ++r) {
    if (static_cast<std::size_t>(r) >= ring_starts.size()) build_rings_up_to(r);
    const std::size_t begin = ring_starts[static_cast<std::size_t>(r) - 1];
    const std::size_t end = ring_starts[static_cast<std::size_t>(r)];
    // Candidates are remembered by their offset's index; the draw picks one of them. Every offset
    // is written to the next free place and kept only if its cell qualifies, without a branch
    // on the counts, which the processor could not predict at the edge of a crowded patch.
    std::size_t* const candidates = candidate_scratch.data();
    std::size_t found = 0;
    if (plain && n0 - r >= 0 && n0 + r < rows && n1 - r >= 0 && n1 + r < cols) {
      const std::ptrdiff_t* const steps = ring_cell_steps.data();
      for (std::size_t o = begin; o < end; ++o) {
        const std::size_t cell = base + static_cast<std::size_t>(steps[o]);
        candidates[found] = o;
        found += static_cast<std::size_t>((codes[cell] == 1) & (counts[cell] < cap));
      }
    } else {
      for (std::size_t o = begin; o < end; ++o) {
        const double q0 = p0 + ring_offsets[o].first;
        const double q1 = p1 + ring_offsets[o].second;
        if (!inside(q0, row_extent) || !inside(q1, col_extent)) continue;
        const std::size_t cell = cell_index(static_cast<int>(q0), static_cast<int>(q1), R);
        candidates[found] = o;
        found += static_cast<std::size_t>((codes[cell] == 1) & (counts[cell] < cap));
      }
    }
    if (found != 0) {
      const int pick = uniform_int(generator, 0, static_cast<int>(found) - 1);
      const auto& offset = ring_offsets[candidates[static_cast<std::size_t>(pick)]];
      p0 += offset.first;
      p1 += offset.second;
      return;
    }
  }
  std::cout << "looked for too long" << std::endl;
}

Eigen::Vector2d SIMULATOR::get_closest_neighbourgh(Eigen::Vector2d position) {
  double p0 = position(0);
  double p1 = position(1);
  find_free_cell(p0, p1);
  return {p0, p1};
}
