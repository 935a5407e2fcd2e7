// The weathering kernel's exp, log and pow: within a few units in the last place of the C
// library's, with the special values they document.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "oil/elementary_functions.hpp"

namespace {

namespace e = oil::elementary;
constexpr double inf = std::numeric_limits<double>::infinity();

// |a - b| in units of the last place of b.
double ulps(double a, double b) {
  // The divisor is the gap between |b| and the next double above it, 2^-52 for b = 1. A NaN from
  // either function makes the result NaN, and ASSERT_LE then fails.
  return std::fabs(a - b) / (std::nextafter(std::fabs(b), inf) - std::fabs(b));
}

TEST(ElementaryFunctions, ExpWithinAFewUlps) {
  for (double x = -700.0; x < 700.0; x += 0.0137) ASSERT_LE(ulps(e::exp(x), std::exp(x)), 3) << x;
  for (double x = -1e-3; x < 1e-3; x += 1.37e-6) ASSERT_LE(ulps(e::exp(x), std::exp(x)), 2) << x;
  EXPECT_EQ(e::exp(0.0), 1.0);
}

TEST(ElementaryFunctions, ExpWithinAFewUlpsUpToOverflow) {
  for (double x = 700.0; x < 709.78; x += 0.0013) ASSERT_LE(ulps(e::exp(x), std::exp(x)), 3) << x;
  // The lower end stays just above ln(2^-1022) ≈ -708.396, so the expected values are still normal
  // doubles with full precision.
  for (double x = -708.39; x < -700.0; x += 0.0013) ASSERT_LE(ulps(e::exp(x), std::exp(x)), 3) << x;
}

TEST(ElementaryFunctions, BranchFreeExpGivesTheSameBits) {
  for (double x = -708.39; x < 709.43; x += 0.00731) ASSERT_EQ(e::exp_core(x), e::exp(x)) << x;
  // This range runs through the underflow to zero, so exp_nonpositive has to agree with exp there
  // as well as on normal results.
  for (double x = -800.0; x <= 0.0; x += 0.00377) ASSERT_EQ(e::exp_nonpositive(x), e::exp(x)) << x;
  for (const double x : {0.0, -0.0, -1e-300, -708.39, -708.3900000001, -inf})
    EXPECT_EQ(e::exp_nonpositive(x), e::exp(x)) << x;
}

TEST(ElementaryFunctions, LogWithinAFewUlps) {
  for (double x = 1e-300; x < 1e300; x *= 1.0173) ASSERT_LE(ulps(e::log(x), std::log(x)), 3) << x;
  for (double x = 0.9; x < 1.1; x += 1.3e-5) {
    // log(1) is 0, whose neighbour is only 2^-1074 away, so an ulp count means nothing here; the
    // exact check after the loop covers the point.
    if (x == 1.0) continue;
    ASSERT_LE(ulps(e::log(x), std::log(x)), 4) << x;
  }
  EXPECT_EQ(e::log(1.0), 0.0);
}

TEST(ElementaryFunctions, PowIsExpOfTheLog) {
  for (const double y : {0.78, -0.11, 1.0 / 6.0, 0.57, 1.7, -1.8927}) {
    // Geometric steps spread about 147 points evenly over twenty decades of x.
    for (double x = 1e-8; x < 1e12; x *= 1.37)
      ASSERT_NEAR(e::pow(x, y), std::pow(x, y), 1e-14 * std::pow(x, y)) << x << "^" << y;
  }
}

TEST(ElementaryFunctions, SpecialValues) {
  EXPECT_TRUE(std::isnan(e::exp(std::nan(""))));
  EXPECT_EQ(e::exp(710.0), inf);
  EXPECT_EQ(e::exp(-inf), 0.0);
  EXPECT_EQ(e::exp(-800.0), 0.0);
  EXPECT_EQ(e::log(0.0), -inf);
  EXPECT_TRUE(std::isnan(e::log(-1.0)));
  EXPECT_EQ(e::log(inf), inf);
  EXPECT_EQ(e::pow(0.0, 0.78), 0.0);
}

}  // namespace
