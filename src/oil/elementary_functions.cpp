#include "oil/elementary_functions.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace oil::elementary {

namespace {

constexpr double sqrt_half = 0.70710678118654752440;

}  // namespace

double exp(double x) {
  if (std::isnan(x)) return x;
  if (x > 709.782712893384) return std::numeric_limits<double>::infinity();
  if (x < exp_core_lowest) return 0.0;
  detail::Reduced e = detail::exp_reduced(x);
  // p 2^k: an exact scaling, but for a subnormal result, rounded once; 2^1024 is not a double.
  if (e.k > 1023) {
    e.p *= 2.0;
    e.k -= 1;
  }
  return e.p * detail::power_of_two(e.k);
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
  return ke * detail::ln2_hi + (2.0 * s * p + ke * detail::ln2_lo);
}

double pow(double x, double y) {
  if (x == 0 && y > 0) return 0.0;
  return exp(y * log(x));
}

}  // namespace oil::elementary
