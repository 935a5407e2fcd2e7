#pragma once

#include <concepts>
#include <cstddef>

#include "numerics/simd_pair.hpp"

// A position's cell is each coordinate truncated toward zero, so a coordinate lies inside
// [0, extent) once truncated exactly when it is above -1 and below extent: (-1, 0) still counts
// as cell 0. Tested on doubles, so no out-of-range value is ever converted to int (NaN is
// outside).
inline bool inside(double coordinate, double extent) {
  return coordinate > -1.0 && coordinate < extent;
}

// Both coordinates of a position inside their extents.
inline bool inside(SimdPair position, SimdPair extent) {
  return both_between(position, SimdPair{-1.0, -1.0}, extent);
}

// The index c * R + r of cell (row r, column c) in the flat column-major cell arrays of a map
// with R rows. Both indices of one type, so that a row and a column of different types (a
// sign mix-up) do not compile.
template <std::integral Index>
inline std::size_t cell_index(Index row, Index column, std::size_t rows) {
  return static_cast<std::size_t>(column) * rows + static_cast<std::size_t>(row);
}

// The index of the cell of a position (row, column) inside the map.
inline std::size_t cell_of(SimdPair position, std::size_t rows) {
  return cell_index(static_cast<int>(position[0]), static_cast<int>(position[1]), rows);
}
