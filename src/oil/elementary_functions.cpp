#include "oil/elementary_functions.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace oil::elementary {

namespace {

// ln 2 split so that k * ln2_hi is exact for |k| < 2^11 (ln2_hi has 11 trailing zero bits).
constexpr double ln2_hi = 6.93147180369123816490e-01;
constexpr double ln2_lo = 1.90821492927058770002e-10;
constexpr double inv_ln2 = 1.44269504088896338700e+00;
constexpr double sqrt_half = 0.70710678118654752440;

}  // namespace

double exp(double x) {
  if (std::isnan(x)) return x;
  if (x > 709.782712893384) return std::numeric_limits<double>::infinity();
  if (x < -708.39) return 0.0;
  // k = x/ln 2 rounded to the nearest integer (ties to even): adding and subtracting 1.5 2^52
  // rounds in the default rounding mode.
  constexpr double shift = 6755399441055744.0;
  const double k = (x * inv_ln2 + shift) - shift;
  const double r = (x - k * ln2_hi) - k * ln2_lo;  // |r| <= 0.35
  // Taylor series of e^r to r^13 / 13! (truncation below 1e-17), by Estrin's scheme.
  const double r2 = r * r;
  const double r4 = r2 * r2;
  const double r8 = r4 * r4;
  const double p01 = 1.0 + r;
  const double p23 = 1.0 / 2.0 + r * (1.0 / 6.0);
  const double p45 = 1.0 / 24.0 + r * (1.0 / 120.0);
  const double p67 = 1.0 / 720.0 + r * (1.0 / 5040.0);
  const double p89 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
  const double p1011 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
  const double p1213 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
  const double q0 = p01 + r2 * p23;
  const double q1 = p45 + r2 * p67;
  const double q2 = p89 + r2 * p1011;
  const double p = (q0 + r4 * q1) + r8 * (q2 + r4 * p1213);
  // p 2^k: an exact scaling, but for a subnormal result, rounded once.
  auto n = static_cast<std::int64_t>(k);
  double scaled = p;
  if (n > 1023) {
    scaled *= 2.0;
    n -= 1;
  }
  return scaled * std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
}

double log(double x) {
  if (std::isnan(x) || x < 0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return -std::numeric_limits<double>::infinity();
  if (std::isinf(x)) return x;
  int e = 0;
  double m = std::frexp(x, &e);  // x = m 2^e, m in [0.5, 1)
  if (m < sqrt_half) {
    m *= 2.0;
    e -= 1;
  }
  // m in [√½, √2): ln m = 2 atanh s, s = (m − 1)/(m + 1), |s| <= 0.1716.
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double p = 1.0 / 23.0;
  for (int n = 21; n >= 1; n -= 2) p = p * s2 + 1.0 / static_cast<double>(n);
  const double ke = static_cast<double>(e);
  return ke * ln2_hi + (2.0 * s * p + ke * ln2_lo);
}

double pow(double x, double y) {
  if (x == 0 && y > 0) return 0.0;
  return exp(y * log(x));
}

}  // namespace oil::elementary
