// Episode ends of the spill-map task: termination at the coverage goal, truncation at the step
// limit.

#include <gtest/gtest.h>

#include "spill_map_support.hpp"

using spill_support::centred_config;
using spill_support::Driver;
using spill_support::open_water;
using spill_support::place_particles;

// The drone in the corner senses A and B of the contaminated A, B, C (D sensed at reset): the
// coverage is 3/4 while D is contaminated, 2/3 once it is not, 0 with nothing contaminated.
TEST(SpillMapEpisodeEnd, TerminatedExactlyAtTheCoverageGoal) {
  struct Case {
    double goal;
    bool d_contaminated;
    bool nothing_contaminated;
    bool terminated;
  };
  const Case cases[] = {
      {0.75, true, false, true},    // 3/4 >= 0.75
      {0.76, true, false, false},   // 3/4 < 0.76
      {0.75, false, false, false},  // 2/3
      {0.6, false, false, true},    // 2/3 >= 0.6
      {0.01, false, true, false},   // coverage 0 of nothing: never terminated
  };
  for (const auto& the : cases) {
    SCOPED_TRACE(testing::Message() << "goal " << the.goal << " D " << the.d_contaminated);
    SpillMapConfig config = centred_config(1, 1);
    config.coverage_goal = the.goal;
    Driver driver({open_water(11, 11)}, config);
    driver.reset(4);
    std::vector<std::array<int, 3>> particles = {{0, 0, 2}, {1, 1, 4}, {10, 10, 1}};
    if (the.d_contaminated) particles.push_back({5, 5, 1});
    if (the.nothing_contaminated) particles.clear();
    place_particles(driver.task.simulator(), particles);
    driver.task.place_agent(0, 0, 1);
    driver.step({0});
    EXPECT_EQ(driver.status.terminated, the.terminated);
    EXPECT_FALSE(driver.status.truncated);
  }
}

TEST(SpillMapEpisodeEnd, TruncatedAtTheStepLimitAndResetClearsIt) {
  SpillMapConfig config = centred_config(1, 1);
  config.max_episode_steps = 3;
  Driver driver({open_water(11, 11)}, config);
  for (const int seed : {1, 2}) {
    driver.reset(static_cast<std::uint32_t>(seed));
    EXPECT_FALSE(driver.status.truncated);
    EXPECT_EQ(driver.status.episode_step, 0);
    for (int t = 1; t <= 4; ++t) {
      driver.step({0});
      EXPECT_EQ(driver.status.episode_step, t);
      EXPECT_EQ(driver.status.truncated, t >= 3) << "step " << t;
    }
  }
}

// A whole episode with the default config on open water ends one way or the other within the
// step limit, and the status of each step matches the one recomputed from the state.
TEST(SpillMapEpisodeEnd, DefaultEpisodeEnds) {
  SpillMapConfig config;
  config.max_episode_steps = 150;
  Driver driver({open_water(40, 40)}, config);
  driver.reset(17);
  int steps = 0;
  while (!driver.status.terminated && !driver.status.truncated) {
    driver.step({(steps / 4) % 9});
    ++steps;
    const SpillMapStatus recomputed = driver.task.status();
    EXPECT_EQ(recomputed.coverage, driver.status.coverage);
    EXPECT_EQ(recomputed.iou, driver.status.iou);
    EXPECT_GE(driver.status.coverage, 0.0);
    EXPECT_LE(driver.status.coverage, 1.0);
    EXPECT_GE(driver.status.iou, 0.0);
    EXPECT_LE(driver.status.iou, 1.0);
  }
  EXPECT_LE(steps, 150);
}
