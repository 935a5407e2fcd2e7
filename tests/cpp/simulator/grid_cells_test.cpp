// The flat index of a cell against Eigen's own column-major layout, on grids whose two sides
// differ (a swapped row and column, or a multiplication by the column count, would pass on a
// square grid), and the cell of a position against the cell of its truncated coordinates.

#include "simulator/grid_cells.hpp"

#include <gtest/gtest.h>

#include <cstddef>

#include <Eigen/Dense>

namespace {

TEST(GridCells, CellIndexIsEigensColumnMajorPlace) {
  const struct {
    int rows;
    int cols;
  } shapes[] = {{1, 1}, {1, 6}, {6, 1}, {3, 5}, {5, 3}, {7, 2}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.rows << " x " << shape.cols);
    Eigen::MatrixXi grid(shape.rows, shape.cols);
    for (int c = 0; c < shape.cols; ++c) {
      for (int r = 0; r < shape.rows; ++r) grid(r, c) = 100 * r + c;
    }
    const auto rows = static_cast<std::size_t>(shape.rows);
    for (int c = 0; c < shape.cols; ++c) {
      for (int r = 0; r < shape.rows; ++r) {
        const std::size_t at = cell_index(r, c, rows);
        ASSERT_LT(at, static_cast<std::size_t>(grid.size()));
        EXPECT_EQ(grid.data()[at], grid(r, c)) << "cell (" << r << ", " << c << ")";
        EXPECT_EQ(cell_index(static_cast<std::size_t>(r), static_cast<std::size_t>(c), rows), at);
      }
    }
  }
}

TEST(GridCells, CellOfAPositionTruncatesBothCoordinates) {
  // A 3 x 5 map; (-1, 0) still counts as row or column 0.
  const std::size_t rows = 3;
  const struct {
    double row;
    double col;
    int cell_row;
    int cell_col;
  } cases[] = {
      {0.0, 0.0, 0, 0},    {-0.75, -0.25, 0, 0}, {2.999, 0.5, 2, 0},
      {0.25, 4.999, 0, 4}, {1.5, 3.0, 1, 3},     {2.0, -0.5, 2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cell_of(SimdPair{c.row, c.col}, rows), cell_index(c.cell_row, c.cell_col, rows))
        << "position (" << c.row << ", " << c.col << ")";
  }
}

}  // namespace
