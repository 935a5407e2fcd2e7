#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "envs/spill_map_config.hpp"
#include "envs/task_maps.hpp"
#include "numerics/mt19937.hpp"
#include "simulator/simulator.hpp"

// The spill-mapping task: drones fly over a map while a spill spreads with the simulator, and
// are rewarded for sensing contaminated cells they have not sensed before. One task is one
// environment instance of any number of drones (agents); the single-agent Gymnasium env, the
// multi-agent env and the batched vector env all run this class. It holds no Python object and
// no state shared with other tasks, and writes its results into buffers the caller gives.
//
// Episode draws. The task owns an episode engine (MT19937). `reset` with a seed reseeds it,
// `reset` without one continues it (a task that was never seeded starts from MT19937's default
// seed 5489). Each reset draws, in this order, through uniform_int / uniform_real
// (numerics/random_draws.hpp):
//   1. the map: uniform_int(0, maps - 1), only when the task has more than one map; with
//      procedural levels the level k: uniform_int(0, levels - 1), always, and the episode's map
//      is level k's generated map (TaskMaps);
//   2. the simulator seed: uniform_int(0, 2^31 - 1);
//   3. the source cells, one uniform_int over the source candidates per source: the water cells
//      at least `source_edge_margin` cells away from every map border (all water cells when
//      the map has none such);
//   4. the wind factor: uniform_real(0, wind_strength); the episode's simulator runs with
//      kw * factor;
//   5. per drone, in index order, its start cell: uniform_int over the water cells whose
//      Chebyshev distance from source 0 is at most `start_distance` (source 0 itself is always
//      one of them).
// Then a fresh simulator is built on the map (seed = the simulator seed), reset with those
// sources, and stepped `warmup_steps` times so that a spill exists; the drones then sense their
// start footprints (no reward for that).
//
// Actions, one per drone: 0 stay, 1..8 move one cell N, NE, E, SE, S, SW, W, NW (N is row - 1,
// E is column + 1). A move off the map or onto a cell whose code is not 1 (water) is refused:
// the drone stays and pays `land_penalty`. Drones may share a cell.
//
// A step moves the drones (in index order), steps the simulator once, then senses: every map
// cell within Chebyshev distance `sensor_radius` of a drone becomes `sensed` (ever sensed), and
// its `belief` becomes its normalised concentration min(1, count / cap) as seen now. The true
// contaminated set is the set of cells holding at least one particle now.
//
// Rewards: stated once, in REWARD of python/kelvane_lab/envs/config_reference.py (docs/envs.md's
// Rewards section is written from it). `step` computes them from the newly sensed contaminated
// cells of each drone; own_shares() and team_share() give the shares of the last step. With
// `coverage_reward` the discovery part is instead the change of coverage since the previous
// step (0 before the first step, so that an episode's discovery rewards sum to its final
// coverage), the same for every drone.
//
// Episode ends. coverage = |sensed and contaminated| / max(1, |contaminated|); iou =
// |belief > 0 and contaminated| / max(1, |belief > 0 or contaminated|). Terminated when at least
// one cell is contaminated and coverage >= coverage_goal; truncated when the episode's step
// count reaches max_episode_steps. Stepping on after the end is allowed (the flags stay set).
//
// Observation of drone i: float32 in [0, 1], channels first, C x W x W with W = 2 view_radius + 1
// and C = 7, or 8 with several drones. Window cell (a, b) of the egocentric channels shows map
// cell (row - view_radius + a, column - view_radius + b) around the drone.
//   0 land: 1 for a cell whose code is not 1 or that lies outside the map, else 0 (egocentric);
//   1 sensed concentration: min(1, count / cap) now within the sensor footprint, 0 elsewhere
//     (egocentric);
//   2 coarse belief: the whole map cut into W x W blocks, the maximum of `belief` per block;
//   3 coarse sensed mask: the mean of `sensed` per block;
//   4 the drone's own block on the coarse map (one-hot);
//   5, 6 the wind's row and column components times the wind factor, clipped to [-1, 1] and
//     mapped to [0, 1] as (w + 1) / 2, the same value in every cell;
//   7 (several drones only) 1 where another drone is in the window (egocentric);
//   last, with `sensed_channel` only: 1 where the window's cell is a map cell sensed this
//     episode (`sensed`), else 0 (egocentric).
// Coarse block a along an axis of n cells covers cells [floor(a n / W), max(floor(a n / W) + 1,
// floor((a + 1) n / W))): on a map smaller than the window a cell can feed several blocks.

// Per-reset choices that override the config for one episode (std::nullopt: the config's).
struct SpillMapOptions {
  std::optional<int> start_distance;
  std::optional<int> num_sources;
  std::optional<double> wind_strength;
};

// Episode-level results of a reset or a step.
struct SpillMapStatus {
  bool terminated = false;
  bool truncated = false;
  double coverage = 0.0;
  double iou = 0.0;
  int episode_step = 0;
};

class SpillMapTask {
 public:
  static constexpr int action_count = 9;
  static constexpr int base_channels = 7;

  // The maps are R x C matrices of cell codes (1 = water). Throws std::invalid_argument for an
  // empty list, a map without rows, columns or water, or an invalid config.
  SpillMapTask(std::vector<Eigen::MatrixXi> maps, SpillMapConfig config);
  // The maps of `maps` (a list or procedural levels), which must have been built with the
  // config's source_edge_margin. Throws std::invalid_argument for an invalid config or margin.
  SpillMapTask(TaskMaps maps, SpillMapConfig config);

  // Starts an episode (see the draw order above), writes every drone's observation into
  // `observations` (n_agents * observation_size() floats) and the status into `status`.
  // Throws std::invalid_argument for an option out of range, before drawing anything.
  void reset(std::optional<std::uint32_t> seed, const SpillMapOptions& options, float* observations,
             SpillMapStatus& status);

  // One step: `actions` holds n_agents actions in 0..8. Writes the observations, the n_agents
  // rewards and the status. Throws std::logic_error before the first reset and
  // std::invalid_argument for an action out of range, in both cases changing nothing.
  void step(const int* actions, float* observations, float* rewards, SpillMapStatus& status);

  // Puts drone `agent` on water cell (row, col) without sensing (for building scenarios).
  // Throws std::invalid_argument for another cell or agent, std::logic_error before a reset.
  void place_agent(int agent, int row, int col);

  const SpillMapConfig& config() const { return config_; }
  int n_agents() const { return config_.n_agents; }
  int channels() const {
    return base_channels + (config_.n_agents > 1 ? 1 : 0) + (config_.sensed_channel ? 1 : 0);
  }
  int window() const { return 2 * config_.view_radius + 1; }
  std::size_t observation_size() const {
    const auto w = static_cast<std::size_t>(window());
    return static_cast<std::size_t>(channels()) * w * w;
  }
  // Maps in the list, or procedural levels.
  std::int64_t map_count() const { return maps_.count(); }
  const TaskMaps& maps() const { return maps_; }

  // Valid after the first reset.
  bool started() const { return simulator_ != nullptr; }
  int map_index() const { return map_index_; }
  // The episode's level seed with procedural levels (first + map_index), else map_index.
  std::uint32_t level() const {
    return maps_.levels() ? maps_.levels()->first + static_cast<std::uint32_t>(map_index_)
                          : static_cast<std::uint32_t>(map_index_);
  }
  // The episode's map.
  const Eigen::MatrixXi& map_codes() const { return current_map().codes; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  double wind_factor() const { return wind_factor_; }
  int episode_step() const { return episode_step_; }
  // The episode step at which a drone's sensor first saw contamination (0: at the reset), or -1
  // while none has.
  int first_detection_step() const { return first_detection_step_; }
  // Drone k at (positions()[k][0], positions()[k][1]) = (row, column).
  const std::vector<std::array<int, 2>>& positions() const { return positions_; }
  // Whether cell (r, c) has been sensed this episode, and its belief (the concentration seen
  // when last sensed, 0 before).
  bool sensed(int row, int col) const { return sensed_[cell(row, col)] != 0; }
  float belief(int row, int col) const { return belief_[cell(row, col)]; }
  // The episode's simulator (tests build situations through its public members).
  SIMULATOR& simulator() { return *simulator_; }
  const SIMULATOR& simulator() const { return *simulator_; }
  // The reward shares of the last step: own_i per drone and team (their sum); 0 after a reset.
  const std::vector<double>& own_shares() const { return own_shares_; }
  double team_share() const { return team_share_; }
  // The status the last reset or step reported, recomputed from the current state.
  SpillMapStatus status() const;
  // min(1, count / cap) of cell (r, c) now.
  float concentration(int row, int col) const;

 private:
  const TaskMap& current_map() const {
    return maps_.procedural() ? generated_ : maps_.listed(static_cast<std::uint32_t>(map_index_));
  }
  bool is_water(int row, int col) const;
  // Index of cell (r, c) in the task's per-cell arrays, column-major like the simulator's
  // `density`, so that a pass over the map reads all of them in memory order.
  std::size_t cell(int row, int col) const {
    return static_cast<std::size_t>(row) +
           static_cast<std::size_t>(col) * static_cast<std::size_t>(rows_);
  }
  // Senses every drone's footprint in index order; counts the newly sensed contaminated cells
  // per drone into newly_sensed_ and marks the coarse blocks the footprints touch as stale.
  void sense();
  // The status, and the number of contaminated cells, from one pass over the map.
  SpillMapStatus tally(int& contaminated) const;
  // Recomputes the stale coarse blocks (all of them after a reset): belief and sensed change
  // only inside the footprints, so the other blocks keep their values.
  void prepare_coarse_maps();
  void write_observations(float* observations) const;

  SpillMapConfig config_;
  TaskMaps maps_;
  // The map of the current level, with procedural levels (generated_index_ tells which).
  TaskMap generated_;
  std::optional<int> generated_index_;
  MT19937 engine_;

  std::unique_ptr<SIMULATOR> simulator_;
  int map_index_ = 0;
  int rows_ = 0;
  int cols_ = 0;
  double wind_factor_ = 0.0;
  int episode_step_ = 0;
  int first_detection_step_ = -1;
  std::vector<std::array<int, 2>> positions_;
  std::vector<std::uint8_t> sensed_;
  std::vector<float> belief_;
  std::vector<std::uint8_t> believed_;  // belief_ > 0, kept beside it for the tally
  // Scratch, sized at reset: no allocation while stepping.
  std::vector<int> newly_sensed_;
  std::vector<std::uint8_t> refused_;
  std::vector<double> own_shares_;
  double team_share_ = 0.0;
  // The coverage after the previous step (0 after a reset), for `coverage_reward`.
  double previous_coverage_ = 0.0;
  std::vector<int> block_row_lo_, block_row_hi_, block_col_lo_, block_col_hi_;
  std::vector<int> row_block_, col_block_;
  std::vector<float> coarse_belief_;
  std::vector<float> coarse_sensed_;
  std::vector<std::uint8_t> stale_blocks_;  // W x W, row-major like the coarse maps
};
