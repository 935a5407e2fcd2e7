#include "numerics/deterministic_math.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "numerics/double_double.hpp"
#include "numerics/pi_over_2_reduction.hpp"

// The error-free transformations below (two_sum, two_prod) are only exact when every double
// operation is rounded to double, with no wider intermediate format.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be evaluated in double precision");
static_assert(std::numeric_limits<double>::is_iec559, "IEEE 754 doubles are required");

namespace detmath {
namespace {

using namespace double_double;

DD dd_neg(DD a) { return {-a.hi, -a.lo}; }

DD dd_sub(DD a, DD b) { return dd_add(a, dd_neg(b)); }

DD dd_add_d(DD a, double b) {
  DD s = two_sum(a.hi, b);
  s.lo += a.lo;
  return fast_two_sum(s.hi, s.lo);
}

DD dd_mul_d(DD a, double b) {
  DD p = two_prod(a.hi, b);
  p.lo += a.lo * b;
  return fast_two_sum(p.hi, p.lo);
}

DD dd_div_d(DD a, double b) {
  const double q1 = a.hi / b;
  const DD p = two_prod(q1, b);
  DD r = two_sum(a.hi, -p.hi);
  r.lo -= p.lo;
  r.lo += a.lo;
  const double q2 = (r.hi + r.lo) / b;
  return fast_two_sum(q1, q2);
}

DD dd_div(DD a, DD b) {
  const double q1 = a.hi / b.hi;
  DD r = dd_sub(a, dd_mul_d(b, q1));
  const double q2 = r.hi / b.hi;
  r = dd_sub(r, dd_mul_d(b, q2));
  const double q3 = r.hi / b.hi;
  return dd_add_d(fast_two_sum(q1, q2), q3);
}

// ---------------------------------------------------------------------------------------------
// Constants.

// log(2) = kLn2.hi + kLn2.lo with an error below 2^-110.
constexpr DD kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
constexpr double kTwoPi = 0x1.921fb54442d18p+2;  // 2*pi rounded to double
constexpr double kSqrtHalf = 0x1.6a09e667f3bcdp-1;
constexpr double kReductionLimit = 0x1p30;

// ---------------------------------------------------------------------------------------------
// sin and cos.

// sin(r) and cos(r) for a double-double |r| <= pi/4 + tiny, as Taylor series summed in
// double-double arithmetic (Horner in r^2): relative error about 2^-100 before the final
// rounding, so the result is the correctly rounded value except in rare near-halfway cases.
// The first neglected terms, r^27/27! and r^26/26!, are below 2^-90.
DD sin_taylor(DD r) {
  const DD w = dd_mul(r, r);
  DD p = {1.0, 0.0};
  for (int n = 25; n >= 3; n -= 2) {
    p = dd_add_d(dd_neg(dd_div_d(dd_mul(w, p), static_cast<double>(n * (n - 1)))), 1.0);
  }
  return dd_mul(r, p);
}

DD cos_taylor(DD r) {
  const DD w = dd_mul(r, r);
  DD p = {1.0, 0.0};
  for (int n = 24; n >= 2; n -= 2) {
    p = dd_add_d(dd_neg(dd_div_d(dd_mul(w, p), static_cast<double>(n * (n - 1)))), 1.0);
  }
  return p;
}

// Reduces a finite ax >= 0 modulo pi/2 with every chunk of pi/2.
ReducedArgument reduce(double ax) {
  if (ax > kReductionLimit) ax = std::fmod(ax, kTwoPi);  // exact, keeps n below 2^30
  return reduce_pi_over_2<std::size(kPiOver2Chunks)>(ax);
}

}  // namespace

double sin(double x) {
  if (!std::isfinite(x)) return x - x;
  const bool negative = std::signbit(x);
  const ReducedArgument red = reduce(std::fabs(x));
  double s = 0.0;
  switch (red.quadrant) {
    case 0:
      s = sin_taylor(red.r).hi;
      break;
    case 1:
      s = cos_taylor(red.r).hi;
      break;
    case 2:
      s = -sin_taylor(red.r).hi;
      break;
    default:
      s = -cos_taylor(red.r).hi;
      break;
  }
  return negative ? -s : s;
}

double cos(double x) {
  if (!std::isfinite(x)) return x - x;
  const ReducedArgument red = reduce(std::fabs(x));
  switch (red.quadrant) {
    case 0:
      return cos_taylor(red.r).hi;
    case 1:
      return -sin_taylor(red.r).hi;
    case 2:
      return -cos_taylor(red.r).hi;
    default:
      return sin_taylor(red.r).hi;
  }
}

// ---------------------------------------------------------------------------------------------
// exp and pow.

namespace {

// Above this exp overflows (log(DBL_MAX) ~ 709.7827), below the other it is under half the
// smallest subnormal (log(2^-1075) ~ -745.1332), so the result rounds to +0.
constexpr double kExpOverflow = 710.0;
constexpr double kExpUnderflow = -746.0;

// exp(z.hi + z.lo), rounded once, for a normalised double-double z.
// z = k log 2 + r with k = round(z / log 2) and |r| <= log(2)/2 + tiny kept as a double-double;
// exp(r) is summed as a Taylor series in double-double arithmetic (relative error about
// 2^-100), and 2^k is applied exactly, rounding a subnormal result once onto its grid.
double exp_dd(DD z) {
  if (z.hi > kExpOverflow) return std::numeric_limits<double>::infinity();
  if (z.hi < kExpUnderflow) return 0.0;
  const double k = std::nearbyint(z.hi * kInvLn2);
  const DD r = dd_sub(z, dd_mul_d(kLn2, k));
  // Horner: 1 + r (1 + r/2 (1 + r/3 (...))). |r|^19 / 19! < 2^-85.
  DD p = {1.0, 0.0};
  for (int n = 19; n >= 1; --n) {
    p = dd_add_d(dd_div_d(dd_mul(p, r), static_cast<double>(n)), 1.0);
  }
  // p ~ exp(r) in [0.70, 1.42]; p.hi is p rounded to double.
  const int ik = static_cast<int>(k);
  if (ik > -1022) return std::ldexp(p.hi, ik);  // exact, or +inf on overflow
  // The result is below 2^-1021: its ulp is 2^-1074. Round (p.hi + p.lo) * 2^(k + 1074) to an
  // integer (both scalings are exact), ties to even, then scale back exactly.
  const double hi = std::ldexp(p.hi, ik + 1074);
  const double lo = std::ldexp(p.lo, ik + 1074);
  double m = std::nearbyint(hi);
  const double d = (hi - m) + lo;  // hi - m is exact
  if (d > 0.5 || (d == 0.5 && std::fmod(m, 2.0) != 0.0)) {
    m += 1.0;
  } else if (d < -0.5 || (d == -0.5 && std::fmod(m, 2.0) != 0.0)) {
    m -= 1.0;
  }
  return std::ldexp(m, -1074);
}

// log(x) as a double-double for a finite x > 0, relative error about 2^-100.
// x = 2^e m with m in [sqrt(1/2), sqrt(2)); log(m) = 2 atanh(f), f = (m - 1) / (m + 1),
// |f| <= 0.1716, summed as 2 f (1 + f^2/3 + f^4/5 + ...) in double-double arithmetic.
DD log_dd(double x) {
  int e = 0;
  double m = std::frexp(x, &e);  // exact, m in [0.5, 1), also for subnormal x
  if (m < kSqrtHalf) {
    m *= 2.0;
    --e;
  }
  const DD num = {m - 1.0, 0.0};  // exact (Sterbenz)
  const DD den = two_sum(m, 1.0);
  const DD f = dd_div(num, den);
  const DD w = dd_mul(f, f);
  // f^2 <= 0.02944: the terms after f^32/33 add less than 2^-85 relative.
  constexpr int kTerms = 17;
  DD sum = dd_div_d(DD{1.0, 0.0}, 2.0 * kTerms + 1.0);
  for (int j = kTerms - 1; j >= 0; --j) {
    sum = dd_add(dd_div_d(DD{1.0, 0.0}, 2.0 * j + 1.0), dd_mul(w, sum));
  }
  const DD log_m = dd_mul(DD{2.0 * f.hi, 2.0 * f.lo}, sum);
  return dd_add(dd_mul_d(kLn2, static_cast<double>(e)), log_m);
}

// y is an integer: 1 if odd, 0 if even (every |y| >= 2^53 is even).
bool is_odd_integer(double y) {
  if (std::fabs(y) >= 0x1p53) return false;
  return (static_cast<std::int64_t>(y) & 1) != 0;
}

}  // namespace

double exp(double x) {
  if (std::isnan(x)) return x + x;
  if (x == -std::numeric_limits<double>::infinity()) return 0.0;
  return exp_dd(DD{x, 0.0});  // +inf > kExpOverflow gives +inf
}

double pow(double x, double y) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (y == 0.0 || x == 1.0) return 1.0;
  if (std::isnan(x) || std::isnan(y)) return x + y;
  if (std::isinf(y)) {
    const double ax = std::fabs(x);
    if (ax == 1.0) return 1.0;
    return (ax < 1.0) == (y < 0.0) ? kInf : 0.0;
  }
  const bool y_integer = std::floor(y) == y;
  const bool y_odd = y_integer && is_odd_integer(y);
  if (x == 0.0) {
    if (y < 0.0) return y_odd ? std::copysign(kInf, x) : kInf;
    return y_odd ? x : 0.0;
  }
  if (std::isinf(x)) {
    const double magnitude = y < 0.0 ? 0.0 : kInf;
    return x < 0.0 && y_odd ? -magnitude : magnitude;
  }
  bool negative = false;
  if (x < 0.0) {
    if (!y_integer) return std::numeric_limits<double>::quiet_NaN();
    negative = y_odd;
    x = -x;
  }
  const DD log_x = log_dd(x);
  const double zh = y * log_x.hi;
  double result = 0.0;
  if (zh > kExpOverflow) {
    result = kInf;
  } else if (zh < kExpUnderflow) {
    result = 0.0;
  } else {
    // |y| <= 746 / |log x| < 2^63 here, so the products below are exact or tiny-error.
    result = exp_dd(dd_mul_d(log_x, y));
  }
  return negative ? -result : result;
}

}  // namespace detmath
