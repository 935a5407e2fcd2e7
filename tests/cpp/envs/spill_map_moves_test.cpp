// Drone moves of the spill-map task: the eight directions, refusals at land and at the map's
// edge with their penalty, and actions out of range.

#include <gtest/gtest.h>

#include "spill_map_support.hpp"

using spill_support::Driver;
using spill_support::still_config;

namespace {

// 7 x 7 water with land at (3, 5) and (5, 3): the drone starts at (3, 3) in the tests.
Eigen::MatrixXi lake() {
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(7, 7);
  codes(3, 5) = 0;
  codes(5, 3) = 2;  // any code other than 1 is land for a drone too
  return codes;
}

}  // namespace

TEST(SpillMapMoves, EachActionMovesOrIsRefused) {
  struct Case {
    int row, col, action;
    int expected_row, expected_col;
    bool refused;
  };
  const Case cases[] = {
      {3, 3, 0, 3, 3, false},  // stay
      {3, 3, 1, 2, 3, false},  // N
      {3, 3, 2, 2, 4, false},  // NE
      {3, 3, 3, 3, 4, false},  // E
      {3, 3, 4, 4, 4, false},  // SE
      {3, 3, 5, 4, 3, false},  // S
      {3, 3, 6, 4, 2, false},  // SW
      {3, 3, 7, 3, 2, false},  // W
      {3, 3, 8, 2, 2, false},  // NW
      {3, 4, 3, 3, 4, true},   // E into land (code 0)
      {4, 3, 5, 4, 3, true},   // S into land (code 2)
      {4, 4, 6, 4, 4, true},   // SW into land diagonally
      {0, 3, 1, 0, 3, true},   // N off the map
      {0, 0, 8, 0, 0, true},   // NW off the corner
      {6, 6, 4, 6, 6, true},   // SE off the other corner
      {3, 6, 3, 3, 6, true},   // E off the map
      {0, 6, 6, 1, 5, false},  // SW from the corner, onto water
  };
  SpillMapConfig config = still_config();
  config.step_cost = 0.01;
  config.land_penalty = 0.25;
  Driver driver({lake()}, config);
  for (const auto& the : cases) {
    SCOPED_TRACE(testing::Message() << the.row << "," << the.col << " action " << the.action);
    driver.reset(1);
    spill_support::place_particles(driver.task.simulator(), {});
    driver.task.place_agent(0, the.row, the.col);
    driver.step({the.action});
    const std::array<int, 2> expected = {the.expected_row, the.expected_col};
    EXPECT_EQ(driver.task.positions()[0], expected);
    EXPECT_FLOAT_EQ(driver.rewards[0], the.refused ? -0.26f : -0.01f);
  }
}

TEST(SpillMapMoves, ActionsOutOfRangeChangeNothing) {
  SpillMapConfig config = still_config();
  config.n_agents = 2;
  Driver driver({lake()}, config);
  driver.reset(3);
  const auto positions = driver.task.positions();
  const auto observations = driver.observations;
  for (const auto& actions : {std::vector<int>{9, 0}, std::vector<int>{1, -1}}) {
    EXPECT_THROW(driver.step(actions), std::invalid_argument);
    EXPECT_EQ(driver.task.positions(), positions);
    EXPECT_EQ(driver.task.episode_step(), 0);
    EXPECT_EQ(driver.task.simulator().step_count, 0);
  }
  EXPECT_EQ(driver.observations, observations);
}

TEST(SpillMapMoves, PlacingAndSteppingNeedAnEpisodeAndWater) {
  Driver driver({lake()}, still_config());
  EXPECT_THROW(driver.step({0}), std::logic_error);
  EXPECT_THROW(driver.task.place_agent(0, 1, 1), std::logic_error);
  driver.reset(1);
  EXPECT_THROW(driver.task.place_agent(0, 3, 5), std::invalid_argument);
  EXPECT_THROW(driver.task.place_agent(0, 7, 0), std::invalid_argument);
  EXPECT_THROW(driver.task.place_agent(1, 1, 1), std::invalid_argument);
}
