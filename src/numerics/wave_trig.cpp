#include "numerics/wave_trig.hpp"

#include <cmath>
#include <limits>

#include "numerics/deterministic_math.hpp"
#include "numerics/double_double.hpp"
#include "numerics/pi_over_2_reduction.hpp"

// detmath::sin and detmath::cos of the wave arguments, the same bits in a fraction of the time.
// detmath rounds a double-double approximation S of the exact value y (|S - y| is about
// 2^-100 |y|) to the nearest double. The evaluation below is shorter and less precise, but its
// error is bounded: when the exact value, widened by that bound and by detmath's own error,
// lies inside the rounding interval of one double, that double is what detmath returns;
// otherwise detmath itself is called. The bound is 2^-60 |y| + 2^-75; the terms below are
// accurate to about 2^-65 |y| (reduction: 2^-78 absolute for arguments up to 2^13, with four
// chunks of pi/2).

namespace {

using namespace detmath::double_double;

// 1/n as double-doubles (error below 2^-106 relative).
constexpr DD kSixth = {0x1.5555555555555p-3, 0x1.5555555555555p-57};
constexpr DD kOver120 = {0x1.1111111111111p-7, 0x1.1111111111111p-63};
constexpr DD kOver24 = {0x1.5555555555555p-5, 0x1.5555555555555p-59};
constexpr DD kOver720 = {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65};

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
  const detmath::ReducedArgument reduced = detmath::reduce_pi_over_2<4>(a);
  // sin(a) = sin r, cos r, -sin r, -cos r for n = 0, 1, 2, 3 mod 4; cos(a) one quadrant on.
  const auto quadrant = (reduced.quadrant + (odd ? 0u : 1u)) & 3u;
  DD v = quadrant % 2 == 0 ? sin_near_zero(reduced.r) : cos_near_zero(reduced.r);
  if (quadrant >= 2) v = {-v.hi, -v.lo};
  const double result = decided(v);
  if (result == result) return result;
  return odd ? detmath::sin(a) : detmath::cos(a);
}

}  // namespace

double wave_sin(double a) { return wave_value(a, true); }
double wave_cos(double a) { return wave_value(a, false); }
