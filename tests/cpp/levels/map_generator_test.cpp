// Procedural maps: a seed gives one map, the same on every machine (pinned digests); the water
// is one connected sea; the land share follows the setting; all four layouts occur; settings
// out of range are refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "levels/map_generator.hpp"

namespace {

// FNV-1a over the codes in row-major order.
std::uint64_t digest(const Eigen::MatrixXi& codes) {
  std::uint64_t h = 1469598103934665603ull;
  for (int r = 0; r < codes.rows(); ++r) {
    for (int c = 0; c < codes.cols(); ++c) {
      // Only the codes enter the hash, not the shape: a 2 x 3 and a 3 x 2 grid with the same
      // row-major codes get equal digests. Compare digests only between maps of one size, as the
      // tests here do.
      h ^= static_cast<std::uint64_t>(codes(r, c));
      h *= 1099511628211ull;
    }
  }
  return h;
}

// Number of 4-connected bodies of water.
int seas(const Eigen::MatrixXi& codes) {
  Eigen::MatrixXi seen = Eigen::MatrixXi::Zero(codes.rows(), codes.cols());
  int found = 0;
  // An explicit stack instead of recursion keeps a large sea from using up the call stack.
  std::vector<std::pair<int, int>> stack;
  for (int r = 0; r < codes.rows(); ++r) {
    for (int c = 0; c < codes.cols(); ++c) {
      // A water cell not yet seen belongs to no body counted so far, so it starts a new one; the
      // loop below then marks the whole body before the scan goes on.
      if (codes(r, c) != 1 || seen(r, c) != 0) continue;
      ++found;
      seen(r, c) = 1;
      stack.emplace_back(r, c);
      while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        const int next[4][2] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
        for (const auto& n : next) {
          // The bounds test has to come before codes and seen are indexed, since cells on the
          // border produce neighbours at -1 or one past the end.
          if (n[0] < 0 || n[1] < 0 || n[0] >= codes.rows() || n[1] >= codes.cols()) continue;
          if (codes(n[0], n[1]) == 1 && seen(n[0], n[1]) == 0) {
            // Marked when pushed, not when popped, so that a cell with several water neighbours
            // enters the stack once.
            seen(n[0], n[1]) = 1;
            stack.emplace_back(n[0], n[1]);
          }
        }
      }
    }
  }
  return found;
}

TEST(MapGenerator, SameSeedSameMapOnEveryMachine) {
  const MapGeneratorSettings settings;
  // Digests of the 64 x 64 maps of seeds 0..3 with the default settings, recorded once: any
  // change to the draws or the arithmetic changes them.
  const std::uint64_t pinned[4] = {18054921150445243859ull, 17099726845392714518ull,
                                   1161523404481061422ull, 14326690326016041153ull};
  for (std::uint32_t seed = 0; seed < 4; ++seed) {
    const Eigen::MatrixXi map = generate_map(seed, settings);
    // The second call catches state carried over between calls; the pinned digest catches a change
    // between builds or machines.
    EXPECT_EQ(map, generate_map(seed, settings));
    EXPECT_EQ(digest(map), pinned[seed]) << "seed " << seed;
  }
}

TEST(MapGenerator, DifferentSeedsGiveDifferentMaps) {
  const MapGeneratorSettings settings;
  // The set drops duplicates, so its size equals the number of seeds only if no two maps share a
  // digest.
  std::set<std::uint64_t> digests;
  for (std::uint32_t seed = 0; seed < 200; ++seed)
    digests.insert(digest(generate_map(seed, settings)));
  EXPECT_EQ(digests.size(), 200u);
}

// The fields are passed on to MapGeneratorSettings by position, so rows and cols swapped in a case
// would still compile.
struct Case {
  int rows;
  int cols;
  double land_fraction;
  double roughness;
};

class MapGeneratorSettingsTest : public testing::TestWithParam<Case> {};

TEST_P(MapGeneratorSettingsTest, OneSeaAndTheLandShareAsAsked) {
  const Case c = GetParam();
  const MapGeneratorSettings settings{c.rows, c.cols, c.land_fraction, c.roughness};
  const double cells = static_cast<double>(c.rows) * c.cols;
  double miss = 0.0;
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    const Eigen::MatrixXi map = generate_map(seed, settings);
    // Shape and codes are asserted first because seas counts only cells of code 1, and the share
    // below divides by the size asked for.
    ASSERT_EQ(map.rows(), c.rows);
    ASSERT_EQ(map.cols(), c.cols);
    ASSERT_TRUE(((map.array() == 0) || (map.array() == 1)).all());
    ASSERT_EQ(seas(map), 1) << "seed " << seed;
    // Land is code 0. The share moves in steps of one cell: on the 8 x 8 map 0.2 would be 12.8
    // cells, so even the nearest count, 13, gives 0.203.
    const double land = static_cast<double>((map.array() == 0).count()) / cells;
    // Close to the share asked for on average; far from it only on maps whose sea split.
    ASSERT_LT(std::abs(land - c.land_fraction), 0.35) << "seed " << seed;
    miss += std::abs(land - c.land_fraction);
  }
  // The 40 must match the number of seeds in the loop. The limit allows a summed miss of 2.8, so a
  // single map that is 0.3 off adds just 0.0075 to the mean.
  EXPECT_LT(miss / 40, 0.07);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MapGeneratorSettingsTest,
                         testing::Values(Case{64, 64, 0.35, 0.5}, Case{64, 64, 0.0, 0.5},
                                         Case{32, 48, 0.5, 0.0}, Case{48, 32, 0.5, 1.0},
                                         Case{8, 8, 0.2, 0.5}, Case{128, 96, 0.6, 0.7}),
                         [](const testing::TestParamInfo<Case>& param) {
                           // Test names may hold only letters, digits and underscores, so the
                           // index is used rather than the fractions.
                           return "case" + std::to_string(param.index);
                         });

TEST(MapGenerator, EveryLayoutOccurs) {
  std::set<MapLayout> layouts;
  // The layout is a function of the seed alone, with no settings involved.
  for (std::uint32_t seed = 0; seed < 64; ++seed) layouts.insert(map_layout(seed));
  EXPECT_EQ(layouts.size(), 4u);
}

TEST(MapGenerator, RefusesSettingsOutOfRange) {
  // Each row breaks one setting and keeps the others in range, so the message can be tied to that
  // setting. NaN has its own row because it compares false with both bounds.
  const struct {
    MapGeneratorSettings settings;
    std::string message;
  } cases[] = {
      {{7, 64, 0.3, 0.5}, "rows must lie in 8..4096, got 7"},
      {{64, 4097, 0.3, 0.5}, "cols must lie in 8..4096, got 4097"},
      {{64, 64, 0.95, 0.5}, "land_fraction must lie in [0, 0.9]"},
      {{64, 64, -0.1, 0.5}, "land_fraction must lie in [0, 0.9]"},
      {{64, 64, std::nan(""), 0.5}, "land_fraction must lie in [0, 0.9]"},
      {{64, 64, 0.3, 1.5}, "roughness must lie in [0, 1]"},
  };
  for (const auto& c : cases) {
    try {
      generate_map(1, c.settings);
      // Reached only if generate_map returns; an exception of another type leaves the loop and
      // fails the test.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
