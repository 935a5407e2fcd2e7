// wave_sin / wave_cos: the cellular current's sines and cosines, evaluated faster than detmath
// but always to detmath's bits, over the arguments a reset can form (k * d for a wave number
// k = pi / w, w in [3, 100), and a whole distance d) and around the values where a shortcut
// could go wrong: zero, near multiples of pi/2, and the ends of the range.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/deterministic_math.hpp"
#include "numerics/mt19937.hpp"
#include "numerics/random_draws.hpp"
#include "numerics/wave_trig.hpp"

namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void expect_same(double a) {
  ASSERT_EQ(bits(wave_sin(a)), bits(detmath::sin(a))) << "sin of " << std::hexfloat << a;
  ASSERT_EQ(bits(wave_cos(a)), bits(detmath::cos(a))) << "cos of " << std::hexfloat << a;
}

TEST(WaveValues, MatchDetmathOnResetArguments) {
  MT19937 engine(2024);
  for (int draw = 0; draw < 400; ++draw) {
    const double k = 3.141592653589793 / uniform_real(engine, 3.0, 100.0);
    const int far = uniform_int(engine, 1, 4000);
    for (int d = 0; d <= 60; ++d) expect_same(k * static_cast<double>(d));
    for (int d = far; d < far + 60; ++d) expect_same(k * static_cast<double>(d));
  }
}

TEST(WaveValues, MatchDetmathOnHardArguments) {
  std::vector<double> arguments{0.0,
                                0x1p-1074,
                                0x1p-600,
                                1e-9,
                                0.5,
                                1.0,
                                2.0,
                                0x1p13,
                                std::nextafter(0x1p13, 0.0),
                                std::nextafter(0x1p13, 1e9),
                                1e5};
  // Near every multiple of pi/4 up to 2^13, where sin or cos is near 0, 1 or 1/sqrt(2).
  for (int m = 1; m < 10431; ++m) {
    const double centre = m * 0.78539816339744830962;
    double a = centre;
    for (int s = 0; s < 3; ++s) {
      arguments.push_back(a);
      a = std::nextafter(a, 0.0);
    }
  }
  for (const double a : arguments) expect_same(a);
}

TEST(WaveValues, MatchDetmathOnRandomBits) {
  MT19937 engine(99);
  for (int n = 0; n < 200000; ++n) {
    const double a = uniform_real(engine, 0.0, 8200.0);
    expect_same(a);
  }
}

}  // namespace
