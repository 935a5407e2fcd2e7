#include "simulator/current_field.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "numerics/deterministic_math.hpp"
#include "numerics/double_double.hpp"
#include "numerics/random_draws.hpp"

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

// ---------------------------------------------------------------------------------------------
// detmath::sin and detmath::cos of the wave arguments, the same bits in a fraction of the time.
// detmath rounds a double-double approximation S of the exact value y (|S - y| is about
// 2^-100 |y|) to the nearest double. The evaluation below is shorter and less precise, but its
// error is bounded: when the exact value, widened by that bound and by detmath's own error,
// lies inside the rounding interval of one double, that double is what detmath returns;
// otherwise detmath itself is called. The bound is 2^-60 |y| + 2^-75; the terms below are
// accurate to about 2^-65 |y| (reduction: 2^-78 absolute for arguments up to 2^13).

using namespace detmath::double_double;

// 1/n as double-doubles (error below 2^-106 relative).
constexpr DD kSixth = {0x1.5555555555555p-3, 0x1.5555555555555p-57};
constexpr DD kOver120 = {0x1.1111111111111p-7, 0x1.1111111111111p-63};
constexpr DD kOver24 = {0x1.5555555555555p-5, 0x1.5555555555555p-59};
constexpr DD kOver720 = {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65};

constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// pi/2 in chunks of at most 23 significant bits: n * chunk is exact for n < 2^30.
constexpr double kPiOver2Chunks[] = {0x1.921fb4p+0, 0x1.4442d0p-24, 0x1.846988p-48, 0x1.8cc514p-72};
constexpr double kLargest = 0x1p13;

// sin(r) for |r| <= pi/4 + tiny: r + r (-z/6 + z^2/120) in double-double, the rest of the
// Taylor series (to r^19) in double, z = r^2.
DD sin_near_zero(DD r) {
  const DD z = dd_mul(r, r);
  const double w = z.hi;
  double s = -1.0 / 121645100408832000.0;
  s = s * w + 1.0 / 355687428096000.0;
  s = s * w - 1.0 / 1307674368000.0;
  s = s * w + 1.0 / 6227020800.0;
  s = s * w - 1.0 / 39916800.0;
  s = s * w + 1.0 / 362880.0;
  s = s * w - 1.0 / 5040.0;
  const double tail = r.hi * (w * w * w) * s;
  const DD m = dd_mul(z, dd_add(dd_mul(z, kOver120), DD{-kSixth.hi, -kSixth.lo}));
  return dd_add(dd_add(r, dd_mul(r, m)), DD{tail, 0.0});
}

// cos(r) for |r| <= pi/4 + tiny: 1 - z/2 + z^2/24 - z^3/720 in double-double, the rest (to
// r^20) in double.
DD cos_near_zero(DD r) {
  const DD z = dd_mul(r, r);
  const double w = z.hi;
  double s = 1.0 / 2432902008176640000.0;
  s = s * w - 1.0 / 6402373705728000.0;
  s = s * w + 1.0 / 20922789888000.0;
  s = s * w - 1.0 / 87178291200.0;
  s = s * w + 1.0 / 479001600.0;
  s = s * w - 1.0 / 3628800.0;
  s = s * w + 1.0 / 40320.0;
  const double tail = (w * w) * (w * w) * s;
  // -1/2 + z (1/24 - z/720)
  const DD inner =
      dd_add(DD{-0.5, 0.0}, dd_mul(z, dd_add(kOver24, dd_mul(z, DD{-kOver720.hi, -kOver720.lo}))));
  return dd_add(dd_add(DD{1.0, 0.0}, dd_mul(z, inner)), DD{tail, 0.0});
}

// The double nearest to v when v's error bound decides it, NaN otherwise.
double decided(DD v) {
  const double d = v.hi;
  const double magnitude = std::fabs(d);
  if (!(magnitude >= 0x1p-900) || magnitude > 2.0) return std::numeric_limits<double>::quiet_NaN();
  int exponent = 0;
  if (std::frexp(magnitude, &exponent) == 0.5) return std::numeric_limits<double>::quiet_NaN();
  const double ulp = std::ldexp(1.0, exponent - 53);
  const double bound = 0x1p-60 * magnitude + 0x1p-75;
  return std::fabs(v.lo) + bound < 0.5 * ulp ? d : std::numeric_limits<double>::quiet_NaN();
}

// sin (odd true) or cos of a in [0, 2^13], the bits of detmath's.
double wave_value(double a, bool odd) {
  if (!(a >= 0.0 && a <= kLargest)) return odd ? detmath::sin(a) : detmath::cos(a);
  const double n = std::nearbyint(a * kTwoOverPi);
  DD r = {a, 0.0};
  for (const double chunk : kPiOver2Chunks) {
    DD s = two_sum(r.hi, -(n * chunk));
    s.lo += r.lo;
    r = two_sum(s.hi, s.lo);
  }
  // sin(a) = sin r, cos r, -sin r, -cos r for n = 0, 1, 2, 3 mod 4; cos(a) one quadrant on.
  const auto quadrant =
      (static_cast<unsigned>(static_cast<std::int64_t>(n) & 3) + (odd ? 0u : 1u)) & 3u;
  DD v = quadrant % 2 == 0 ? sin_near_zero(r) : cos_near_zero(r);
  if (quadrant >= 2) v = {-v.hi, -v.lo};
  const double result = decided(v);
  if (result == result) return result;
  return odd ? detmath::sin(a) : detmath::cos(a);
}

}  // namespace

double wave_sin(double a) { return wave_value(a, true); }
double wave_cos(double a) { return wave_value(a, false); }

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
