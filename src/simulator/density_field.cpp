#include "simulator/simulator.hpp"

Eigen::MatrixXd SIMULATOR::get_normalized_density(bool gaussian) {
  const int rows = map->number_of_rows;
  const int cols = map->number_of_columns;
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(rows, cols);
  // Before the first reset there are no counts yet: nothing is contaminated.
  if (density.rows() != rows || density.cols() != cols) return result;

  const double cap = static_cast<double>(max_contamination_value);
  const auto count = [this](int r, int c) { return static_cast<double>(density(r, c)); };

  if (!gaussian) {
    for (const auto& [r, c] : map->visitable_cells) result(r, c) = count(r, c) / cap;
    return result;
  }

  // A weighted mean over the neighbours that lie in the inner band (rows 2..R-3, columns
  // 2..C-2) and have a non-zero code; the weights left out leave the denominator, subtracted in
  // scan order so that the values reproduce bit for bit.
  for (const auto& [r, c] : map->visitable_cells) {
    double g = gaussian_kernel_sum;
    double acc = 0.0;
    for (int a = 0; a < 5; ++a) {
      for (int b = 0; b < 5; ++b) {
        const int rn = r + a - 2;
        const int cn = c + b - 2;
        const double w = gaussian_kernel[a][b];
        if (rn >= 2 && rn <= rows - 3 && cn >= 2 && cn <= cols - 2 && code_at(rn, cn) != 0) {
          acc += (count(rn, cn) * w) / cap;
        } else {
          g -= w;
        }
      }
    }
    result(r, c) = acc / g;
  }
  return result;
}
