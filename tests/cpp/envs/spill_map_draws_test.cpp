// The episode draws of the spill-map task: their documented order on the episode engine, and
// the reproducibility that follows from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "numerics/random_draws.hpp"
#include "spill_map_support.hpp"

using spill_support::Driver;

namespace {

// A map with a land block and a ragged coast, so that the source and start draws depend on the
// list of water cells and not only on the map's size.
Eigen::MatrixXi coast(int rows, int cols, int shift) {
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < (r + shift) % 5; ++c) codes(r, c) = 0;
  }
  codes.block(rows / 3, cols / 3, 4, 5).setZero();
  return codes;
}

struct Episode {
  std::vector<float> observations;
  std::vector<float> rewards;
  std::vector<double> coverage;
};

// Plays `steps` steps of a fixed action pattern after reset(seed).
Episode play(Driver& driver, std::optional<std::uint32_t> seed, int steps) {
  Episode episode;
  driver.reset(seed);
  episode.observations = driver.observations;
  const int n = driver.task.n_agents();
  for (int t = 0; t < steps; ++t) {
    std::vector<int> actions;
    for (int i = 0; i < n; ++i) actions.push_back((t / 3 + 2 * i) % SpillMapTask::action_count);
    driver.step(actions);
    episode.observations.insert(episode.observations.end(), driver.observations.begin(),
                                driver.observations.end());
    episode.rewards.insert(episode.rewards.end(), driver.rewards.begin(), driver.rewards.end());
    episode.coverage.push_back(driver.status.coverage);
  }
  return episode;
}

}  // namespace

// The reset's choices equal the documented draws replayed on an engine of our own.
TEST(SpillMapDraws, ResetDrawsInTheDocumentedOrder) {
  const std::vector<Eigen::MatrixXi> maps = {coast(20, 24, 0), coast(26, 22, 2), coast(18, 18, 4)};
  struct Case {
    int n_agents;
    int num_sources;
    int start_distance;
    double wind_strength;
    std::uint32_t seed;
  };
  const Case cases[] = {{1, 1, 3, 1.0, 7}, {3, 2, 0, 0.5, 123456}, {2, 4, 6, 2.0, 4000000000u}};
  for (const auto& the : cases) {
    SCOPED_TRACE(the.seed);
    SpillMapConfig config;
    config.n_agents = the.n_agents;
    config.num_sources = the.num_sources;
    config.start_distance = the.start_distance;
    config.wind_strength = the.wind_strength;
    config.warmup_steps = 2;
    Driver driver(maps, config);
    driver.reset(the.seed);

    MT19937 engine(the.seed);
    const int map_index = uniform_int(engine, 0, 2);
    const Eigen::MatrixXi& codes = maps[static_cast<std::size_t>(map_index)];
    const int sim_seed = uniform_int(engine, 0, 0x7fffffff);
    std::vector<std::array<int, 2>> water;
    std::vector<std::array<int, 2>> inner;
    for (int r = 0; r < codes.rows(); ++r) {
      for (int c = 0; c < codes.cols(); ++c) {
        if (codes(r, c) != 1) continue;
        water.push_back({r, c});
        const int m = config.source_edge_margin;
        if (r >= m && c >= m && r < codes.rows() - m && c < codes.cols() - m) {
          inner.push_back({r, c});
        }
      }
    }
    Eigen::MatrixXi sources(2, the.num_sources);
    for (int k = 0; k < the.num_sources; ++k) {
      const auto cell = inner[static_cast<std::size_t>(
          uniform_int(engine, 0, static_cast<int>(inner.size()) - 1))];
      sources(0, k) = cell[0];
      sources(1, k) = cell[1];
    }
    const double factor = uniform_real(engine, 0.0, the.wind_strength);
    std::vector<std::array<int, 2>> near;
    for (const auto& cell : water) {
      if (std::max(std::abs(cell[0] - sources(0, 0)), std::abs(cell[1] - sources(1, 0))) <=
          the.start_distance) {
        near.push_back(cell);
      }
    }
    std::vector<std::array<int, 2>> starts;
    for (int i = 0; i < the.n_agents; ++i) {
      starts.push_back(near[static_cast<std::size_t>(
          uniform_int(engine, 0, static_cast<int>(near.size()) - 1))]);
    }

    EXPECT_EQ(driver.task.map_index(), map_index);
    EXPECT_EQ(driver.task.simulator().random_seed, sim_seed);
    EXPECT_TRUE(driver.task.simulator().source_points.view() == sources);
    EXPECT_EQ(driver.task.wind_factor(), factor);
    EXPECT_DOUBLE_EQ(driver.task.simulator().kw, config.kw * factor);
    EXPECT_EQ(driver.task.positions(), starts);
    EXPECT_EQ(driver.task.simulator().step_count, config.warmup_steps);

    // The simulator itself: built with that seed, reset with those sources, warmed up.
    SIMULATOR expected(codes, {.dt = config.dt,
                               .kw = config.kw * factor,
                               .kc = config.kc,
                               .gamma = config.gamma,
                               .flow = config.flow,
                               .number_of_sources = the.num_sources,
                               .max_contamination_value = config.max_contamination_value,
                               .source_fuel = config.source_fuel,
                               .random_seed = sim_seed,
                               .triangular = config.triangular});
    expected.reset(sim_seed, sources);
    for (int k = 0; k < config.warmup_steps; ++k) expected.step();
    EXPECT_TRUE(driver.task.simulator().contamination_position.view() ==
                expected.contamination_position.view());
  }
}

// Options replace the config's values for one reset only.
TEST(SpillMapDraws, OptionsApplyToOneEpisode) {
  SpillMapConfig config;
  config.num_sources = 1;
  Driver driver({coast(30, 30, 1)}, config);
  SpillMapOptions options;
  options.num_sources = 3;
  options.wind_strength = 0.0;
  options.start_distance = 0;
  driver.reset(11, options);
  EXPECT_EQ(driver.task.simulator().source_points.cols(), 3);
  EXPECT_EQ(driver.task.wind_factor(), 0.0);
  const auto& sim = driver.task.simulator();
  EXPECT_EQ(driver.task.positions()[0][0], sim.source_points(0, 0));
  EXPECT_EQ(driver.task.positions()[0][1], sim.source_points(1, 0));
  driver.reset(11);
  EXPECT_EQ(driver.task.simulator().source_points.cols(), 1);
  EXPECT_GT(driver.task.wind_factor(), 0.0);
}

TEST(SpillMapDraws, BadOptionsAreRefusedBeforeAnyDraw) {
  Driver driver({coast(20, 20, 0)}, SpillMapConfig{});
  driver.reset(5);
  SpillMapOptions bad_sources;
  bad_sources.num_sources = 0;
  SpillMapOptions bad_distance;
  bad_distance.start_distance = -1;
  SpillMapOptions bad_wind;
  bad_wind.wind_strength = -0.5;
  for (const auto& options : {bad_sources, bad_distance, bad_wind}) {
    EXPECT_THROW(driver.reset(std::nullopt, options), std::invalid_argument);
  }
  // The engine did not move: continuing now equals continuing right after reset(5).
  Driver fresh({coast(20, 20, 0)}, SpillMapConfig{});
  fresh.reset(5);
  fresh.reset(std::nullopt);
  driver.reset(std::nullopt);
  EXPECT_EQ(driver.observations, fresh.observations);
}

// One seed, one episode: observations, rewards and coverage agree value for value over a long
// run; another seed gives another episode; a reset without a seed continues the engine.
TEST(SpillMapDraws, SameSeedSameEpisodeOtherSeedOtherEpisode) {
  for (const int n_agents : {1, 3}) {
    SCOPED_TRACE(n_agents);
    SpillMapConfig config;
    config.n_agents = n_agents;
    Driver a({coast(32, 32, 0), coast(28, 36, 3)}, config);
    Driver b({coast(32, 32, 0), coast(28, 36, 3)}, config);
    const Episode first = play(a, 42, 60);
    const Episode again = play(b, 42, 60);
    EXPECT_EQ(first.observations, again.observations);
    EXPECT_EQ(first.rewards, again.rewards);
    EXPECT_EQ(first.coverage, again.coverage);

    const Episode other = play(b, 43, 60);
    EXPECT_NE(first.observations, other.observations);

    // a continues its engine after seed 42; b does the same after reseeding with 42.
    const Episode continued = play(a, std::nullopt, 20);
    play(b, 42, 0);
    const Episode replayed = play(b, std::nullopt, 20);
    EXPECT_EQ(continued.observations, replayed.observations);
    EXPECT_NE(continued.observations, play(b, 42, 20).observations);
  }
}
