// The two draws on the MT19937 engine and the extended-precision quotient pi / w.
//
// Expected values come from the engine's raw outputs, recombined here by the documented
// formulas, or from engines prepared so that their next outputs are chosen ones: the draws'
// edge cases (the clamp below 1, the integer draw's redraws) need outputs that no seed search
// reaches.

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/random_draws.hpp"

namespace {

// MT19937 output tempering, as the standard defines it.
std::uint32_t temper(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

std::uint32_t undo_right_shift_xor(std::uint32_t y, int shift) {
  std::uint32_t r = y;
  for (int i = 0; i < 32; i += shift) r = y ^ (r >> shift);
  return r;
}

std::uint32_t undo_left_shift_xor(std::uint32_t y, int shift, std::uint32_t mask) {
  std::uint32_t r = y;
  for (int i = 0; i < 32; i += shift) r = y ^ ((r << shift) & mask);
  return r;
}

std::uint32_t untemper(std::uint32_t z) {
  std::uint32_t y = undo_right_shift_xor(z, 18);
  y = undo_left_shift_xor(y, 15, 0xefc60000u);
  y = undo_left_shift_xor(y, 7, 0x9d2c5680u);
  return undo_right_shift_xor(y, 11);
}

// An engine whose next outputs are `outputs`. Its textual state X[0..623] holds zeros except
// X[397 + k] = untemper(outputs[k]): the next state word k is X[397 + k] xor a twist of X[k] and
// X[k + 1], which are zero, so the k-th next output is outputs[k]. The layout after the 624 words
// is the library's own, taken from a freshly seeded engine (whose next call regenerates).
std::mt19937 engine_with_next_outputs(const std::vector<std::uint32_t>& outputs) {
  std::vector<std::uint32_t> words(624, 0);
  for (std::size_t k = 0; k < outputs.size(); ++k) words[397 + k] = untemper(outputs[k]);
  std::stringstream fresh;
  fresh << std::mt19937(1);
  std::stringstream state;
  std::string token;
  for (std::uint32_t word : words) {
    fresh >> token;
    state << word << ' ';
  }
  while (fresh >> token) state << token << ' ';
  std::mt19937 engine;
  state >> engine;
  return engine;
}

std::mt19937 advanced(std::mt19937 engine, unsigned long long outputs) {
  engine.discard(outputs);
  return engine;
}

std::uint64_t bits(double d) {
  std::uint64_t b = 0;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST(Mt19937, KnownOutputs) {
  // Reference outputs of MT19937 for the default seed 5489.
  std::mt19937 engine(5489u);
  const std::uint32_t first[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
  for (std::uint32_t expected : first) EXPECT_EQ(engine(), expected);

  // The standard's check value: the 10000th output of a default-constructed engine.
  std::mt19937 standard;
  standard.discard(9999);
  EXPECT_EQ(standard(), 4123659995u);
}

TEST(Mt19937, PreparedEngineGivesChosenOutputs) {
  for (std::uint32_t z : {0u, 1u, 0x80000000u, 0xFFFFFC00u, 0xFFFFFFFFu, 0x12345678u}) {
    EXPECT_EQ(temper(untemper(z)), z);
  }
  const std::vector<std::uint32_t> outputs = {0xFFFFFFFFu, 0u, 0x55555556u, 0xFFFFFC00u, 7u};
  std::mt19937 engine = engine_with_next_outputs(outputs);
  for (std::uint32_t expected : outputs) EXPECT_EQ(engine(), expected);
}

// c = (o2 * 2^32 + o1) * 2^-64 with one rounding, clamped to the largest double below 1.
double reference_real(std::uint32_t o1, std::uint32_t o2, double a, double b) {
  double c = std::ldexp(static_cast<double>(o2) * 4294967296.0 + static_cast<double>(o1), -64);
  if (c >= 1.0) c = 0.99999999999999988898;  // 1 - 2^-53
  return c * (b - a) + a;
}

TEST(UniformReal, MatchesRawOutputsAndTakesTwo) {
  const struct {
    double a, b;
  } ranges[] = {{0.0, 1.0}, {-1.0, 1.0}, {-2.0, 2.0}, {3.0, 100.0}, {-5.5, 2.25}, {7.0, 7.0}};
  for (std::uint32_t seed : {0u, 1u, 42u, 5489u, 4294967294u, 4294967295u}) {
    for (const auto& r : ranges) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " [" << r.a << ", " << r.b << ")");
      std::mt19937 engine(seed);
      std::mt19937 raw(seed);
      for (int i = 0; i < 500; ++i) {
        const auto o1 = static_cast<std::uint32_t>(raw());
        const auto o2 = static_cast<std::uint32_t>(raw());
        ASSERT_EQ(bits(uniform_real(engine, r.a, r.b)), bits(reference_real(o1, o2, r.a, r.b)));
        ASSERT_TRUE(engine == raw);
      }
    }
  }
}

TEST(UniformReal, ClampBelowOne) {
  // The largest double below 1, scaled onto the intervals the simulation draws from.
  EXPECT_EQ(std::nextafter(1.0, 0.0) * 2 - 1, 0.9999999999999998);
  EXPECT_EQ(std::nextafter(1.0, 0.0) * 4 - 2, 1.9999999999999996);

  const struct {
    std::uint32_t o1, o2;
    double a, b, expected;
  } cases[] = {
      // o2 * 2^32 + o1 rounds up to 2^64, so c would be 1.
      {0xFFFFFFFFu, 0xFFFFFFFFu, -1.0, 1.0, 0.9999999999999998},
      {0xFFFFFFFFu, 0xFFFFFFFFu, -2.0, 2.0, 1.9999999999999996},
      {0xFFFFFC00u, 0xFFFFFFFFu, 0.0, 1.0, 0.99999999999999988898},
      {0xFFFFFC00u, 0xFFFFFFFFu, 3.0, 100.0, 99.999999999999986},
      // Just below the tie, the sum rounds down to 2^64 - 2^11: the same largest value.
      {0xFFFFFBFFu, 0xFFFFFFFFu, -1.0, 1.0, 0.9999999999999998},
      {0u, 0u, -2.0, 2.0, -2.0},
      {0u, 0x80000000u, -2.0, 2.0, 0.0},
      {1u, 0u, 0.0, 1.0, 5.421010862427522e-20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.o1 << " " << c.o2);
    std::mt19937 engine = engine_with_next_outputs({c.o1, c.o2});
    const std::mt19937 after = advanced(engine, 2);
    const double value = uniform_real(engine, c.a, c.b);
    EXPECT_EQ(value, c.expected);
    EXPECT_LT(value, c.b);
    EXPECT_TRUE(engine == after);
  }
}

// The documented integer draw, written over 64-bit arithmetic; returns the value and counts the
// outputs taken.
int reference_int(std::mt19937& raw, int a, int b, int& taken) {
  const std::uint64_t n = static_cast<std::uint32_t>(static_cast<long long>(b) - a + 1);
  taken = 1;
  std::uint64_t p = raw() * n;
  if ((p & 0xFFFFFFFFu) < n) {
    const std::uint64_t t = ((std::uint64_t{1} << 32) - n) % n;
    while ((p & 0xFFFFFFFFu) < t) {
      p = raw() * n;
      ++taken;
    }
  }
  return static_cast<int>(a + static_cast<long long>(p >> 32));
}

TEST(UniformInt, MatchesRawOutputsIncludingRedraws) {
  const struct {
    int a, b;
  } ranges[] = {{0, 0},       {1, 6},       {-1, 1},           {0, 9}, {-3, 1000},
                {INT_MIN, 0}, {0, INT_MAX}, {-5, INT_MAX},     {5, 4}, {INT_MIN, INT_MAX},
                {-100, -90},  {0, 2},       {INT_MIN, INT_MIN}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(testing::Message() << "[" << r.a << ", " << r.b << "]");
    const std::int64_t width = static_cast<std::int64_t>(r.b) - r.a;
    int redraws = 0;
    for (std::uint32_t seed : {0u, 3u, 5489u, 4294967295u}) {
      std::mt19937 engine(seed);
      std::mt19937 raw(seed);
      for (int i = 0; i < 2000; ++i) {
        int taken = 0;
        const int expected = reference_int(raw, r.a, r.b, taken);
        const int value = uniform_int(engine, r.a, r.b);
        ASSERT_EQ(value, expected);
        ASSERT_TRUE(engine == raw);
        if (width >= 0 && width < 0xFFFFFFFFll) {
          ASSERT_GE(value, r.a);
          ASSERT_LE(value, r.b);
        }
        if (taken > 1) ++redraws;
      }
    }
    // A range of 2^31 + 1 values rejects close to half of all outputs.
    if (r.a == INT_MIN && r.b == 0) {
      EXPECT_GT(redraws, 1000);
    }
  }
}

TEST(UniformInt, RedrawsOnChosenOutputs) {
  // n = 6: (2^32 - 6) mod 6 = 4, so a product whose low half is 0..3 is redrawn and 4 is kept.
  // n = 3: the threshold is 1; only a low half of 0 is redrawn.
  // n = 2^31 + 1: the threshold is 2^31 - 1; a low half equal to it is kept.
  // n = 1, and n = 0 (an empty range, or all 2^32 ints): one output, the value a.
  const struct {
    int a, b;
    std::vector<std::uint32_t> outputs;
    int expected;
    unsigned taken;
  } cases[] = {
      {1, 6, {0x55555556u}, 3, 1},               // 6 * o = 2 * 2^32 + 4
      {1, 6, {0xD5555556u}, 6, 1},               // 6 * o = 5 * 2^32 + 4
      {1, 6, {0x2AAAAAABu, 0x55555556u}, 3, 2},  // low half 2: redrawn
      {1, 6, {0u, 0xFFFFFFFFu}, 6, 2},           // low half 0, then 2^32 - 6
      {1, 6, {0u, 0x2AAAAAABu, 0x80000000u, 0xD5555556u}, 6, 4},
      {1, 6, {5u, 0u}, 1, 1},        // low half 30: kept at once
      {-1, 1, {0x55555556u}, 0, 1},  // low half 2 < n but >= 1
      {-1, 1, {0u, 0xFFFFFFFFu}, 1, 2},
      {INT_MIN, 0, {1u}, INT_MIN, 1},              // low half 2^31 + 1, not < n
      {INT_MIN, 0, {2u, 0xFFFFFFFFu}, 0, 2},       // low half 2^31 - 1 == threshold
      {INT_MIN, 0, {2u, 3u, 1u}, INT_MIN + 1, 2},  // 3 * n = 2^32 + 2^31 + 3
      {7, 7, {0u, 0xFFFFFFFFu}, 7, 1},
      {7, 6, {0xFFFFFFFFu, 0xFFFFFFFFu}, 7, 1},
      {INT_MIN, INT_MAX, {0xFFFFFFFFu, 0xFFFFFFFFu}, INT_MIN, 1},
      {INT_MIN, INT_MAX, {0u, 0u}, INT_MIN, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "[" << c.a << ", " << c.b << "] first output " << std::hex << c.outputs[0]);
    std::mt19937 engine = engine_with_next_outputs(c.outputs);
    const std::mt19937 after = advanced(engine, c.taken);
    EXPECT_EQ(uniform_int(engine, c.a, c.b), c.expected);
    EXPECT_TRUE(engine == after);
  }
}

// pi with a 64-bit significand over w, rounded to double: once in integers, once with x87
// extended precision where long double is that format.
TEST(PiOverExtended, EmulationMatchesExtendedDivision) {
#if LDBL_MANT_DIG == 64
  const auto hardware = [](double w) {
    constexpr long double pi = 3.141592653589793238462643383279502884L;
    return static_cast<double>(pi / static_cast<long double>(w));
  };
  std::vector<double> ws = {
      3.0, std::nextafter(3.0, 4.0), 3.141592653589793, std::nextafter(3.141592653589793, 0.0),
      std::nextafter(3.141592653589793, 4.0), std::nextafter(4.0, 0.0), 4.0,
      std::nextafter(8.0, 0.0), 8.0, std::nextafter(16.0, 0.0), 16.0, std::nextafter(32.0, 0.0),
      32.0, std::nextafter(64.0, 0.0), 64.0, 99.0, std::nextafter(100.0, 0.0),
      // Quotients just above a halfway point below their 64th bit (the
      // integer quotient's dropped bits are one half, the remainder is
      // not zero), where rounding up to 64 bits decides the double.
      0x1.e73d0cdbfb5efp+1, 0x1.4a0904f82809p+6, 0x1.3ccea1b744613p+5, 0x1.a07c62e93eafdp+5,
      0x1.20c7262567d2dp+4, 0x1.9ebe1a49e13b9p+5};
  // Significands ending in k one bits, in every binade of [3, 100).
  for (int k = 1; k <= 52; ++k) {
    const std::uint64_t ones = (std::uint64_t{1} << k) - 1;
    for (int e = -51; e <= -46; ++e) {
      for (std::uint64_t top : {std::uint64_t{1} << 52, (std::uint64_t{3} << 51)}) {
        const double w = std::ldexp(static_cast<double>(top | ones), e);
        if (w >= 3.0 && w < 100.0) ws.push_back(w);
      }
    }
  }
  std::mt19937 engine(2024u);
  for (int i = 0; i < 200000; ++i) ws.push_back(uniform_real(engine, 3.0, 100.0));
  for (int i = 0; i < 50000; ++i) {
    // Random significands: exercise patterns that evenly spread values rarely produce.
    const std::uint64_t significand =
        (std::uint64_t{1} << 52) | ((std::uint64_t{engine()} << 20) ^ engine());
    const double w = std::ldexp(static_cast<double>(significand), -51 + static_cast<int>(i % 6));
    if (w >= 3.0 && w < 100.0) ws.push_back(w);
  }
  for (double w : ws) {
    ASSERT_EQ(bits(pi_over_extended_emulated(w)), bits(hardware(w))) << std::hexfloat << w;
    ASSERT_EQ(bits(pi_over_extended(w)), bits(hardware(w))) << std::hexfloat << w;
  }
#else
  GTEST_SKIP() << "long double is not the x87 extended format here";
#endif
}

// The paired draw computes both lanes at once; each lane must be the bits of the single draw on
// its two outputs, the clamp included.
TEST(UniformRealPair, EachLaneIsTheSingleDrawOnItsOutputs) {
  std::vector<std::array<std::uint32_t, 4>> cases = {
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 0u},
      {0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {0xFFFFFC00u, 0xFFFFFFFFu, 0xFFFFFBFFu, 0xFFFFFFFFu},
      {1u, 0u, 0u, 0x80000000u},
      {0x80000000u, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x80000000u},
  };
  std::mt19937 engine(77u);
  for (int i = 0; i < 2000; ++i) {
    cases.push_back({static_cast<std::uint32_t>(engine()), static_cast<std::uint32_t>(engine()),
                     static_cast<std::uint32_t>(engine()), static_cast<std::uint32_t>(engine())});
  }
  const struct {
    double a, b;
  } ranges[] = {{-2.0, 2.0}, {-1.0, 1.0}, {0.0, 1.0}, {3.0, 100.0}, {-5.5, 2.25}};
  for (const auto& o : cases) {
    for (const auto& r : ranges) {
      const SimdPair pair = uniform_real_pair(o, r.a, r.b);
      ASSERT_EQ(bits(pair[0]), bits(reference_real(o[0], o[1], r.a, r.b)))
          << std::hex << o[0] << " " << o[1];
      ASSERT_EQ(bits(pair[1]), bits(reference_real(o[2], o[3], r.a, r.b)))
          << std::hex << o[2] << " " << o[3];
    }
  }
}

}  // namespace
