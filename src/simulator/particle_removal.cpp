/*
 * Deletes one column and keeps the others in order: the columns behind it are copied over it, then
 * the matrix is shrunk by one.
 */
#include <algorithm>
#include <stdexcept>
#include <string>

#include "simulator/simulator.hpp"

namespace {

// Shifts every column after `index` one place to the left; the caller then drops the last one.
template <typename Matrix>
void shift_left(Matrix& matrix, unsigned int index) {
  if (static_cast<Eigen::Index>(index) >= matrix.cols()) {
    throw std::out_of_range("removeColumn: column " + std::to_string(index) + " of a matrix with " +
                            std::to_string(matrix.cols()) + " columns");
  }
  const Eigen::Index rows = matrix.rows();
  auto* data = matrix.data();
  // With 2 rows, 5 columns and index 1, `from` is 4: elements 4 to 9 move to 2 to 7. The
  // destination starts before the source, as std::copy needs for overlapping ranges.
  const Eigen::Index from = (static_cast<Eigen::Index>(index) + 1) * rows;
  std::copy(data + from, data + matrix.size(), data + from - rows);
}

}  // namespace

void SIMULATOR::removeColumn(Eigen::MatrixXd& matrix, unsigned int index) {
  shift_left(matrix, index);
  matrix.conservativeResize(matrix.rows(), matrix.cols() - 1);
}

void SIMULATOR::removeColumn(SharedMatrix<double>& matrix, unsigned int index) {
  shift_left(matrix, index);
  matrix.conservative_resize_columns(matrix.cols() - 1);
}
