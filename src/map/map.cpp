/*
 * Builds a grid from a matrix in memory, column by column, and prints it row by row.
 */
#include "map/map.hpp"

#include <iostream>

MAP::MAP(Eigen::MatrixXi base_matrix)
    : filepath("Not provided"),
      filename("Not provided"),
      number_of_columns(static_cast<int>(base_matrix.cols())),
      number_of_rows(static_cast<int>(base_matrix.rows())) {
  columns.reserve(static_cast<std::size_t>(number_of_columns));
  for (int n = 0; n < number_of_columns; ++n) {
    auto& column = columns.emplace_back(n, std::vector<int>{}).second;
    column.reserve(static_cast<std::size_t>(number_of_rows));
    // Rows run inside columns, which gives visitable_cells its order by column, then row.
    for (int i = 0; i < number_of_rows; ++i) {
      const int code = base_matrix(i, n);
      column.push_back(code);
      if (code == 1) visitable_cells.emplace_back(i, n);
    }
  }
}

void MAP::print() const {
  std::cout << "map \"" << filepath << "\"" << std::endl;
  const std::size_t rows = columns.at(0).second.size();
  std::vector<std::string> lines(rows);
  for (const auto& [number, codes] : columns) {
    // Each column appends one character to every line: columns {1, 0} and {2, 1} print as "11" and
    // "01".
    for (std::size_t i = 0; i < rows; ++i) lines[i] += codes[i] != 0 ? '1' : '0';
  }
  for (const auto& line : lines) std::cout << line << std::endl;
}
