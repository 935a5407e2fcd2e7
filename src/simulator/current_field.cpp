#include "simulator/current_field.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include "numerics/deterministic_math.hpp"
#include "numerics/random_draws.hpp"

void triangular_current(int rows, int cols, int centre_row, int centre_col, double amplitude,
                        double exponent, MT19937& engine, SharedMatrix<double>& u,
                        SharedMatrix<double>& v) {
  u = SharedMatrix<double>::zero(cols, rows);
  v = SharedMatrix<double>::zero(cols, rows);
  // Distances are whole cells: each power d^exponent is computed once.
  std::vector<double> powers;
  const auto power = [&](double distance) {
    const auto d = static_cast<std::size_t>(distance);
    if (d >= powers.size()) powers.resize(d + 1, -1.0);
    if (powers[d] < 0.0) powers[d] = detmath::pow(distance, exponent);
    return powers[d];
  };
  for (int i = 1; i <= cols - 2; ++i) {
    for (int j = 1; j <= rows - 2; ++j) {
      const double dr = static_cast<double>(j - centre_row);
      const double dc = static_cast<double>(i - centre_col);
      if (dr == 0.0 && dc == 0.0) {
        u(i, j) = amplitude * uniform_int(engine, -1, 1);
        v(i, j) = amplitude * uniform_int(engine, -1, 1);
      } else if (std::abs(dr) > std::abs(dc)) {
        v(i, j) = amplitude * dr / power(std::abs(dr));
      } else {
        u(i, j) = amplitude * dc / power(std::abs(dc));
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

// f(k * (grid value - origin)) for each row j (from x(0, j)) or each column i (from y(i, 0)).
template <typename Function>
std::vector<double> along_rows(const SharedMatrix<int>& x, int rows, int origin, double k,
                               Function f) {
  std::vector<double> values(static_cast<std::size_t>(rows));
  for (int j = 0; j < rows; ++j) {
    values[static_cast<std::size_t>(j)] = f(k * static_cast<double>(x(0, j) - origin));
  }
  return values;
}
template <typename Function>
std::vector<double> along_columns(const SharedMatrix<int>& y, int cols, int origin, double k,
                                  Function f) {
  std::vector<double> values(static_cast<std::size_t>(cols));
  for (int i = 0; i < cols; ++i) {
    values[static_cast<std::size_t>(i)] = f(k * static_cast<double>(y(i, 0) - origin));
  }
  return values;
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
  const double k3 = wave_number_double(engine);
  const double k4 = wave_number_extended(engine);

  u = SharedMatrix<double>(cols, rows);
  v = SharedMatrix<double>(cols, rows);
  if (rows == 0 || cols == 0) return;

  // x(i, j) depends on the row j only and y(i, j) on the column i only, so each factor takes
  // one value per row or per column: R + C evaluations instead of R * C, same products.
  const auto sin = [](double a) { return detmath::sin(a); };
  const auto cos = [](double a) { return detmath::cos(a); };
  const auto u_rows = along_rows(x, rows, x0, k2, sin);
  const auto u_cols = along_columns(y, cols, y0, k1, cos);
  const auto v_rows = along_rows(x, rows, x0, k4, cos);
  const auto v_cols = along_columns(y, cols, y0, k3, sin);
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < cols; ++i) {
      const auto jj = static_cast<std::size_t>(j);
      const auto ii = static_cast<std::size_t>(i);
      u(i, j) = u_rows[jj] * u_cols[ii];
      v(i, j) = -v_rows[jj] * v_cols[ii];
    }
  }
}
