#include "oil/elementary_functions.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace oil::elementary {

double exp_outside_core(double x) {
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

double log_outside_normal(double x) {
  if (std::isnan(x) || x < 0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return -std::numeric_limits<double>::infinity();
  if (std::isinf(x)) return x;
  // A subnormal number.
  int e = 0;
  double m = std::frexp(x, &e);  // x = m 2^e, m in [0.5, 1)
  if (m < detail::sqrt_half) {
    m *= 2.0;
    e -= 1;
  }
  return detail::log_reduced(m, static_cast<double>(e));
}

}  // namespace oil::elementary
