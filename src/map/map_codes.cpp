/*
 * Loads a map file through MAP and copies its column-wise codes into a matrix indexed by row, then
 * column.
 */
#include "map/map_codes.hpp"

#include <cstddef>

#include "map/map.hpp"

Eigen::MatrixXi read_map_codes(const std::string& path) {
  const MAP map(path);
  Eigen::MatrixXi codes(map.number_of_rows, map.number_of_columns);
  for (const auto& [column, values] : map.columns) {
    for (int r = 0; r < map.number_of_rows; ++r)
      codes(r, column) = values[static_cast<std::size_t>(r)];
  }
  return codes;
}
