#include "numerics/mt19937.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

// The simulator's engine must give exactly the standard MT19937 sequence: histories recorded
// with one must replay with the other.
TEST(MT19937, MatchesTheStandardEngineOutputForOutput) {
  for (const std::uint32_t seed : {0u, 1u, 5489u, 42u, 0x9e3779b9u, 0xfffffffeu, 0xffffffffu}) {
    std::mt19937 reference(seed);
    MT19937 engine(seed);
    for (int i = 0; i < 5 * 624 + 17; ++i) {
      ASSERT_EQ(engine(), reference()) << "seed " << seed << ", output " << i;
    }
  }
}

TEST(MT19937, DefaultSeedAndTenThousandthOutput) {
  MT19937 engine;
  MT19937 seeded(5489u);
  EXPECT_TRUE(engine == seeded);
  engine.discard(9999);
  EXPECT_EQ(engine(), 4123659995u);
}

TEST(MT19937, EqualityFollowsThePositionInTheSequence) {
  MT19937 a(7);
  MT19937 b(7);
  EXPECT_TRUE(a == b);
  a();
  EXPECT_TRUE(a != b);
  b.discard(1);
  EXPECT_TRUE(a == b);
  // Crossing a regeneration of the state keeps the two in step.
  a.discard(1000);
  for (int i = 0; i < 1000; ++i) b();
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a(), b());
  b.seed(7);
  EXPECT_TRUE(b == MT19937(7));
}
