#include "simulator/current_field.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "numerics/deterministic_math.hpp"
#include "numerics/random_draws.hpp"
#include "numerics/wave_trig.hpp"

TriangularCurrent TriangularCurrent::draw(int rows, int cols, int centre_row, int centre_col,
                                          double amplitude, double exponent, MT19937& engine) {
  TriangularCurrent field{centre_row, centre_col, amplitude, exponent, 0.0, 0.0};
  if (centre_row >= 1 && centre_row <= rows - 2 && centre_col >= 1 && centre_col <= cols - 2) {
    field.centre_u = amplitude * uniform_int(engine, -1, 1);
    field.centre_v = amplitude * uniform_int(engine, -1, 1);
  }
  return field;
}

void TriangularCurrent::write(int rows, int cols, double* u, double* v) const {
  const auto R = static_cast<std::size_t>(rows);
  std::fill_n(u, R * static_cast<std::size_t>(cols), 0.0);
  std::fill_n(v, R * static_cast<std::size_t>(cols), 0.0);
  // Distances are whole cells: each power d^exponent is computed once.
  std::vector<double> powers;
  const auto power = [&](double distance) {
    const auto d = static_cast<std::size_t>(distance);
    if (d >= powers.size()) powers.resize(d + 1, -1.0);
    if (powers[d] < 0.0) powers[d] = detmath::pow(distance, exponent);
    return powers[d];
  };
  // Element (i, j) of a C x R block sits at i + j * C.
  const auto C = static_cast<std::size_t>(cols);
  for (int i = 1; i <= cols - 2; ++i) {
    for (int j = 1; j <= rows - 2; ++j) {
      const std::size_t at = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * C;
      const double dr = static_cast<double>(j - centre_row);
      const double dc = static_cast<double>(i - centre_col);
      if (dr == 0.0 && dc == 0.0) {
        u[at] = centre_u;
        v[at] = centre_v;
      } else if (std::abs(dr) > std::abs(dc)) {
        v[at] = amplitude * dr / power(std::abs(dr));
      } else {
        u[at] = amplitude * dc / power(std::abs(dc));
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

// f(k * (value - origin)) for each of `values`. Each |value - origin| is evaluated once: the
// product with a negated integer is the negated product, and detmath's sin is exactly odd and
// its cos exactly even.
template <typename Values>
std::vector<double> wave(const Values& values, std::size_t count, int origin, double k, bool odd) {
  std::vector<double> result(count);
  std::vector<double> by_distance;
  std::vector<bool> known;
  for (std::size_t n = 0; n < count; ++n) {
    const int offset = values(n) - origin;
    const auto distance = static_cast<std::size_t>(std::abs(offset));
    if (distance >= by_distance.size()) {
      by_distance.resize(distance + 1);
      known.resize(distance + 1, false);
    }
    if (!known[distance]) {
      const double argument = k * static_cast<double>(distance);
      by_distance[distance] = odd ? wave_sin(argument) : wave_cos(argument);
      known[distance] = true;
    }
    const double value = by_distance[distance];
    result[n] = odd && offset < 0 ? -value : value;
  }
  return result;
}

}  // namespace

CellularCurrent CellularCurrent::draw(int rows, int cols, MT19937& engine) {
  CellularCurrent field;
  // The origin's column draw is subtracted from row indices and its row draw from column
  // indices; the history depends on exactly this pairing.
  field.x0 = uniform_int(engine, 0, cols - 1);
  field.y0 = uniform_int(engine, 0, rows - 1);
  field.k1 = wave_number_double(engine);
  field.k2 = wave_number_extended(engine);
  field.k3 = wave_number_double(engine);
  field.k4 = wave_number_extended(engine);
  return field;
}

void CellularCurrent::write(int rows, int cols, const SharedMatrix<int>& x,
                            const SharedMatrix<int>& y, double* u, double* v) const {
  if (rows == 0 || cols == 0) return;
  const auto R = static_cast<std::size_t>(rows);
  const auto C = static_cast<std::size_t>(cols);
  // x(i, j) depends on the row j only and y(i, j) on the column i only, so each factor takes
  // one value per row or per column: R + C evaluations instead of R * C, same products.
  const auto row_index = [&x](std::size_t j) { return x(0, static_cast<Eigen::Index>(j)); };
  const auto col_index = [&y](std::size_t i) { return y(static_cast<Eigen::Index>(i), 0); };
  const auto u_rows = wave(row_index, R, x0, k2, true);
  const auto u_cols = wave(col_index, C, y0, k1, false);
  const auto v_rows = wave(row_index, R, x0, k4, false);
  const auto v_cols = wave(col_index, C, y0, k3, true);
  for (std::size_t j = 0; j < R; ++j) {
    double* u_row = u + j * C;
    double* v_row = v + j * C;
    const double ur = u_rows[j];
    const double vr = -v_rows[j];
    for (std::size_t i = 0; i < C; ++i) {
      u_row[i] = ur * u_cols[i];
      v_row[i] = vr * v_cols[i];
    }
  }
}
