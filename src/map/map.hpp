#pragma once

#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

// The grid of cell codes a simulation runs on. Code 1, and only 1, marks a visitable cell;
// every other code is stored unchanged and blocks moving particles.
//
// Invariants once a constructor has returned: `columns` holds `number_of_columns` entries,
// entry n carrying n as its column number and exactly `number_of_rows` codes (row 0 first);
// `visitable_cells` lists every code-1 cell once, ordered by column, then by row. No member
// changes afterwards.
//
// The class name is the module's interface, kept as it is for callers.
class MAP {
 public:
  using Column = std::pair<int, std::vector<int>>;

  std::string filepath;
  std::string filename;
  char delimiter = ',';
  std::vector<Column> columns;
  int number_of_columns = 0;
  int number_of_rows = 0;
  std::vector<std::pair<int, int>> visitable_cells;

  // Builds the map from an R x C matrix of codes: element (r, c) becomes cell (row r, column c).
  explicit MAP(Eigen::MatrixXi base_matrix);

  // Reads the map file at `path` (format in map_file.cpp). Prints a red warning when the file
  // cannot be opened, then throws std::runtime_error("Could not open file").
  explicit MAP(std::string path);

  // True when `filepath` can be opened for reading.
  bool exists();

  // Fills `delimiter` and `columns` from the file at `filepath`; called once by the path
  // constructor.
  void read_csv();

  // Writes a header line with `filepath`, then one line per row: '1' for a non-zero code,
  // '0' for a zero code. Throws std::out_of_range for a map without columns.
  void print() const;
};
