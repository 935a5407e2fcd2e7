// The simulator's engine must give exactly the standard MT19937 sequence on every code path of
// its block generation: histories recorded with one must replay with the other.

#include "numerics/mt19937.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "numerics/cpu_dispatch.hpp"
#include "numerics/mt19937_block.hpp"

namespace {

using numerics::SimdPath;

constexpr std::uint32_t seeds[] = {0u, 1u, 5489u, 42u, 0x9e3779b9u, 0xfffffffeu, 0xffffffffu};

TEST(MT19937, MatchesTheStandardEngineOutputForOutput) {
  for (const std::uint32_t seed : seeds) {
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

// ---------------------------------------------------------------------------------------------
// Every code path the processor can run; the others are skipped.

// The recurrence as usually written, one word at a time with indices taken modulo n, then the
// tempering: the reference for any state, not only the states seeding reaches.
std::array<std::uint32_t, 624> textbook_block(std::array<std::uint32_t, 624>& x) {
  constexpr std::size_t n = 624;
  constexpr std::size_t m = 397;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t y = (x[i] & 0x80000000u) | (x[(i + 1) % n] & 0x7fffffffu);
    x[i] = x[(i + m) % n] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908b0dfu : 0u);
  }
  std::array<std::uint32_t, 624> out{};
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t y = x[i];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    out[i] = y;
  }
  return out;
}

numerics::Mt19937BlockFunction block_function_of(SimdPath path) {
  switch (path) {
#if KELVANE_X86_64
    case SimdPath::avx512:
      return numerics::mt19937_block_avx512;
    case SimdPath::avx2:
      return numerics::mt19937_block_avx2;
#endif
    default:
      return numerics::mt19937_block_scalar;
  }
}

// Runs each test on one path: the engines made in it generate their blocks there.
class MT19937OnPath : public testing::TestWithParam<SimdPath> {
 protected:
  void SetUp() override {
    if (!numerics::simd_path_supported(GetParam())) {
      GTEST_SKIP() << "this processor or build cannot run the "
                   << numerics::simd_path_name(GetParam()) << " path";
    }
    previous_ = numerics::simd_path();
    numerics::force_simd_path(GetParam());
    forced_ = true;
  }
  void TearDown() override {
    if (forced_) numerics::force_simd_path(previous_);
  }

 private:
  SimdPath previous_ = SimdPath::scalar;
  bool forced_ = false;
};

TEST_P(MT19937OnPath, TheDispatchRunsThisPath) {
  EXPECT_EQ(numerics::simd_path(), GetParam());
  EXPECT_EQ(numerics::mt19937_block_function(), block_function_of(GetParam()));
}

// Arbitrary states, with every pattern of the top and low bits that select the twist, over
// several blocks in a row: state and outputs word for word.
TEST_P(MT19937OnPath, BlockMatchesTheTextbookRecurrenceOnAnyState) {
  std::mt19937_64 fill(20261215u);
  for (int trial = 0; trial < 20; ++trial) {
    std::array<std::uint32_t, 624> expected_state{};
    for (auto& word : expected_state) word = static_cast<std::uint32_t>(fill());
    if (trial == 0) expected_state.fill(0xffffffffu);
    if (trial == 1) expected_state.fill(0u);
    if (trial == 2) expected_state.fill(0x80000001u);
    std::array<std::uint32_t, 624> state = expected_state;
    for (int block = 0; block < 3; ++block) {
      const std::array<std::uint32_t, 624> expected = textbook_block(expected_state);
      std::array<std::uint32_t, 624> output{};
      block_function_of(GetParam())(state.data(), output.data());
      ASSERT_EQ(state, expected_state) << "trial " << trial << ", block " << block;
      ASSERT_EQ(output, expected) << "trial " << trial << ", block " << block;
    }
  }
}

TEST_P(MT19937OnPath, MatchesTheStandardEngineOverSeveralBlocks) {
  for (const std::uint32_t seed : seeds) {
    std::mt19937 reference(seed);
    MT19937 engine(seed);
    for (int i = 0; i < 7 * 624 + 5; ++i) {
      ASSERT_EQ(engine(), reference()) << "seed " << seed << ", output " << i;
    }
  }
}

// Skips of every length around the block boundaries land where as many outputs would.
TEST_P(MT19937OnPath, DiscardMatchesTheStandardEngine) {
  for (const unsigned long long count :
       {0ull, 1ull, 2ull, 622ull, 623ull, 624ull, 625ull, 1247ull, 1248ull, 1249ull, 10000ull}) {
    for (const unsigned long long before : {0ull, 1ull, 300ull, 623ull}) {
      std::mt19937 reference(99u);
      MT19937 engine(99u);
      for (unsigned long long i = 0; i < before; ++i) ASSERT_EQ(engine(), reference());
      reference.discard(count);
      engine.discard(count);
      for (int i = 0; i < 700; ++i) {
        ASSERT_EQ(engine(), reference())
            << before << " outputs, then discard(" << count << "), output " << i;
      }
    }
  }
}

// A copy continues the sequence from where the original stood, independently of it: at a
// block's start, inside it, and at its last output.
TEST_P(MT19937OnPath, CopiesContinueTheSequenceIndependently) {
  for (const int taken : {0, 1, 400, 623, 624, 1000}) {
    std::mt19937 reference(31337u);
    MT19937 engine(31337u);
    for (int i = 0; i < taken; ++i) ASSERT_EQ(engine(), reference());
    MT19937 copy = engine;
    const std::mt19937 reference_copy = reference;
    EXPECT_TRUE(copy == engine);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(engine(), reference()) << taken << ", " << i;
    std::mt19937 reference_again = reference_copy;
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(copy(), reference_again()) << taken << ", " << i;
    EXPECT_TRUE(copy == engine);
  }
}

std::string path_name(const testing::TestParamInfo<SimdPath>& info) {
  return std::string(numerics::simd_path_name(info.param));
}

INSTANTIATE_TEST_SUITE_P(Paths, MT19937OnPath,
                         testing::Values(SimdPath::scalar, SimdPath::avx2, SimdPath::avx512),
                         path_name);

// Blocks generated on different paths continue one another: an engine whose path changes
// between blocks still gives the standard sequence.
TEST(MT19937Paths, EnginesMayChangePathBetweenBlocks) {
  std::vector<SimdPath> paths;
  for (const SimdPath path : {SimdPath::scalar, SimdPath::avx2, SimdPath::avx512}) {
    if (numerics::simd_path_supported(path)) paths.push_back(path);
  }
  if (paths.size() < 2) GTEST_SKIP() << "only one code path runs here";
  const SimdPath previous = numerics::simd_path();
  std::mt19937 reference(2718u);
  MT19937 engine(2718u);
  for (int block = 0; block < 9; ++block) {
    numerics::force_simd_path(paths[static_cast<std::size_t>(block) % paths.size()]);
    for (int i = 0; i < 624; ++i) ASSERT_EQ(engine(), reference()) << block << ", " << i;
  }
  numerics::force_simd_path(previous);
}

TEST(MT19937Paths, NamesRoundTripAndUnknownNamesAreRefused) {
  for (const SimdPath path : {SimdPath::scalar, SimdPath::avx2, SimdPath::avx512}) {
    EXPECT_EQ(numerics::simd_path_from_name(numerics::simd_path_name(path)), path);
  }
  EXPECT_FALSE(numerics::simd_path_from_name("sse2").has_value());
  EXPECT_FALSE(numerics::simd_path_from_name("").has_value());
  EXPECT_TRUE(numerics::simd_path_supported(SimdPath::scalar));
  EXPECT_TRUE(numerics::simd_path_supported(numerics::best_simd_path()));
}

}  // namespace
