// The map grid built from an integer matrix: its members and its printout.

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "map/map.hpp"

namespace {

using Cells = std::vector<std::pair<int, int>>;

// One input matrix with the MAP state and the printed text expected from it. Every case runs
// through two tests: Members compares the fields after construction, and Print captures what
// print() writes and whether it throws. The expected column count has no field of its own, as it
// is taken from the size of columns.
struct MatrixCase {
  std::string name;
  Eigen::MatrixXi matrix;
  std::vector<MAP::Column> columns;
  int number_of_rows;
  Cells visitable_cells;
  std::string printout;  // everything print() writes, header included
  bool print_throws;
};

// GoogleTest finds this overload by argument lookup and shows the case name where it would
// otherwise dump the struct.
void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

// Lets the cases list cells as they are read, row by row, whatever order Eigen stores them in. In
// a 2 x 3 grid, cell (1, 0) takes element 1 * 3 + 0 = 3. The list must hold rows * cols values;
// the size is not checked.
Eigen::MatrixXi matrix(int rows, int cols, std::vector<int> row_major) {
  Eigen::MatrixXi m(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) m(r, c) = row_major[static_cast<std::size_t>(r * cols + c)];
  }
  return m;
}

const std::string kHeader = "map \"Not provided\"\n";

std::vector<MatrixCase> matrix_cases() {
  // Visitable cells are (row, column) pairs listed column by column, and the comparison depends on
  // that order: 11/01/10 gives (0,0), (2,0), then (0,1), (1,1).
  return {
      {"two_rows_three_columns",
       matrix(2, 3, {1, 0, 1, 0, 1, 0}),
       {{0, {1, 0}}, {1, {0, 1}}, {2, {1, 0}}},
       2,
       {{0, 0}, {1, 1}, {0, 2}},
       kHeader + "101\n010\n",
       false},
      {"three_rows_two_columns",
       matrix(3, 2, {1, 1, 0, 1, 1, 0}),
       {{0, {1, 0, 1}}, {1, {1, 1, 0}}},
       3,
       {{0, 0}, {2, 0}, {0, 1}, {1, 1}},
       kHeader + "11\n01\n10\n",
       false},
      // Any code but 1 blocks the cell; the printout shows every non-zero code as '1'.
      {"codes_two_and_minus_one",
       matrix(2, 2, {2, 1, 0, -1}),
       {{0, {2, 0}}, {1, {1, -1}}},
       2,
       {{0, 1}},
       kHeader + "11\n01\n",
       false},
      {"one_by_one", matrix(1, 1, {1}), {{0, {1}}}, 1, {{0, 0}}, kHeader + "1\n", false},
      {"no_rows", Eigen::MatrixXi(0, 3), {{0, {}}, {1, {}}, {2, {}}}, 0, {}, kHeader, false},
      {"no_columns", Eigen::MatrixXi(3, 0), {}, 3, {}, kHeader, true},
  };
}

class MapFromMatrix : public testing::TestWithParam<MatrixCase> {};

TEST_P(MapFromMatrix, Members) {
  const MatrixCase& c = GetParam();
  const MAP map(c.matrix);
  EXPECT_EQ(map.filepath, "Not provided");
  EXPECT_EQ(map.filename, "Not provided");
  EXPECT_EQ(map.delimiter, ',');
  EXPECT_EQ(map.columns, c.columns);
  EXPECT_EQ(map.number_of_columns, static_cast<int>(c.columns.size()));
  EXPECT_EQ(map.number_of_rows, c.number_of_rows);
  EXPECT_EQ(map.visitable_cells, c.visitable_cells);
}

TEST_P(MapFromMatrix, Print) {
  const MatrixCase& c = GetParam();
  const MAP map(c.matrix);
  testing::internal::CaptureStdout();
  bool threw = false;
  try {
    map.print();
  } catch (const std::out_of_range&) {
    threw = true;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printout);
  EXPECT_EQ(threw, c.print_throws);
}

INSTANTIATE_TEST_SUITE_P(Cases, MapFromMatrix, testing::ValuesIn(matrix_cases()),
                         [](const testing::TestParamInfo<MatrixCase>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace
