#pragma once

// exp, log and pow for the weathering kernel: the same bits on every IEEE 754 machine, like
// detmath's (numerics/deterministic_math.hpp), but about a hundred times faster and less
// accurate. They are built from +, -, *, / and exact operations only (nearbyint, ldexp, frexp),
// evaluated in a fixed order (the code is compiled without contraction into fused multiply-adds
// and without fast-math). A weathering step takes several per pseudo-component and particle, at
// which detmath's correctly rounded functions (about 1 µs each) would dominate the run.
//
// Accuracy: exp and log within a few units in the last place; pow(x, y) = exp(y log x), whose
// relative error grows with |y log x| (about 1e-14 for the arguments of the kernel).
// Domains: exp(NaN) = NaN, exp(x) = +inf above 709.78, +0 below -745.13 (no subnormal
// results: below -708.39 the result is 0); log(x) for x > 0 finite (NaN otherwise, -inf for 0);
// pow(x, y) for x > 0 (pow(0, y) = 0 for y > 0).

#include <bit>
#include <cstdint>

namespace oil::elementary {

// exp(x) outside exp_core's range, or NaN.
double exp_outside_core(double x);

// exp(x) for x in [-708.39, 709.43] (where k = round(x/ln 2) <= 1023), the same bits as exp:
// no branch, so that a loop of them vectorises.
inline double exp_core(double x);

inline constexpr double exp_core_lowest = -708.39;

// exp(x) for x <= 0 (not NaN), the same bits as exp.
inline double exp_nonpositive(double x) {
  const double value = exp_core(x < exp_core_lowest ? exp_core_lowest : x);
  return x < exp_core_lowest ? 0.0 : value;
}

inline constexpr double exp_core_highest = 709.43;

inline double exp(double x);
inline double log(double x);
inline double pow(double x, double y);

// log(x) for x not a positive normal finite number.
double log_outside_normal(double x);

namespace detail {
// ln 2 split so that k * ln2_hi is exact for |k| < 2^11 (ln2_hi has 11 trailing zero bits).
inline constexpr double ln2_hi = 6.93147180369123816490e-01;
inline constexpr double ln2_lo = 1.90821492927058770002e-10;
inline constexpr double inv_ln2 = 1.44269504088896338700e+00;
// Adding and subtracting 1.5 2^52 rounds to the nearest integer (ties to even) in the default
// rounding mode; the sum's low mantissa bits then hold that integer.
inline constexpr double round_shift = 6755399441055744.0;
inline constexpr double sqrt_half = 0.70710678118654752440;

// ln(m 2^e) for m in [√½, √2): ln m = 2 atanh s, s = (m − 1)/(m + 1), |s| <= 0.1716.
inline double log_reduced(double m, double ke) {
  const double s = (m - 1.0) / (m + 1.0);
  const double t = s * s;
  // atanh s / s = Σ t^n/(2n + 1) to t^11 (truncation below 1e-18), by Estrin's scheme.
  const double t2 = t * t;
  const double t4 = t2 * t2;
  const double t8 = t4 * t4;
  const double a0 = 1.0 + t * (1.0 / 3.0);
  const double a1 = 1.0 / 5.0 + t * (1.0 / 7.0);
  const double a2 = 1.0 / 9.0 + t * (1.0 / 11.0);
  const double a3 = 1.0 / 13.0 + t * (1.0 / 15.0);
  const double a4 = 1.0 / 17.0 + t * (1.0 / 19.0);
  const double a5 = 1.0 / 21.0 + t * (1.0 / 23.0);
  const double p = ((a0 + t2 * a1) + t4 * (a2 + t2 * a3)) + t8 * (a4 + t2 * a5);
  return ke * ln2_hi + (2.0 * s * p + ke * ln2_lo);
}
}  // namespace detail

namespace detail {
// x = k ln 2 + r with k an integer: e^x = p 2^k, p = e^r.
struct Reduced {
  double p;
  std::int64_t k;
};

inline Reduced exp_reduced(double x) {
  const double shifted = x * inv_ln2 + round_shift;
  const double k = shifted - round_shift;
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
  // k from the low mantissa bits of the shifted sum, whose unit in the last place is 1.
  return {(q0 + r4 * q1) + r8 * (q2 + r4 * p1213),
          static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(shifted) -
                                    std::bit_cast<std::uint64_t>(round_shift))};
}

// 2^n for n in [-1022, 1023].
inline double power_of_two(std::int64_t n) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
}
}  // namespace detail

inline double exp_core(double x) {
  const detail::Reduced e = detail::exp_reduced(x);
  // An exact scaling, but for a subnormal result, rounded once.
  return e.p * detail::power_of_two(e.k);
}

// Inline, so that the kernel's calls need no call and share the range checks' branches; the
// same bits as the out-of-line paths.
inline double exp(double x) {
  if (!(x >= exp_core_lowest && x <= exp_core_highest)) return exp_outside_core(x);
  return exp_core(x);
}

inline double log(double x) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(x);
  // Positive normal finite numbers: b in [2^52, 0x7ff 2^52).
  constexpr std::uint64_t smallest_normal = std::uint64_t{1} << 52;
  if (b - smallest_normal >= (std::uint64_t{0x7fe} << 52)) return log_outside_normal(x);
  // x = m 2^e, m in [0.5, 1): the exponent field and the mantissa with 0.5's exponent.
  std::int64_t e = static_cast<std::int64_t>(b >> 52) - 1022;
  double m = std::bit_cast<double>((b & ((std::uint64_t{1} << 52) - 1)) |
                                   std::bit_cast<std::uint64_t>(0.5));
  if (m < detail::sqrt_half) {
    m *= 2.0;
    e -= 1;
  }
  return detail::log_reduced(m, static_cast<double>(e));
}

inline double pow(double x, double y) {
  if (x == 0 && y > 0) return 0.0;
  return exp(y * log(x));
}

}  // namespace oil::elementary
