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

// With sensed_channel, the last channel is 1 exactly on the window's map cells sensed this
// episode (the start footprint, then every footprint a move covers), 0 elsewhere and off the map;
// the other channels are those of the task without it.
TEST(SpillMapObservation, SensedChannel) {
  for (const int n_agents : {1, 2}) {
    SCOPED_TRACE(n_agents);
    SpillMapConfig config = centred_config(n_agents, 1);
    config.view_radius = 3;
    SpillMapConfig with = config;
    with.sensed_channel = true;
    Driver plain({open_water(11, 11)}, config);
    Driver driver({open_water(11, 11)}, with);
    ASSERT_EQ(driver.task.channels(), plain.task.channels() + 1);
    const int last = driver.task.channels() - 1;
    const auto check = [&](int row, int col) {
      for (int a = 0; a < 7; ++a) {
        for (int b = 0; b < 7; ++b) {
          const int r = row - 3 + a;
          const int c = col - 3 + b;
          const bool on_map = r >= 0 && c >= 0 && r < 11 && c < 11;
          EXPECT_EQ(driver.at(0, last, a, b), on_map && driver.task.sensed(r, c) ? 1.0f : 0.0f)
              << a << "," << b;
        }
      }
    };
    driver.reset(3);
    plain.reset(3);
    // The start footprint, rows and columns 4..6, around the centre of the window.
    float total = 0.0f;
    for (int a = 0; a < 7; ++a) {
      for (int b = 0; b < 7; ++b) {
        const bool footprint = a >= 2 && a <= 4 && b >= 2 && b <= 4;
        EXPECT_EQ(driver.at(0, last, a, b), footprint ? 1.0f : 0.0f) << a << "," << b;
        total += driver.at(0, last, a, b);
      }
    }
    EXPECT_EQ(total, 9.0f);
    // Drone 0 moves E, E, SE, then to the corner: the footprints behind it stay 1 at their
    // offsets from its new cell, and the window's part beyond the map is 0.
    const std::vector<int> moves = {3, 3, 4};
    int row = 5;
    int col = 5;
    for (const int move : moves) {
      std::vector<int> actions(static_cast<std::size_t>(n_agents), 0);
      actions[0] = move;
      driver.step(actions);
      plain.step(actions);
      col += 1;
      row += move == 4 ? 1 : 0;
      check(row, col);
    }
    // The drone is on (6, 8): (5, 5) of the start footprint is window (2, 0).
    EXPECT_EQ(driver.at(0, last, 2, 0), 1.0f);
    // Column 10, right of the last footprint (columns 7..9), was never sensed: window column 5.
    EXPECT_EQ(driver.at(0, last, 3, 5), 0.0f);
    driver.task.place_agent(0, 10, 10);
    std::vector<int> stay(static_cast<std::size_t>(n_agents), 0);
    driver.step(stay);
    plain.task.place_agent(0, 10, 10);
    plain.step(stay);
    check(10, 10);
    // Every other channel is the plain task's.
    const auto plane = static_cast<std::size_t>(49);
    for (int i = 0; i < n_agents; ++i) {
      for (std::size_t k = 0; k < plain.task.observation_size(); ++k) {
        ASSERT_EQ(
            driver.observations[static_cast<std::size_t>(i) * driver.task.observation_size() + k],
            plain.observations[static_cast<std::size_t>(i) * plain.task.observation_size() + k])
            << i << " " << k / plane;
      }
    }
  }
}
