#pragma once

// Helpers shared by the spill-map task's test suites: a still world (no drift, no dispersion,
// no emission) where the tests place particles and drones by hand, and a driver owning the
// buffers the task writes into.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "envs/spill_map_task.hpp"

namespace spill_support {

// Particles of the still world never move: no current, no wind, no dispersion, no emission.
inline SpillMapConfig still_config() {
  SpillMapConfig config;
  config.kw = 0.0;
  config.kc = 0.0;
  config.gamma = 0.0;
  config.flow = 0.0;
  config.source_fuel = 0;
  config.warmup_steps = 0;
  config.max_contamination_value = 4;
  config.source_edge_margin = 0;
  return config;
}

// An all-water map of the given size.
inline Eigen::MatrixXi open_water(int rows, int cols) { return Eigen::MatrixXi::Ones(rows, cols); }

// Episodes that end within a few steps, by the coverage goal or the step limit: for the tests
// that cross many episode ends (batches, asynchronous stepping).
inline SpillMapConfig quick_config() {
  SpillMapConfig config;
  config.view_radius = 3;
  config.warmup_steps = 3;
  config.max_episode_steps = 6;
  config.coverage_goal = 0.5;
  config.source_fuel = 300;
  return config;
}

// Two small maps for quick_config: one with a corner of land, one of open water.
inline std::vector<Eigen::MatrixXi> quick_maps() {
  Eigen::MatrixXi coast = open_water(20, 24);
  coast.block(0, 0, 6, 9).setZero();
  return {coast, open_water(16, 16)};
}

// Replaces the simulator's particles: `cells` lists (row, column, count).
inline void place_particles(SIMULATOR& sim, const std::vector<std::array<int, 3>>& cells) {
  int total = 0;
  for (const auto& cell : cells) total += cell[2];
  auto positions = SharedMatrix<double>(2, total);
  auto counts = SharedMatrix<int>::zero(sim.map->number_of_rows, sim.map->number_of_columns);
  Eigen::Index k = 0;
  for (const auto& [r, c, n] : cells) {
    for (int j = 0; j < n; ++j, ++k) {
      positions(0, k) = r + 0.5;
      positions(1, k) = c + 0.5;
    }
    counts(r, c) += n;
  }
  sim.contamination_position = std::move(positions);
  sim.density = std::move(counts);
}

// A task with the buffers of one reset or step.
struct Driver {
  SpillMapTask task;
  std::vector<float> observations;
  std::vector<float> rewards;
  SpillMapStatus status;

  Driver(std::vector<Eigen::MatrixXi> maps, const SpillMapConfig& config)
      : task(std::move(maps), config),
        observations(static_cast<std::size_t>(config.n_agents) * task.observation_size()),
        rewards(static_cast<std::size_t>(config.n_agents)) {}

  void reset(std::optional<std::uint32_t> seed, const SpillMapOptions& options = {}) {
    task.reset(seed, options, observations.data(), status);
  }
  void step(const std::vector<int>& actions) {
    task.step(actions.data(), observations.data(), rewards.data(), status);
  }
  // Value of channel `channel`, window cell (a, b), of agent `agent`'s observation.
  float at(int agent, int channel, int a, int b) const {
    const auto w = static_cast<std::size_t>(task.window());
    return observations[static_cast<std::size_t>(agent) * task.observation_size() +
                        static_cast<std::size_t>(channel) * w * w +
                        static_cast<std::size_t>(a) * w + static_cast<std::size_t>(b)];
  }
};

}  // namespace spill_support

namespace spill_support {

// An 11 x 11 lake whose only source candidate is its centre (5, 5), with start distance 0: the
// drones start on the centre, and a reset senses the footprint around it.
inline SpillMapConfig centred_config(int n_agents, int sensor_radius) {
  SpillMapConfig config = still_config();
  config.n_agents = n_agents;
  config.sensor_radius = sensor_radius;
  config.source_edge_margin = 5;
  config.start_distance = 0;
  return config;
}

}  // namespace spill_support
