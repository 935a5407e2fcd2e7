#pragma once

#include <cstddef>
#include <cstdint>

// First-arrival bookkeeping of a spill scenario: for each particle position, the cell it lies in
// (both coordinates truncated toward zero, as the simulator places particles) gets `step` in
// `first` unless it holds a smaller step already. `positions` holds `count` particles in the
// simulator's layout (column-major 2 x count: row coordinate, then column coordinate of each
// particle); `first` holds rows * cols steps in row-major order. Positions outside the map, or
// not finite, throw std::out_of_range and leave `first` as it was.
void mark_first_arrivals(const double* positions, std::size_t count, int rows, int cols,
                         std::int32_t step, std::int32_t* first);
