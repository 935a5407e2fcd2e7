#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "simulator/large_blocks.hpp"

// What the smoothed density needs of a map, computed once per simulator on first use: the
// map never changes, so neither do these.
struct SmoothingDivisors {
  // Per cell (column-major, like the count grid): for a visitable cell the divisor of its
  // weighted mean, the kernel sum less the weights of the neighbours that do not contribute,
  // subtracted in scan order; NaN for every other cell.
  std::vector<double, large_blocks::Allocator<double>> divisors;
  // Visitable cells that no neighbour contributes to, whose value 0.0 / divisor is not +0.0
  // (the divisor left over after all 25 subtractions can be 0 or negative): (index, value).
  std::vector<std::pair<std::size_t, double>> empty_values;
};
