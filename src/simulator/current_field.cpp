#include "simulator/current_field.hpp"

#include <cmath>

#include "simulator/random_draws.hpp"

void triangular_current(int rows, int cols, int centre_row, int centre_col, double amplitude,
                        double exponent, MT19937& engine, SharedMatrix<double>& u,
                        SharedMatrix<double>& v) {
  u = SharedMatrix<double>::zero(cols, rows);
  v = SharedMatrix<double>::zero(cols, rows);
  for (int i = 1; i <= cols - 2; ++i) {
    for (int j = 1; j <= rows - 2; ++j) {
      const double dr = static_cast<double>(j - centre_row);
      const double dc = static_cast<double>(i - centre_col);
      if (dr == 0.0 && dc == 0.0) {
        u(i, j) = amplitude * uniform_int(engine, -1, 1);
        v(i, j) = amplitude * uniform_int(engine, -1, 1);
      } else if (std::abs(dr) > std::abs(dc)) {
        v(i, j) = amplitude * dr / std::pow(std::abs(dr), exponent);
      } else {
        u(i, j) = amplitude * dc / std::pow(std::abs(dc), exponent);
      }
    }
  }
}

namespace {

// pi / w for w drawn on [3, 100): once in double precision, once in extended precision.
double wave_number_double(MT19937& engine) {
  return 3.141592653589793 / uniform_real(engine, 3.0, 100.0);
}
double wave_number_extended(MT19937& engine) {
  return pi_over_extended(uniform_real(engine, 3.0, 100.0));
}

}  // namespace

void cellular_current(int rows, int cols, const SharedMatrix<int>& x, const SharedMatrix<int>& y,
                      MT19937& engine, SharedMatrix<double>& u, SharedMatrix<double>& v) {
  // The origin's column draw is subtracted from row indices and its row draw from column
  // indices; the history depends on exactly this pairing.
  const int x0 = uniform_int(engine, 0, cols - 1);
  const int y0 = uniform_int(engine, 0, rows - 1);

  const double k1 = wave_number_double(engine);
  const double k2 = wave_number_extended(engine);
  u = SharedMatrix<double>(cols, rows);
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < cols; ++i) {
      u(i, j) = std::sin(k2 * static_cast<double>(x(i, j) - x0)) *
                std::cos(k1 * static_cast<double>(y(i, j) - y0));
    }
  }

  const double k3 = wave_number_double(engine);
  const double k4 = wave_number_extended(engine);
  v = SharedMatrix<double>(cols, rows);
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < cols; ++i) {
      v(i, j) = -std::cos(k4 * static_cast<double>(x(i, j) - x0)) *
                std::sin(k3 * static_cast<double>(y(i, j) - y0));
    }
  }
}
