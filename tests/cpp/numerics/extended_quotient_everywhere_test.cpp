// The cellular current's wave numbers are pi / w in extended precision, rounded to double. Where
// long double is the x87 format they come from the hardware division, elsewhere (aarch64, whose
// long double is a 128-bit quad) from the integer emulation; the history is the same only if
// both give the same doubles. The digest below was recorded on x86-64, where the hardware
// division is the reference; every platform must replay it, through pi_over_extended (whatever
// it uses there) and through the emulation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "numerics/random_draws.hpp"

namespace {

// FNV-1a over the bits of the quotients.
std::uint64_t digest(const std::vector<double>& ws, double (*quotient)(double)) {
  std::uint64_t value = 1469598103934665603ull;
  for (double w : ws) {
    const double q = quotient(w);
    unsigned char bytes[sizeof q];
    std::memcpy(bytes, &q, sizeof q);
    for (unsigned char b : bytes) value = (value ^ b) * 1099511628211ull;
  }
  return value;
}

std::vector<double> divisors() {
  std::vector<double> ws;
  // Significands ending in k one bits, in every binade of [3, 100): the long carries of the
  // rounding steps.
  for (int k = 1; k <= 52; ++k) {
    const std::uint64_t ones = (std::uint64_t{1} << k) - 1;
    for (int e = -51; e <= -46; ++e) {
      for (std::uint64_t top : {std::uint64_t{1} << 52, std::uint64_t{3} << 51}) {
        const double w = std::ldexp(static_cast<double>(top | ones), e);
        if (w >= 3.0 && w < 100.0) ws.push_back(w);
      }
    }
  }
  // The values the simulator draws.
  std::mt19937 engine(2026u);
  for (int i = 0; i < 100000; ++i) ws.push_back(uniform_real(engine, 3.0, 100.0));
  return ws;
}

TEST(PiOverExtended, SameQuotientsOnEveryPlatform) {
  const std::vector<double> ws = divisors();
  constexpr std::uint64_t recorded = 7047741660637511648ull;
  EXPECT_EQ(digest(ws, pi_over_extended), recorded);
  EXPECT_EQ(digest(ws, pi_over_extended_emulated), recorded);
}

}  // namespace
