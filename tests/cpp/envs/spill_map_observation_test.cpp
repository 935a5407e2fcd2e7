// Observations of the spill-map task: the bounds and layout on real episodes, and the content of
// each channel on a hand-built situation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "spill_map_support.hpp"

using spill_support::centred_config;
using spill_support::Driver;
using spill_support::open_water;
using spill_support::place_particles;

namespace {

Eigen::MatrixXi bay(int rows, int cols) {
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols / 4 + (r % 3); ++c) codes(r, c) = 0;
  }
  return codes;
}

// The coarse channels of a task recomputed from scratch out of its belief and sensed cells, in
// the documented block layout: (maximum belief, mean sensed) per block, row-major W x W.
std::pair<std::vector<float>, std::vector<float>> coarse_from_scratch(const SpillMapTask& task) {
  const int w = task.window();
  const auto block = [w](int a, int n) {
    const int lo = static_cast<int>(static_cast<long>(a) * n / w);
    return std::pair{lo, std::max(lo + 1, static_cast<int>(static_cast<long>(a + 1) * n / w))};
  };
  std::vector<float> belief, sensed;
  for (int a = 0; a < w; ++a) {
    for (int b = 0; b < w; ++b) {
      const auto [r0, r1] = block(a, task.rows());
      const auto [c0, c1] = block(b, task.cols());
      float most = 0.0f;
      int count = 0;
      for (int r = r0; r < r1; ++r) {
        for (int c = c0; c < c1; ++c) {
          most = std::max(most, task.belief(r, c));
          count += task.sensed(r, c) ? 1 : 0;
        }
      }
      belief.push_back(most);
      sensed.push_back(static_cast<float>(count) / static_cast<float>((r1 - r0) * (c1 - c0)));
    }
  }
  return {belief, sensed};
}

}  // namespace

// Every value in [0, 1] (never NaN), the own-position channel one-hot, the wind channels constant
// and equal to the clipped wind, the coarse channels equal to a recomputation from the belief and
// sensed cells (they are updated block by block), on maps larger and smaller than the window.
TEST(SpillMapObservation, BoundsAndLayoutOverEpisodes) {
  struct Case {
    int n_agents, view_radius, rows, cols;
    double wind_strength;
  };
  const Case cases[] = {{1, 7, 48, 40, 1.0}, {3, 4, 30, 36, 3.0}, {2, 6, 8, 9, 1.0}};
  for (const auto& the : cases) {
    SCOPED_TRACE(testing::Message() << the.n_agents << " agents, " << the.rows << "x" << the.cols);
    SpillMapConfig config;
    config.n_agents = the.n_agents;
    config.view_radius = the.view_radius;
    config.wind_strength = the.wind_strength;
    config.source_edge_margin = 2;
    Driver driver({bay(the.rows, the.cols)}, config);
    const int w = 2 * the.view_radius + 1;
    ASSERT_EQ(driver.task.window(), w);
    ASSERT_EQ(driver.task.channels(), the.n_agents > 1 ? 8 : 7);
    ASSERT_EQ(driver.task.observation_size(),
              static_cast<std::size_t>(driver.task.channels() * w * w));
    driver.reset(the.rows);
    for (int t = 0; t < 80; ++t) {
      for (const float value : driver.observations) {
        ASSERT_TRUE(value >= 0.0f && value <= 1.0f) << value;
      }
      const auto& sim = driver.task.simulator();
      const auto wind = [&](int k) {
        return static_cast<float>(
            (std::clamp(driver.task.wind_factor() * sim.wind_speed(k, 0), -1.0, 1.0) + 1.0) / 2.0);
      };
      for (int i = 0; i < the.n_agents; ++i) {
        float own = 0.0f;
        for (int a = 0; a < w; ++a) {
          for (int b = 0; b < w; ++b) {
            own += driver.at(i, 4, a, b);
            ASSERT_EQ(driver.at(i, 5, a, b), wind(0));
            ASSERT_EQ(driver.at(i, 6, a, b), wind(1));
          }
        }
        ASSERT_EQ(own, 1.0f);
        const auto [coarse_belief, coarse_sensed] = coarse_from_scratch(driver.task);
        for (int a = 0; a < w; ++a) {
          for (int b = 0; b < w; ++b) {
            const auto k = static_cast<std::size_t>(a * w + b);
            ASSERT_EQ(driver.at(i, 2, a, b), coarse_belief[k]) << "step " << t;
            ASSERT_EQ(driver.at(i, 3, a, b), coarse_sensed[k]) << "step " << t;
          }
        }
        // The drone stands on water: the centre of its land channel is 0.
        ASSERT_EQ(driver.at(i, 0, the.view_radius, the.view_radius), 0.0f);
      }
      std::vector<int> actions;
      for (int i = 0; i < the.n_agents; ++i) actions.push_back((t * 7 + i * 3) % 9);
      driver.step(actions);
    }
  }
}

// Each channel on the 11 x 11 lake with a 5 x 5 window (view radius 2): coarse blocks of rows
// and columns [0, 2), [2, 4), [4, 6), [6, 8), [8, 11).
TEST(SpillMapObservation, ChannelContents) {
  SpillMapConfig config = centred_config(2, 1);
  config.view_radius = 2;
  Eigen::MatrixXi codes = open_water(11, 11);
  codes(0, 3) = 0;
  Driver driver({codes}, config);
  driver.reset(8);
  place_particles(driver.task.simulator(), {{0, 0, 2}, {1, 1, 4}, {2, 2, 3}, {1, 3, 2}, {9, 9, 1}});
  driver.task.place_agent(0, 0, 1);
  driver.task.place_agent(1, 2, 2);
  driver.step({0, 0});

  // Channel 0, land, drone 0 at (0, 1): window rows 0..1 lie above the map, column 0 left of it;
  // window (2, 4) is map (0, 3), land.
  for (int a = 0; a < 5; ++a) {
    for (int b = 0; b < 5; ++b) {
      const bool outside = a < 2 || b < 1;
      const bool land = a == 2 && b == 4;
      EXPECT_EQ(driver.at(0, 0, a, b), outside || land ? 1.0f : 0.0f) << a << "," << b;
    }
  }
  // Channel 1, concentration within the footprint (rows 0..1, columns 0..2) only; (2, 2) and
  // (1, 3) hold particles but lie outside drone 0's footprint.
  EXPECT_FLOAT_EQ(driver.at(0, 1, 2, 1), 0.5f);   // (0, 0): 2 / 4
  EXPECT_FLOAT_EQ(driver.at(0, 1, 3, 2), 1.0f);   // (1, 1): 4 / 4
  EXPECT_FLOAT_EQ(driver.at(0, 1, 4, 3), 0.0f);   // (2, 2) outside the footprint
  EXPECT_FLOAT_EQ(driver.at(0, 1, 3, 4), 0.0f);   // (1, 3): in the window, right of the footprint
  EXPECT_FLOAT_EQ(driver.at(1, 1, 1, 3), 0.5f);   // (1, 3) in drone 1's footprint: 2 / 4
  EXPECT_FLOAT_EQ(driver.at(1, 1, 2, 2), 0.75f);  // drone 1 on (2, 2): 3 / 4
  EXPECT_FLOAT_EQ(driver.at(1, 1, 0, 0), 0.0f);   // (0, 0) outside drone 1's footprint
  float sum = 0.0f;
  for (int a = 0; a < 5; ++a) {
    for (int b = 0; b < 5; ++b) sum += driver.at(0, 1, a, b);
  }
  EXPECT_FLOAT_EQ(sum, 1.5f);

  // Channel 2, block max of belief: block (0, 0) holds (1, 1) = 1; block (1, 1) holds
  // (2, 2) = 0.75; block (4, 4) holds (9, 9), never sensed.
  EXPECT_FLOAT_EQ(driver.at(0, 2, 0, 0), 1.0f);
  EXPECT_FLOAT_EQ(driver.at(0, 2, 1, 1), 0.75f);
  EXPECT_FLOAT_EQ(driver.at(0, 2, 4, 4), 0.0f);
  // Channel 3, block mean of sensed: block (0, 0) fully sensed; block (1, 1) = rows and columns
  // 2..3, sensed by drone 1 (rows and columns 1..3): all 4; block (0, 2) = rows 0..1 and
  // columns 4..5 (drone 0 reaches column 2, drone 1 column 3): none; block (3, 3) = rows and
  // columns 6..7, of which only (6, 6) was sensed at reset: 1/4; block (4, 4): none.
  EXPECT_FLOAT_EQ(driver.at(0, 3, 0, 0), 1.0f);
  EXPECT_FLOAT_EQ(driver.at(0, 3, 1, 1), 1.0f);
  EXPECT_FLOAT_EQ(driver.at(0, 3, 0, 2), 0.0f);
  EXPECT_FLOAT_EQ(driver.at(0, 3, 3, 3), 0.25f);
  EXPECT_FLOAT_EQ(driver.at(0, 3, 4, 4), 0.0f);
  // The coarse channels are the same for both drones.
  for (int a = 0; a < 5; ++a) {
    for (int b = 0; b < 5; ++b) {
      EXPECT_EQ(driver.at(0, 2, a, b), driver.at(1, 2, a, b));
      EXPECT_EQ(driver.at(0, 3, a, b), driver.at(1, 3, a, b));
    }
  }
  // Channel 4, own block: (0, 1) is in block (0, 0), (2, 2) in block (1, 1).
  EXPECT_EQ(driver.at(0, 4, 0, 0), 1.0f);
  EXPECT_EQ(driver.at(1, 4, 1, 1), 1.0f);
  // Channel 7, the other drone in the window: drone 1 is 2 rows below and 1 column right of
  // drone 0, drone 0 the opposite.
  for (int a = 0; a < 5; ++a) {
    for (int b = 0; b < 5; ++b) {
      EXPECT_EQ(driver.at(0, 7, a, b), a == 4 && b == 3 ? 1.0f : 0.0f);
      EXPECT_EQ(driver.at(1, 7, a, b), a == 0 && b == 1 ? 1.0f : 0.0f);
    }
  }
  // Drones out of each other's window leave channel 7 empty.
  driver.task.place_agent(1, 9, 9);
  driver.step({0, 0});
  float others = 0.0f;
  for (int a = 0; a < 5; ++a) {
    for (int b = 0; b < 5; ++b) others += driver.at(0, 7, a, b) + driver.at(1, 7, a, b);
  }
  EXPECT_EQ(others, 0.0f);
}

TEST(SpillMapObservation, InvalidConfigsAndMapsAreRefused) {
  const auto refused = [](SpillMapConfig config) {
    EXPECT_THROW(SpillMapTask({open_water(5, 5)}, config), std::invalid_argument);
  };
  SpillMapConfig c;
  c.n_agents = 0;
  refused(c);
  c = {};
  c.view_radius = 0;
  refused(c);
  c = {};
  c.coverage_goal = 0.0;
  refused(c);
  c = {};
  c.team_weight = 1.5;
  refused(c);
  c = {};
  c.step_cost = std::nan("");
  refused(c);
  c = {};
  c.max_contamination_value = 0;
  refused(c);
  c = {};
  c.dt = INFINITY;
  refused(c);
  EXPECT_THROW(SpillMapTask({}, SpillMapConfig{}), std::invalid_argument);
  EXPECT_THROW(SpillMapTask({Eigen::MatrixXi::Zero(4, 4)}, SpillMapConfig{}),
               std::invalid_argument);
  EXPECT_THROW(SpillMapTask({Eigen::MatrixXi(0, 3)}, SpillMapConfig{}), std::invalid_argument);
}
