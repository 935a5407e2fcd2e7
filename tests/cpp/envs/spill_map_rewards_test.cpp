// Sensing, rewards, coverage and IoU of the spill-map task on hand-built situations in a still
// world, where particles stay where the test puts them.

#include <gtest/gtest.h>

#include <algorithm>

#include "spill_map_support.hpp"

using spill_support::centred_config;
using spill_support::Driver;
using spill_support::open_water;
using spill_support::place_particles;

namespace {

// Sensed cells as (row, column) pairs in row-major order.
std::vector<std::array<int, 2>> sensed_cells(const SpillMapTask& task) {
  std::vector<std::array<int, 2>> cells;
  for (int r = 0; r < task.rows(); ++r) {
    for (int c = 0; c < task.cols(); ++c) {
      if (task.sensed(r, c)) cells.push_back({r, c});
    }
  }
  return cells;
}

std::vector<std::array<int, 2>> square(int r0, int r1, int c0, int c1) {
  std::vector<std::array<int, 2>> cells;
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) cells.push_back({r, c});
  }
  return cells;
}

}  // namespace

TEST(SpillMapSensing, ResetSensesTheStartFootprint) {
  Driver driver({open_water(11, 11)}, centred_config(1, 1));
  driver.reset(9);
  EXPECT_EQ(sensed_cells(driver.task), square(4, 6, 4, 6));
  // The source's one particle: belief 1 / cap at the centre, 0 around it.
  EXPECT_FLOAT_EQ(driver.task.belief(5, 5), 0.25f);
  EXPECT_FLOAT_EQ(driver.task.belief(4, 4), 0.0f);
}

// The footprint is clipped at the map's edge: no cell beyond it, every cell inside it.
TEST(SpillMapSensing, FootprintIsClippedAtTheEdge) {
  struct Case {
    int row, col;
    std::vector<std::array<int, 2>> footprint;
  };
  const Case cases[] = {
      {0, 0, square(0, 2, 0, 2)},
      {10, 10, square(8, 10, 8, 10)},
      {0, 7, square(0, 2, 5, 9)},
      {9, 1, square(7, 10, 0, 3)},
  };
  for (const auto& the : cases) {
    SCOPED_TRACE(testing::Message() << the.row << "," << the.col);
    Driver driver({open_water(11, 11)}, centred_config(1, 2));
    driver.reset(2);
    const auto before = sensed_cells(driver.task);
    driver.task.place_agent(0, the.row, the.col);
    driver.step({0});
    auto expected = before;
    for (const auto& cell : the.footprint) {
      if (std::find(expected.begin(), expected.end(), cell) == expected.end()) {
        expected.push_back(cell);
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sensed_cells(driver.task), expected);
  }
}

// One drone in the corner: reward, coverage and IoU over two steps, the second after the
// contamination under a stale belief has gone.
TEST(SpillMapRewards, RewardCoverageAndIouOfOneDrone) {
  Driver driver({open_water(11, 11)}, centred_config(1, 1));
  driver.reset(4);
  // A (0, 0) and B (1, 1) lie in the corner footprint, C (10, 10) far from it, D (5, 5) was
  // sensed at reset (belief 0.25).
  place_particles(driver.task.simulator(), {{0, 0, 2}, {1, 1, 4}, {10, 10, 1}, {5, 5, 1}});
  driver.task.place_agent(0, 0, 1);
  driver.step({0});
  EXPECT_FLOAT_EQ(driver.rewards[0], 2.0f / 4.0f - 0.01f);
  EXPECT_DOUBLE_EQ(driver.status.coverage, 3.0 / 4.0);  // A, B, D of A, B, C, D
  EXPECT_DOUBLE_EQ(driver.status.iou, 3.0 / 4.0);       // belief A, B, D; truth A, B, C, D
  EXPECT_FLOAT_EQ(driver.task.belief(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(driver.task.belief(1, 1), 1.0f);

  // D's particle leaves; its belief stays. Nothing new is sensed.
  place_particles(driver.task.simulator(), {{0, 0, 2}, {1, 1, 4}, {10, 10, 1}});
  driver.step({0});
  EXPECT_FLOAT_EQ(driver.rewards[0], -0.01f);
  EXPECT_DOUBLE_EQ(driver.status.coverage, 2.0 / 3.0);  // A, B of A, B, C
  EXPECT_DOUBLE_EQ(driver.status.iou, 2.0 / 4.0);       // A, B of A, B, C, D
  EXPECT_FLOAT_EQ(driver.task.belief(5, 5), 0.25f);

  // Moving back over D senses it again: belief 0, nothing newly sensed.
  driver.task.place_agent(0, 5, 4);
  driver.step({0});
  EXPECT_FLOAT_EQ(driver.task.belief(5, 5), 0.0f);
  EXPECT_DOUBLE_EQ(driver.status.iou, 2.0 / 3.0);
}

// Two drones whose footprints overlap on A: A counts for the lower index. Per-drone reward =
// w team + (1 - w) own - step cost.
TEST(SpillMapRewards, SharedCellsCountForTheLowestIndex) {
  struct Case {
    std::array<int, 2> first, second;
    double team_weight;
    double own0, own1;
  };
  // A (0, 0) is in both footprints; E (0, 2) only in that of the drone at (0, 1), B (2, 0) only
  // in that of the drone at (1, 0); C (10, 10) in neither. Four contaminated cells.
  const Case cases[] = {
      {{0, 1}, {1, 0}, 0.5, 2.0 / 4, 1.0 / 4},  {{1, 0}, {0, 1}, 0.5, 2.0 / 4, 1.0 / 4},
      {{1, 0}, {0, 1}, 1.0, 2.0 / 4, 1.0 / 4},  {{1, 0}, {0, 1}, 0.0, 2.0 / 4, 1.0 / 4},
      {{9, 9}, {0, 1}, 0.25, 1.0 / 4, 2.0 / 4},
  };
  for (const auto& the : cases) {
    SCOPED_TRACE(testing::Message()
                 << the.first[0] << "," << the.first[1] << " w " << the.team_weight);
    SpillMapConfig config = centred_config(2, 1);
    config.team_weight = the.team_weight;
    Driver driver({open_water(11, 11)}, config);
    driver.reset(4);
    place_particles(driver.task.simulator(), {{0, 0, 1}, {0, 2, 3}, {2, 0, 1}, {10, 10, 2}});
    driver.task.place_agent(0, the.first[0], the.first[1]);
    driver.task.place_agent(1, the.second[0], the.second[1]);
    driver.step({0, 0});
    const double team = the.own0 + the.own1;
    const double w = the.team_weight;
    EXPECT_FLOAT_EQ(driver.rewards[0], static_cast<float>(w * team + (1 - w) * the.own0 - 0.01));
    EXPECT_FLOAT_EQ(driver.rewards[1], static_cast<float>(w * team + (1 - w) * the.own1 - 0.01));
  }
}

// One drone ignores team_weight: its reward is its own share.
TEST(SpillMapRewards, ASingleDroneGetsItsOwnShare) {
  SpillMapConfig config = centred_config(1, 1);
  config.team_weight = 1.0;
  config.step_cost = 0.0;
  Driver driver({open_water(11, 11)}, config);
  driver.reset(4);
  place_particles(driver.task.simulator(), {{0, 0, 1}, {10, 10, 1}});
  driver.task.place_agent(0, 0, 1);
  driver.step({0});
  EXPECT_FLOAT_EQ(driver.rewards[0], 0.5f);
}

// With coverage_reward, the discovery part of every drone's reward is the step's change of
// coverage (the first step's counted from 0), so that an episode's rewards sum to its final
// coverage; step_cost and land_penalty still apply.
TEST(SpillMapRewards, CoverageRewardIsTheChangeOfCoverage) {
  SpillMapConfig config = centred_config(1, 1);
  config.coverage_reward = true;
  Driver driver({open_water(11, 11)}, config);
  driver.reset(4);
  // A (0, 0) and B (1, 1) lie in the corner footprint, C (10, 10) far from it, D (5, 5) was
  // sensed at reset.
  place_particles(driver.task.simulator(), {{0, 0, 2}, {1, 1, 4}, {10, 10, 1}, {5, 5, 1}});
  driver.task.place_agent(0, 0, 1);
  driver.step({0});
  EXPECT_DOUBLE_EQ(driver.status.coverage, 3.0 / 4.0);
  EXPECT_FLOAT_EQ(driver.rewards[0], static_cast<float>(3.0 / 4.0 - 0.01));
  // D's particle leaves: coverage falls to 2 / 3 without a move, and so does the reward.
  place_particles(driver.task.simulator(), {{0, 0, 2}, {1, 1, 4}, {10, 10, 1}});
  driver.step({0});
  EXPECT_FLOAT_EQ(driver.rewards[0], static_cast<float>(2.0 / 3.0 - 3.0 / 4.0 - 0.01));
  // A refused move (north of row 0) pays the land penalty besides.
  driver.step({1});
  EXPECT_FLOAT_EQ(driver.rewards[0], static_cast<float>(-0.01 - 0.05));
  // After a reset the first step counts from 0 again.
  driver.reset(4);
  driver.step({0});
  EXPECT_FLOAT_EQ(driver.rewards[0], static_cast<float>(driver.status.coverage - 0.01));
}

// On real episodes (drift, dispersion, emission; two drones sharing the reward) the rewards of
// an episode without step cost or land penalty sum to its final coverage, for every drone.
TEST(SpillMapRewards, CoverageRewardsSumToTheFinalCoverage) {
  SpillMapConfig config;
  config.n_agents = 2;
  config.coverage_reward = true;
  config.step_cost = 0.0;
  config.land_penalty = 0.0;
  config.max_episode_steps = 60;
  config.source_fuel = 600;
  Eigen::MatrixXi codes = open_water(24, 24);
  codes.block(0, 0, 5, 8).setZero();
  Driver driver({codes}, config);
  int changes = 0;
  for (const std::uint32_t seed : {1U, 2U, 3U, 4U, 5U}) {
    SCOPED_TRACE(seed);
    driver.reset(seed);
    std::vector<double> sums(2, 0.0);
    for (int t = 0; !driver.status.terminated && !driver.status.truncated; ++t) {
      driver.step({(t * 5 + 1) % 9, (t * 3 + 2) % 9});
      EXPECT_EQ(driver.rewards[0], driver.rewards[1]);
      changes += driver.rewards[0] != 0.0f ? 1 : 0;
      for (std::size_t i = 0; i < 2; ++i) sums[i] += driver.rewards[i];
    }
    for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(sums[i], driver.status.coverage, 1e-5);
  }
  // Coverage rose and fell over the episodes.
  EXPECT_GT(changes, 20);
}
