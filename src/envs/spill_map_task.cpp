/*
 * Checks and prints the task's config and runs single episodes of the spill-mapping task. A reset
 * draws the episode from the engine, builds and warms up a simulator in local variables, and only
 * then replaces the old episode. A step moves the drones, advances the simulator, senses around
 * each drone, scores the result and writes the observations. Sensing updates the per-cell maps
 * sensed_, belief_ and believed_ and marks coarse blocks stale; prepare_coarse_maps() must then
 * refresh those blocks before write_observations() copies them.
 */
#include "envs/spill_map_task.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "numerics/random_draws.hpp"

namespace {

// Row and column offsets of actions 0..8: stay, N, NE, E, SE, S, SW, W, NW.
constexpr int action_moves[SpillMapTask::action_count][2] = {
    {0, 0}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}};

// The value is printed by std::to_string with six decimals, as in "step_cost must be a finite
// number >= 0, got -1.000000".
[[noreturn]] void out_of_range(const std::string& name, const std::string& range, double value) {
  throw std::invalid_argument(name + " must be " + range + ", got " + std::to_string(value));
}

// Row-major index into a grid of `cols` columns, used for the water mask and the w x w planes. The
// caller guarantees that row and col are in range.
std::size_t at(int row, int col, int cols) {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(cols) +
         static_cast<std::size_t>(col);
}

// Blocks of the coarse resampling along one axis of n cells cut into w blocks.
void coarse_blocks(int n, int w, std::vector<int>& lo, std::vector<int>& hi,
                   std::vector<int>& block_of) {
  // Block a covers the half-open range [lo, hi). With n = 10 and w = 4 the blocks are [0,2),
  // [2,5), [5,7) and [7,10).
  lo.resize(static_cast<std::size_t>(w));
  hi.resize(static_cast<std::size_t>(w));
  block_of.assign(static_cast<std::size_t>(n), -1);
  for (int a = 0; a < w; ++a) {
    // The product is taken in 64 bits so that it cannot overflow int before the division.
    const auto first = static_cast<int>(static_cast<std::int64_t>(a) * n / w);
    const auto next = static_cast<int>(static_cast<std::int64_t>(a + 1) * n / w);
    lo[static_cast<std::size_t>(a)] = first;
    // With fewer cells than blocks some ranges would be empty, so each gets at least one cell and
    // blocks may overlap: n = 3 and w = 5 give [0,1), [0,1), [1,2), [1,2), [2,3).
    hi[static_cast<std::size_t>(a)] = std::max(first + 1, next);
    for (int k = first; k < hi[static_cast<std::size_t>(a)]; ++k) {
      // Where blocks overlap the first one keeps the cell, so a position maps to exactly one
      // block. In the example with n = 3, cells 0, 1 and 2 map to blocks 0, 2 and 4.
      if (block_of[static_cast<std::size_t>(k)] < 0) block_of[static_cast<std::size_t>(k)] = a;
    }
  }
}

}  // namespace

// The config (spill_map_config.hpp).

namespace {

// A number as the range texts write it: the shortest digits that read back as the value.
std::string shortest(double value) {
  char buffer[64];
  // to_chars writes no terminating null, so the string is built from the end pointer.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return {buffer, end};
}

// A float as Python's repr writes it: the shortest digits that read back as the value, in
// positional notation (with ".0" when integral) for decimal exponents -4..15, else as
// d.ddde+XX.
std::string python_float(double value) {
  // These are handled first because their text has no exponent for the code below to parse.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const std::string scientific(buffer, end);
  // The exponent is read from the scientific form: 0.01 is "1e-02", so -2, and is rewritten as
  // "0.01", while 1e16 is "1e+16" and is returned as it stands.
  const int exponent = std::stoi(scientific.substr(scientific.find('e') + 1));
  if (exponent < -4 || exponent >= 16) return scientific;
  end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  std::string fixed(buffer, end);
  if (fixed.find('.') == std::string::npos) fixed += ".0";
  return fixed;
}

std::string python_value(int value) { return std::to_string(value); }
// Without this overload a bool field would convert to int and print as 1 or 0.
std::string python_value(bool value) { return value ? "True" : "False"; }
std::string python_value(double value) { return python_float(value); }

}  // namespace

bool ConfigRange::admits(double value) const {
  if (finite && !std::isfinite(value)) return false;
  // An infinite bound counts as no bound and is skipped, so an unrestricted range admits even NaN.
  // Against a real bound NaN fails, because the comparison is false.
  if (low > -std::numeric_limits<double>::infinity() && !(low_open ? value > low : value >= low)) {
    return false;
  }
  if (high < std::numeric_limits<double>::infinity() &&
      !(high_open ? value < high : value <= high)) {
    return false;
  }
  return true;
}

std::string ConfigRange::text() const {
  const bool has_low = low > -std::numeric_limits<double>::infinity();
  const bool has_high = high < std::numeric_limits<double>::infinity();
  // With two bounds the word "finite" is dropped, since they already exclude NaN and infinities. A
  // range above 0 up to 1 reads "in (0, 1]".
  if (has_low && has_high) {
    return std::string("in ") + (low_open ? "(" : "[") + shortest(low) + ", " + shortest(high) +
           (high_open ? ")" : "]");
  }
  const std::string number = finite ? "a finite number" : "";
  const std::string space = finite ? " " : "";
  if (has_low) return number + space + (low_open ? "> " : ">= ") + shortest(low);
  if (has_high) return number + space + (high_open ? "< " : "<= ") + shortest(high);
  return number;
}

void ConfigRange::check(const char* name, double value) const {
  if (!admits(value)) out_of_range(name, text(), value);
}

void SpillMapConfig::validate() const {
// The qualified name is the field's range and the bare name is the member's value. Fields are
// checked in list order, and the first failure throws.
#define KELVANE_CHECK(type, name, default_value, range, unit, doc) \
  spill_map_config_range::name.check(#name, static_cast<double>(name));
  KELVANE_SPILL_MAP_CONFIG_FIELDS(KELVANE_CHECK)
#undef KELVANE_CHECK
}

std::string describe(const SpillMapConfig& config) {
  std::string out = "SpillMapConfig(";
  // Empty for the first field and ", " from then on, so no separator leads or trails.
  const char* separator = "";
#define KELVANE_DESCRIBE(type, name, default_value, range, unit, doc) \
  out += separator;                                                   \
  out += #name "=";                                                   \
  out += python_value(config.name);                                   \
  separator = ", ";
  KELVANE_SPILL_MAP_CONFIG_FIELDS(KELVANE_DESCRIBE)
#undef KELVANE_DESCRIBE
  return out + ")";
}

std::vector<ConfigField> spill_map_config_fields() {
  // Reading the defaults from a real config gives each value its declared type, which selects the
  // matching alternative of the variant.
  const SpillMapConfig defaults;
  return {
#define KELVANE_LIST(type, name, default_value, range, unit, doc) \
  ConfigField{#name, #type, defaults.name, spill_map_config_range::name.text(), unit, doc},
      KELVANE_SPILL_MAP_CONFIG_FIELDS(KELVANE_LIST)
#undef KELVANE_LIST
  };
}

namespace {

// Returns its argument so that the check can sit inside an initialiser, ahead of the first use of
// the config.
const SpillMapConfig& validated(const SpillMapConfig& config) {
  config.validate();
  return config;
}

}  // namespace

SpillMapTask::SpillMapTask(std::vector<Eigen::MatrixXi> maps, SpillMapConfig config)
    : SpillMapTask(TaskMaps(std::move(maps), validated(config).source_edge_margin), config) {}

SpillMapTask::SpillMapTask(TaskMaps maps, SpillMapConfig config)
    : config_(validated(config)), maps_(std::move(maps)) {
  // Ready-made maps carry their own margin. Accepting a different one would let the config state a
  // source placement that the maps do not follow.
  if (maps_.source_edge_margin() != config_.source_edge_margin) {
    throw std::invalid_argument("the maps were built for source_edge_margin " +
                                std::to_string(maps_.source_edge_margin()) + ", the config has " +
                                std::to_string(config_.source_edge_margin));
  }
}

// The bounds are tested before the mask is read, so callers may ask about any cell. Off-map cells
// count as not water: moves there are refused and observations show them as land.
bool SpillMapTask::is_water(int row, int col) const {
  return row >= 0 && col >= 0 && row < rows_ && col < cols_ &&
         current_map().water[at(row, col, cols_)] != 0;
}

float SpillMapTask::concentration(int row, int col) const {
  // Particle counts saturate at the cap: with a cap of 5, 3 particles give 0.6 and 7 give 1. The
  // cell must be on the map, as nothing here checks it.
  const int count = simulator_->density(row, col);
  return std::min(1.0f,
                  static_cast<float>(count) / static_cast<float>(config_.max_contamination_value));
}

void SpillMapTask::reset(std::optional<std::uint32_t> seed, const SpillMapOptions& options,
                         float* observations, SpillMapStatus& status) {
  const int start_distance = options.start_distance.value_or(config_.start_distance);
  const int num_sources = options.num_sources.value_or(config_.num_sources);
  const double wind_strength = options.wind_strength.value_or(config_.wind_strength);
  // The options are checked after falling back to the config and before the engine is touched, so
  // a refused option does not shift later draws.
  spill_map_config_range::start_distance.check("start_distance", start_distance);
  spill_map_config_range::num_sources.check("num_sources", num_sources);
  spill_map_config_range::wind_strength.check("wind_strength", wind_strength);

  // From here the order of draws is part of what a seed means: map, simulator seed, sources, wind,
  // starts. Reordering or adding a draw changes the episode a seed produces. Without a seed the
  // engine continues where it was.
  if (seed) engine_.seed(*seed);
  // A single listed map consumes no draw.
  const int map_index = maps_.procedural() || maps_.count() > 1
                            ? uniform_int(engine_, 0, static_cast<int>(maps_.count() - 1))
                            : 0;
  // A level other than the one held is generated now and kept from the commit on.
  std::optional<TaskMap> fresh;
  // The level generated last is kept, so drawing its index again skips the generation.
  if (maps_.procedural() && generated_index_ != map_index) {
    fresh = maps_.generate(static_cast<std::uint32_t>(map_index));
  }
  const TaskMap& map = fresh                ? *fresh
                       : maps_.procedural() ? generated_
                                            : maps_.listed(static_cast<std::uint32_t>(map_index));
  const int sim_seed = uniform_int(engine_, 0, 0x7fffffff);
  // Sources are drawn with replacement, so two of them may share a cell.
  Eigen::MatrixXi sources(2, num_sources);
  for (int k = 0; k < num_sources; ++k) {
    const auto& cell = map.source_cells[static_cast<std::size_t>(
        uniform_int(engine_, 0, static_cast<int>(map.source_cells.size()) - 1))];
    sources(0, k) = cell[0];
    sources(1, k) = cell[1];
  }
  const double wind_factor = uniform_real(engine_, 0.0, wind_strength);
  std::vector<std::array<int, 2>> starts;
  std::vector<std::array<int, 2>> candidates;
  for (const auto& cell : map.water_cells) {
    // Chebyshev distance to source 0 only. With that source at (10, 10) and a limit of 8, cell
    // (18, 3) qualifies at max(8, 7) = 8 and (19, 10) does not.
    const int distance =
        std::max(std::abs(cell[0] - sources(0, 0)), std::abs(cell[1] - sources(1, 0)));
    if (distance <= start_distance) candidates.push_back(cell);
  }
  // Each drone draws from the full candidate list, so several may start on the same cell.
  for (int i = 0; i < config_.n_agents; ++i) {
    starts.push_back(candidates[static_cast<std::size_t>(
        uniform_int(engine_, 0, static_cast<int>(candidates.size()) - 1))]);
  }

  auto simulator = std::make_unique<SIMULATOR>(
      map.codes, SimulatorParameters{.dt = config_.dt,
                                     .kw = config_.kw * wind_factor,
                                     .kc = config_.kc,
                                     .gamma = config_.gamma,
                                     .flow = config_.flow,
                                     .number_of_sources = num_sources,
                                     .max_contamination_value = config_.max_contamination_value,
                                     .source_fuel = config_.source_fuel,
                                     .random_seed = sim_seed,
                                     .triangular = config_.triangular});
  simulator->reset(sim_seed, sources);
  // Warm-up runs before the commit and is not counted in episode_step_.
  for (int k = 0; k < config_.warmup_steps; ++k) simulator->step();

  // The commit starts here. If anything above throws, the previous episode's simulator, map and
  // positions are still in place, though the engine may have advanced.
  simulator_ = std::move(simulator);
  map_index_ = map_index;
  // The size is read while `map` is still valid, since the move below may empty the object it
  // refers to.
  rows_ = static_cast<int>(map.codes.rows());
  cols_ = static_cast<int>(map.codes.cols());
  if (fresh) {
    // `map` refers to *fresh: not used from here on.
    generated_ = std::move(*fresh);
    generated_index_ = map_index;
  }
  wind_factor_ = wind_factor;
  episode_step_ = 0;
  first_detection_step_ = -1;
  positions_ = std::move(starts);
  const std::size_t cells = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_);
  sensed_.assign(cells, 0);
  belief_.assign(cells, 0.0f);
  believed_.assign(cells, 0);
  newly_sensed_.assign(static_cast<std::size_t>(config_.n_agents), 0);
  own_shares_.assign(static_cast<std::size_t>(config_.n_agents), 0.0);
  team_share_ = 0.0;
  // With coverage_reward the first step's gain is measured from 0, so it includes what the sensing
  // of this reset already covered.
  previous_coverage_ = 0.0;
  refused_.assign(static_cast<std::size_t>(config_.n_agents), 0);
  coarse_blocks(rows_, window(), block_row_lo_, block_row_hi_, row_block_);
  coarse_blocks(cols_, window(), block_col_lo_, block_col_hi_, col_block_);
  coarse_belief_.assign(static_cast<std::size_t>(window() * window()), 0.0f);
  coarse_sensed_.assign(static_cast<std::size_t>(window() * window()), 0.0f);
  // Every block starts stale, so the first refresh computes them all.
  stale_blocks_.assign(static_cast<std::size_t>(window() * window()), 1);

  // Sensing comes first because the status and both coarse maps are computed from what it records.
  // A detection here is recorded as step 0.
  sense();
  status = this->status();
  prepare_coarse_maps();
  write_observations(observations);
}

void SpillMapTask::place_agent(int agent, int row, int col) {
  if (!started()) throw std::logic_error("place_agent before the first reset");
  if (agent < 0 || agent >= config_.n_agents) {
    throw std::invalid_argument("no agent " + std::to_string(agent));
  }
  if (!is_water(row, col)) {
    throw std::invalid_argument("cell " + std::to_string(row) + "," + std::to_string(col) +
                                " is not a water cell of the map");
  }
  // Only the position changes. Nothing is sensed until the next step, which first applies the
  // drone's action from this cell.
  positions_[static_cast<std::size_t>(agent)] = {row, col};
}

void SpillMapTask::step(const int* actions, float* observations, float* rewards,
                        SpillMapStatus& status) {
  if (!started()) throw std::logic_error("step before the first reset");
  // All actions are checked before any drone moves, so a throw leaves the episode unchanged.
  for (int i = 0; i < config_.n_agents; ++i) {
    if (actions[i] < 0 || actions[i] >= action_count) {
      throw std::invalid_argument("action of agent " + std::to_string(i) +
                                  " must be in 0..8, got " + std::to_string(actions[i]));
    }
  }
  for (int i = 0; i < config_.n_agents; ++i) {
    auto& position = positions_[static_cast<std::size_t>(i)];
    const int row = position[0] + action_moves[actions[i]][0];
    const int col = position[1] + action_moves[actions[i]][1];
    // Water is the only condition, so drones may share a cell. A refused drone stays where it is
    // and pays land_penalty below; staying put is not refused.
    const bool refused = !is_water(row, col);
    refused_[static_cast<std::size_t>(i)] = refused ? 1 : 0;
    if (!refused) position = {row, col};
  }
  simulator_->step();
  // Counted before sensing and tallying, because the first detection and the truncation test both
  // use the new step number.
  ++episode_step_;
  sense();

  int contaminated_cells = 0;
  status = tally(contaminated_cells);
  // At least 1, so that a map without contamination gives shares of 0 instead of a division by
  // zero.
  const double contaminated = std::max(1, contaminated_cells);
  double team = 0.0;
  for (int i = 0; i < config_.n_agents; ++i) {
    own_shares_[static_cast<std::size_t>(i)] =
        newly_sensed_[static_cast<std::size_t>(i)] / contaminated;
    team += own_shares_[static_cast<std::size_t>(i)];
  }
  team_share_ = team;
  // A lone drone gets weight 0, so its discovery is simply its own share.
  const double team_weight = config_.n_agents > 1 ? config_.team_weight : 0.0;
  // This can be negative: coverage drops when the spill spreads to cells not yet sensed.
  const double coverage_gain = status.coverage - previous_coverage_;
  previous_coverage_ = status.coverage;
  for (int i = 0; i < config_.n_agents; ++i) {
    const double own = own_shares_[static_cast<std::size_t>(i)];
    // Example with 40 contaminated cells and two drones that newly sensed 2 and 4 of them: the
    // shares are 0.05 and 0.1, the team 0.15. With weight 0.5 the first drone gets 0.075 + 0.025 =
    // 0.1, less the step cost of 0.01.
    const double discovery =
        config_.coverage_reward ? coverage_gain : team_weight * team + (1.0 - team_weight) * own;
    double reward = discovery - config_.step_cost;
    if (refused_[static_cast<std::size_t>(i)] != 0) reward -= config_.land_penalty;
    rewards[i] = static_cast<float>(reward);
  }
  prepare_coarse_maps();
  write_observations(observations);
}

void SpillMapTask::sense() {
  const int radius = config_.sensor_radius;
  const int w = window();
  for (int i = 0; i < config_.n_agents; ++i) {
    const auto [row, col] = positions_[static_cast<std::size_t>(i)];
    // The footprint is clipped to the map with inclusive bounds, as concentration() and cell()
    // need cells on the map.
    const int row_lo = std::max(0, row - radius);
    const int row_hi = std::min(rows_ - 1, row + radius);
    const int col_lo = std::max(0, col - radius);
    const int col_hi = std::min(cols_ - 1, col + radius);
    int newly = 0;
    bool detected = false;
    for (int c = col_lo; c <= col_hi; ++c) {
      for (int r = row_lo; r <= row_hi; ++r) {
        const std::size_t k = cell(r, c);
        const float value = concentration(r, c);
        // A cell counts once per episode, for the first drone in index order that senses it, and
        // only if it is contaminated at that moment. A cell first sensed while clean earns nothing
        // here later.
        if (sensed_[k] == 0) {
          sensed_[k] = 1;
          if (value > 0.0f) ++newly;
        }
        // Each reading replaces the previous one, so a belief returns to 0 when the cell is seen
        // clean again.
        belief_[k] = value;
        believed_[k] = value > 0.0f ? 1 : 0;
        detected = detected || value > 0.0f;
      }
    }
    newly_sensed_[static_cast<std::size_t>(i)] = newly;
    if (detected && first_detection_step_ < 0) first_detection_step_ = episode_step_;
    // The coarse blocks whose cells meet the footprint (blocks may overlap on a map smaller than
    // the window, so every block is tested rather than looked up).
    for (int a = 0; a < w; ++a) {
      const auto ua = static_cast<std::size_t>(a);
      // Block ends are exclusive and footprint ends inclusive, hence the different comparisons:
      // block rows [2,5) do not meet footprint rows 5 to 9.
      if (block_row_lo_[ua] > row_hi || block_row_hi_[ua] <= row_lo) continue;
      for (int b = 0; b < w; ++b) {
        const auto ub = static_cast<std::size_t>(b);
        if (block_col_lo_[ub] > col_hi || block_col_hi_[ub] <= col_lo) continue;
        stale_blocks_[at(a, b, w)] = 1;
      }
    }
  }
}

SpillMapStatus SpillMapTask::status() const {
  int contaminated = 0;
  return tally(contaminated);
}

// Hands back the raw count of contaminated cells as well, which step() needs as the divisor for
// the drones' shares.
SpillMapStatus SpillMapTask::tally(int& contaminated) const {
  // One pass over the map in memory order, branch-free so that it vectorises.
  const int* density = simulator_->density.data();
  const std::uint8_t* sensed = sensed_.data();
  const std::uint8_t* believed = believed_.data();
  const std::size_t cells = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_);
  int truth_count = 0;
  int covered = 0;
  int both = 0;
  int believed_count = 0;
  // One index k must name the same cell in the density matrix's storage, sensed_ and believed_.
  // The bitwise ands also rely on both flag arrays holding only 0 or 1.
  for (std::size_t k = 0; k < cells; ++k) {
    const int truth = density[k] > 0 ? 1 : 0;
    truth_count += truth;
    // Counts cells contaminated now and sensed at any time this episode, even if they were clean
    // when sensed.
    covered += truth & sensed[k];
    both += truth & believed[k];
    believed_count += believed[k];
  }
  contaminated = truth_count;
  // The union, with the overlap counted once: 10 contaminated, 6 believed and 4 in both give 12,
  // so an IoU of 4 / 12.
  const int either = truth_count + believed_count - both;
  SpillMapStatus result;
  result.coverage = static_cast<double>(covered) / std::max(1, contaminated);
  result.iou = static_cast<double>(both) / std::max(1, either);
  result.terminated = contaminated > 0 && result.coverage >= config_.coverage_goal;
  result.truncated = episode_step_ >= config_.max_episode_steps;
  result.episode_step = episode_step_;
  return result;
}

void SpillMapTask::prepare_coarse_maps() {
  const int w = window();
  for (int a = 0; a < w; ++a) {
    for (int b = 0; b < w; ++b) {
      // A block is recomputed only if a footprint touched it since the last refresh or a reset
      // marked it. Code that changes belief_ or sensed_ elsewhere must mark its blocks too.
      if (stale_blocks_[at(a, b, w)] == 0) continue;
      stale_blocks_[at(a, b, w)] = 0;
      float most = 0.0f;
      int sensed = 0;
      const auto ua = static_cast<std::size_t>(a);
      const auto ub = static_cast<std::size_t>(b);
      for (int c = block_col_lo_[ub]; c < block_col_hi_[ub]; ++c) {
        for (int r = block_row_lo_[ua]; r < block_row_hi_[ua]; ++r) {
          const std::size_t k = cell(r, c);
          // Belief takes the block's maximum, so a single contaminated cell is not averaged away.
          // The sensed value is a share: 3 of 6 cells give 0.5.
          most = std::max(most, belief_[k]);
          sensed += sensed_[k];
        }
      }
      const int area =
          (block_row_hi_[ua] - block_row_lo_[ua]) * (block_col_hi_[ub] - block_col_lo_[ub]);
      coarse_belief_[at(a, b, w)] = most;
      coarse_sensed_[at(a, b, w)] = static_cast<float>(sensed) / static_cast<float>(area);
    }
  }
}

// Each drone gets consecutive w x w planes: land, current reading, coarse belief, coarse sensed
// share, own block, two wind planes, then the optional ones. Offsets here must agree with
// channels() and observation_size().
void SpillMapTask::write_observations(float* observations) const {
  const int w = window();
  const int view = config_.view_radius;
  const int radius = config_.sensor_radius;
  const std::size_t plane = static_cast<std::size_t>(w) * static_cast<std::size_t>(w);
  const auto wind_channel = [&](int component) {
    // Wind is clamped to [-1, 1] and shifted into [0, 1], the range observation_byte() expects: no
    // wind gives 0.5 and 0.2 gives 0.6.
    const double value = std::clamp(wind_factor_ * simulator_->wind_speed(component, 0), -1.0, 1.0);
    return static_cast<float>((value + 1.0) / 2.0);
  };
  const float wind_row = wind_channel(0);
  const float wind_col = wind_channel(1);
  for (int i = 0; i < config_.n_agents; ++i) {
    float* out = observations + static_cast<std::size_t>(i) * observation_size();
    float* land = out;
    float* sensed_now = out + plane;
    float* own = out + 4 * plane;
    const auto [row, col] = positions_[static_cast<std::size_t>(i)];
    for (int a = 0; a < w; ++a) {
      for (int b = 0; b < w; ++b) {
        // The drone sits at the centre, a = b = view. With a view radius of 7 and the drone on row
        // 20, the window spans rows 13 to 27.
        const int r = row - view + a;
        const int c = col - view + b;
        const std::size_t k = at(a, b, w);
        land[k] = is_water(r, c) ? 0.0f : 1.0f;
        // The map bounds are part of this test because concentration() reads the density without
        // checking them.
        const bool in_footprint = r >= 0 && c >= 0 && r < rows_ && c < cols_ &&
                                  std::abs(r - row) <= radius && std::abs(c - col) <= radius;
        sensed_now[k] = in_footprint ? concentration(r, c) : 0.0f;
      }
    }
    // The coarse planes cover the whole map and are the same for every drone; only the own-block
    // plane after them shows where this one is.
    std::copy(coarse_belief_.begin(), coarse_belief_.end(), out + 2 * plane);
    std::copy(coarse_sensed_.begin(), coarse_sensed_.end(), out + 3 * plane);
    std::fill(own, own + plane, 0.0f);
    own[at(row_block_[static_cast<std::size_t>(row)], col_block_[static_cast<std::size_t>(col)],
           w)] = 1.0f;
    std::fill(out + 5 * plane, out + 6 * plane, wind_row);
    std::fill(out + 6 * plane, out + 7 * plane, wind_col);
    if (config_.n_agents > 1) {
      float* others = out + 7 * plane;
      std::fill(others, others + plane, 0.0f);
      for (int j = 0; j < config_.n_agents; ++j) {
        if (j == i) continue;
        // Inverse of the window mapping above. Drones outside the window are left out, and several
        // on one cell leave a single mark.
        const int a = positions_[static_cast<std::size_t>(j)][0] - row + view;
        const int b = positions_[static_cast<std::size_t>(j)][1] - col + view;
        if (a >= 0 && b >= 0 && a < w && b < w) others[at(a, b, w)] = 1.0f;
      }
    }
    if (config_.sensed_channel) {
      // Addressed as the last plane because its index depends on whether the plane of other drones
      // exists.
      float* sensed_so_far = out + static_cast<std::size_t>(channels() - 1) * plane;
      for (int a = 0; a < w; ++a) {
        for (int b = 0; b < w; ++b) {
          const int r = row - view + a;
          const int c = col - view + b;
          const bool on_map = r >= 0 && c >= 0 && r < rows_ && c < cols_;
          sensed_so_far[at(a, b, w)] = on_map && sensed_[cell(r, c)] != 0 ? 1.0f : 0.0f;
        }
      }
    }
  }
}
