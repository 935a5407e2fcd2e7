#include "numerics/deterministic_math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();

enum class Fn { kSin, kCos, kExp, kPow };

// One range of random arguments: x uniform in [x_lo, x_hi] (or, with near_half_pi, the double
// nearest to k pi/2 for a random integer k with k pi/2 <= x_hi), y uniform in [y_lo, y_hi].
struct Range {
  const char* name;
  Fn fn;
  double x_lo;
  double x_hi;
  double y_lo = 0.0;
  double y_hi = 0.0;
  bool near_half_pi = false;
};

const std::vector<Range>& ranges() {
  static const std::vector<Range> kRanges = {
      {"sin |x| < 1", Fn::kSin, -1.0, 1.0},
      {"sin |x| < 100", Fn::kSin, -100.0, 100.0},
      {"sin |x| < 1e4", Fn::kSin, -1e4, 1e4},
      {"sin |x| < 1e7", Fn::kSin, -1e7, 1e7},
      {"sin near k pi/2", Fn::kSin, 0.0, 1e9, 0.0, 0.0, true},
      {"cos |x| < 1", Fn::kCos, -1.0, 1.0},
      {"cos |x| < 100", Fn::kCos, -100.0, 100.0},
      {"cos |x| < 1e4", Fn::kCos, -1e4, 1e4},
      {"cos |x| < 1e7", Fn::kCos, -1e7, 1e7},
      {"cos near k pi/2", Fn::kCos, 0.0, 1e9, 0.0, 0.0, true},
      {"exp whole range", Fn::kExp, -745.13, 709.78},
      {"exp near 0", Fn::kExp, -1e-3, 1e-3},
      {"exp subnormal results", Fn::kExp, -745.13, -708.4},
      {"pow(x, 1.2)", Fn::kPow, 1.0, 1e4, 1.2, 1.2},
      {"pow general", Fn::kPow, 0.0, 1e6, -5.0, 5.0},
      {"pow x near 1, large y", Fn::kPow, 0.5, 2.0, -1000.0, 1000.0},
  };
  return kRanges;
}

constexpr int kSamplesPerRange = 65536;

struct Sample {
  double x;
  double y;
};

std::vector<Sample> samples(const Range& range) {
  std::mt19937_64 engine(12345);
  const auto unit = [&engine] { return static_cast<double>(engine() >> 11) * 0x1p-53; };
  std::vector<Sample> out;
  out.reserve(kSamplesPerRange);
  for (int i = 0; i < kSamplesPerRange; ++i) {
    double x = range.x_lo + (range.x_hi - range.x_lo) * unit();
    if (range.near_half_pi) {
      const long double k = std::floor(static_cast<long double>(x) / 1.5707963267948966192313L);
      x = static_cast<double>(k * 1.5707963267948966192313216916397514L);
    }
    out.push_back({x, range.y_lo + (range.y_hi - range.y_lo) * unit()});
  }
  return out;
}

double det(Fn fn, Sample s) {
  switch (fn) {
    case Fn::kSin:
      return detmath::sin(s.x);
    case Fn::kCos:
      return detmath::cos(s.x);
    case Fn::kExp:
      return detmath::exp(s.x);
    case Fn::kPow:
      return detmath::pow(s.x, s.y);
  }
  return kNaN;
}

double libm(Fn fn, Sample s) {
  switch (fn) {
    case Fn::kSin:
      return std::sin(s.x);
    case Fn::kCos:
      return std::cos(s.x);
    case Fn::kExp:
      return std::exp(s.x);
    case Fn::kPow:
      return std::pow(s.x, s.y);
  }
  return kNaN;
}

long double reference(Fn fn, Sample s) {
  const long double x = s.x;
  switch (fn) {
    case Fn::kSin:
      return std::sin(x);
    case Fn::kCos:
      return std::cos(x);
    case Fn::kExp:
      return std::exp(x);
    case Fn::kPow:
      return std::pow(x, static_cast<long double>(s.y));
  }
  return kNaN;
}

// |got - ref| in units of the last place of a double of ref's magnitude (2^-1074 for results in
// the subnormal range).
double ulp_error(double got, long double ref) {
  int exponent = 0;
  std::frexp(std::fabs(ref), &exponent);  // |ref| in [2^(exponent-1), 2^exponent)
  const long double ulp = std::ldexp(1.0L, std::max(exponent - 1, -1022) - 52);
  return static_cast<double>(std::fabs(static_cast<long double>(got) - ref) / ulp);
}

// Identical bits, or both NaN.
bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  std::uint64_t ua = 0;
  std::uint64_t ub = 0;
  std::memcpy(&ua, &a, sizeof a);
  std::memcpy(&ub, &b, sizeof b);
  return ua == ub;
}

TEST(DeterministicMath, WithinOneUlpOfLongDoubleReference) {
  if (LDBL_MANT_DIG != 64) GTEST_SKIP() << "needs 80-bit long double for the reference";
  for (const Range& range : ranges()) {
    double worst = 0.0;
    Sample worst_at{};
    for (const Sample s : samples(range)) {
      const double got = det(range.fn, s);
      const double error = ulp_error(got, reference(range.fn, s));
      if (!(error <= worst)) {  // also catches NaN
        worst = error;
        worst_at = s;
      }
    }
    EXPECT_LT(worst, 1.0) << range.name << " at x = " << worst_at.x << ", y = " << worst_at.y;
  }
}

TEST(DeterministicMath, AgreesWithCLibraryOnAlmostAllArguments) {
  for (const Range& range : ranges()) {
    int agree = 0;
    for (const Sample s : samples(range)) agree += same(det(range.fn, s), libm(range.fn, s));
    EXPECT_GE(agree, kSamplesPerRange * 99 / 100) << range.name;
  }
}

TEST(DeterministicMath, SinIsOddAndCosEven) {
  std::mt19937_64 engine(99);
  for (const double scale : {1e-300, 1e-8, 1.0, 1e3, 1e7, 1e9, 1e300}) {
    for (int i = 0; i < 2000; ++i) {
      const double x = scale * static_cast<double>(engine() >> 11) * 0x1p-53;
      EXPECT_TRUE(same(detmath::sin(-x), -detmath::sin(x))) << x;
      EXPECT_TRUE(same(detmath::cos(-x), detmath::cos(x))) << x;
    }
  }
}

struct Expected {
  std::string what;
  double got;
  double want;
};

void expect_all(const std::vector<Expected>& cases) {
  for (const Expected& c : cases) {
    EXPECT_TRUE(same(c.got, c.want))
        << c.what << ": got " << std::hexfloat << c.got << ", want " << c.want;
  }
}

TEST(DeterministicMath, SinCosSpecialValues) {
  const double huge = 1e300;
  const double two_pi = 0x1.921fb54442d18p+2;  // 2 pi rounded to double
  expect_all({
      {"sin(NaN)", detmath::sin(kNaN), kNaN},
      {"sin(inf)", detmath::sin(kInf), kNaN},
      {"sin(-inf)", detmath::sin(-kInf), kNaN},
      {"cos(NaN)", detmath::cos(kNaN), kNaN},
      {"cos(inf)", detmath::cos(kInf), kNaN},
      {"cos(-inf)", detmath::cos(-kInf), kNaN},
      {"sin(+0)", detmath::sin(0.0), 0.0},
      {"sin(-0)", detmath::sin(-0.0), -0.0},
      {"cos(+0)", detmath::cos(0.0), 1.0},
      {"cos(-0)", detmath::cos(-0.0), 1.0},
      // sin(x) = x and cos(x) = 1 once x^2/6 is below a quarter ulp.
      {"sin(denorm_min)", detmath::sin(kDenormMin), kDenormMin},
      {"sin(1e-300)", detmath::sin(1e-300), 1e-300},
      {"sin(-0x1p-30)", detmath::sin(-0x1p-30), -0x1p-30},
      {"cos(denorm_min)", detmath::cos(kDenormMin), 1.0},
      {"cos(0x1p-30)", detmath::cos(0x1p-30), 1.0},
      // Beyond 2^30 the argument is first reduced exactly modulo 2 pi rounded to double.
      {"sin(1e300)", detmath::sin(huge), detmath::sin(std::fmod(huge, two_pi))},
      {"cos(-1e300)", detmath::cos(-huge), detmath::cos(std::fmod(huge, two_pi))},
      {"sin(-max)", detmath::sin(-DBL_MAX), -detmath::sin(std::fmod(DBL_MAX, two_pi))},
  });
}

TEST(DeterministicMath, ExpSpecialValues) {
  expect_all({
      {"exp(NaN)", detmath::exp(kNaN), kNaN},
      {"exp(inf)", detmath::exp(kInf), kInf},
      {"exp(-inf)", detmath::exp(-kInf), 0.0},
      {"exp(+0)", detmath::exp(0.0), 1.0},
      {"exp(-0)", detmath::exp(-0.0), 1.0},
      {"exp(denorm_min)", detmath::exp(kDenormMin), 1.0},
      // The thresholds: the largest argument with a finite result and the one after it, the
      // smallest argument whose result rounds to the smallest subnormal and the one before it,
      // and both sides of the normal/subnormal boundary (exact values from a 300-bit
      // evaluation).
      {"exp(last finite)", detmath::exp(0x1.62e42fefa39efp+9), 0x1.fffffffffff2ap+1023},
      {"exp(first overflow)", detmath::exp(0x1.62e42fefa39f0p+9), kInf},
      {"exp(1000)", detmath::exp(1000.0), kInf},
      {"exp(DBL_MAX)", detmath::exp(DBL_MAX), kInf},
      {"exp(last denorm_min)", detmath::exp(-0x1.74910d52d3051p+9), kDenormMin},
      {"exp(first zero)", detmath::exp(-0x1.74910d52d3052p+9), 0.0},
      {"exp(-1000)", detmath::exp(-1000.0), 0.0},
      {"exp(-DBL_MAX)", detmath::exp(-DBL_MAX), 0.0},
      {"exp(lowest normal)", detmath::exp(-0x1.6232bdd7abcd2p+9), 0x1.000000000007cp-1022},
      {"exp(highest subnormal)", detmath::exp(-0x1.6232bdd7abcd3p+9), 0x0.ffffffffffe7cp-1022},
      // Subnormal results are rounded once: rounding to 53 bits first and then to the subnormal
      // grid would give the neighbour on the other side (exact value 0.43, 0.47 and 0.48 units
      // of 2^-1074 away from the expected result).
      {"exp(subnormal 1)", detmath::exp(-0x1.629462da5c3cep+9), 0x0.7761d0ea2a885p-1022},
      {"exp(subnormal 2)", detmath::exp(-0x1.628b0c72b8c2ep+9), 0x0.806a9d3cf1e9bp-1022},
      {"exp(subnormal 3)", detmath::exp(-0x1.63645a960056fp+9), 0x0.17837f3292c8bp-1022},
  });
}

TEST(DeterministicMath, PowSpecialValues) {
  expect_all({
      {"pow(NaN, 0)", detmath::pow(kNaN, 0.0), 1.0},
      {"pow(NaN, -0)", detmath::pow(kNaN, -0.0), 1.0},
      {"pow(1, NaN)", detmath::pow(1.0, kNaN), 1.0},
      {"pow(1, inf)", detmath::pow(1.0, kInf), 1.0},
      {"pow(-1, inf)", detmath::pow(-1.0, kInf), 1.0},
      {"pow(-1, -inf)", detmath::pow(-1.0, -kInf), 1.0},
      {"pow(NaN, 1)", detmath::pow(kNaN, 1.0), kNaN},
      {"pow(2, NaN)", detmath::pow(2.0, kNaN), kNaN},
      {"pow(+0, -3)", detmath::pow(0.0, -3.0), kInf},
      {"pow(-0, -3)", detmath::pow(-0.0, -3.0), -kInf},
      {"pow(-0, -2)", detmath::pow(-0.0, -2.0), kInf},
      {"pow(-0, -0.5)", detmath::pow(-0.0, -0.5), kInf},
      {"pow(-0, -inf)", detmath::pow(-0.0, -kInf), kInf},
      {"pow(+0, 3)", detmath::pow(0.0, 3.0), 0.0},
      {"pow(-0, 3)", detmath::pow(-0.0, 3.0), -0.0},
      {"pow(-0, 2)", detmath::pow(-0.0, 2.0), 0.0},
      {"pow(-0, 0.5)", detmath::pow(-0.0, 0.5), 0.0},
      {"pow(-0, inf)", detmath::pow(-0.0, kInf), 0.0},
      {"pow(0.5, -inf)", detmath::pow(0.5, -kInf), kInf},
      {"pow(-2, -inf)", detmath::pow(-2.0, -kInf), 0.0},
      {"pow(-0.5, inf)", detmath::pow(-0.5, kInf), 0.0},
      {"pow(2, inf)", detmath::pow(2.0, kInf), kInf},
      {"pow(-inf, -3)", detmath::pow(-kInf, -3.0), -0.0},
      {"pow(-inf, -2)", detmath::pow(-kInf, -2.0), 0.0},
      {"pow(-inf, 3)", detmath::pow(-kInf, 3.0), -kInf},
      {"pow(-inf, 2)", detmath::pow(-kInf, 2.0), kInf},
      {"pow(-inf, 0.5)", detmath::pow(-kInf, 0.5), kInf},
      {"pow(inf, -1)", detmath::pow(kInf, -1.0), 0.0},
      {"pow(inf, 0.5)", detmath::pow(kInf, 0.5), kInf},
      {"pow(-2, 0.5)", detmath::pow(-2.0, 0.5), kNaN},
      {"pow(-2, 3)", detmath::pow(-2.0, 3.0), -8.0},
      {"pow(-2, -3)", detmath::pow(-2.0, -3.0), -0.125},
      {"pow(-2, 2)", detmath::pow(-2.0, 2.0), 4.0},
      {"pow(-1, 1e300)", detmath::pow(-1.0, 1e300), 1.0},  // every |y| >= 2^53 is even
      {"pow(-0.5, 2^60)", detmath::pow(-0.5, 0x1p60), 0.0},
      {"pow(-3, 2^60 + 256)", detmath::pow(-3.0, 0x1.0000000000001p60), kInf},
      // Overflow and underflow keep the sign of an odd power.
      {"pow(10, 400)", detmath::pow(10.0, 400.0), kInf},
      {"pow(-10, 309)", detmath::pow(-10.0, 309.0), -kInf},
      {"pow(10, -400)", detmath::pow(10.0, -400.0), 0.0},
      {"pow(-10, -401)", detmath::pow(-10.0, -401.0), -0.0},
      {"pow(1 + 2^-52, 2^62)", detmath::pow(0x1.0000000000001p0, 0x1p62), kInf},
      // Results that are doubles come out exactly.
      {"pow(2, 10)", detmath::pow(2.0, 10.0), 1024.0},
      {"pow(2, 1023)", detmath::pow(2.0, 1023.0), 0x1p1023},
      {"pow(2, -1074)", detmath::pow(2.0, -1074.0), kDenormMin},
      {"pow(9, 0.5)", detmath::pow(9.0, 0.5), 3.0},
      {"pow(10, 15)", detmath::pow(10.0, 15.0), 1e15},
      {"pow(3, 20)", detmath::pow(3.0, 20.0), 3486784401.0},
      {"pow(denorm_min, 0.5)", detmath::pow(kDenormMin, 0.5), 0x1p-537},
      {"pow(0.1, 1)", detmath::pow(0.1, 1.0), 0.1},
      {"pow(123.456, 1)", detmath::pow(123.456, 1.0), 123.456},
      {"pow(1e-310, 1)", detmath::pow(1e-310, 1.0), 1e-310},
      // (1 - 2^-53)^(2^53) = exp(-1 - 2^-54 - ...) rounds one below exp(-1) = 0x1.78b56362cef38p-2
      // (300-bit evaluation): log(x) must be far more precise than a double here.
      {"pow(1 - 2^-53, 2^53)", detmath::pow(0x1.fffffffffffffp-1, 0x1p53), 0x1.78b56362cef37p-2},
  });
}

// Correctly rounded values, each computed independently with mpmath at 300 bits from the exact
// double arguments. Any change of compiler, flags or algorithm that alters one of these bits
// breaks reproducibility of recorded runs.
TEST(DeterministicMath, PinnedValues) {
  // The simulator's kernel weight exp(-d^2 / 2) with d = sqrt(a^2 + b^2), d * d in double
  // (sqrt(2)^2 = 2.0000000000000004, sqrt(5)^2 = 5.000000000000001, sqrt(8)^2 =
  // 8.000000000000002).
  const auto weight = [](int a, int b) {
    const double d = std::sqrt(static_cast<double>(a * a + b * b));
    return detmath::exp(-(d * d) / 2.0);
  };
  expect_all({
      {"weight(1, 0)", weight(1, 0), 0x1.368b2fc6f960ap-1},
      {"weight(1, -1)", weight(1, -1), 0x1.78b56362cef36p-2},
      {"weight(0, 2)", weight(0, 2), 0x1.152aaa3bf81ccp-3},
      {"weight(-2, 1)", weight(-2, 1), 0x1.50385c094f422p-4},
      {"weight(2, 2)", weight(2, 2), 0x1.2c155b8213cf0p-6},
      {"exp(-740)", detmath::exp(-740.0), 0x0.0000000000055p-1022},
      {"pow(2, 1.2)", detmath::pow(2.0, 1.2), 0x1.2611186bae674p+1},
      {"pow(3, 1.2)", detmath::pow(3.0, 1.2), 0x1.de5c5593e5600p+1},
      {"pow(4, 1.2)", detmath::pow(4.0, 1.2), 0x1.51cb453b9536cp+2},
      {"pow(5, 1.2)", detmath::pow(5.0, 1.2), 0x1.b98374309f0fep+2},
      {"pow(6, 1.2)", detmath::pow(6.0, 1.2), 0x1.12befe05b35ffp+3},
      {"sin(0.5)", detmath::sin(0.5), 0x1.eaee8744b05f0p-2},
      {"cos(0.5)", detmath::cos(0.5), 0x1.c1528065b7d50p-1},
      {"sin(3)", detmath::sin(3.0), 0x1.210386db6d55bp-3},
      {"cos(3)", detmath::cos(3.0), -0x1.fae04be85e5d2p-1},
      {"sin(100)", detmath::sin(100.0), -0x1.03425b78c4db8p-1},
      {"cos(100)", detmath::cos(100.0), 0x1.b981dbf665fdfp-1},
      {"sin(12345.678)", detmath::sin(12345.678), -0x1.687d5890974a5p-1},
      {"cos(12345.678)", detmath::cos(12345.678), 0x1.6b94c3bbe24b8p-1},
  });
}

}  // namespace
