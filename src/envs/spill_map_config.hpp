#pragma once

#include <limits>
#include <string>
#include <variant>
#include <vector>

// The spill-mapping task's config (SpillMapConfig), declared once: the field list below gives
// the struct's members and defaults, their validation and its messages, the Python bindings
// (kelvane_lab._native.SpillMapConfig) and the field listing `spill_map_config_fields`, from
// which kelvane_lab.envs.config_reference writes the config's table in docs/envs.md and the
// SpillMapConfig part of kelvane_lab/_native.pyi (a test checks that both are current).

// The values a config field admits. Every range is one of the shapes the factories in
// `config_range` build; `text` is how the messages and the docs state it.
struct ConfigRange {
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();
  bool low_open = false;
  bool high_open = false;
  bool finite = false;  // NaN and infinities refused

  bool admits(double value) const;
  // ">= 1", "a finite number >= 0", "in (0, 1]", "a finite number", or "" when every value is
  // admitted.
  std::string text() const;
  // Throws std::invalid_argument("<name> must be <text>, got <value>") for a value outside.
  void check(const char* name, double value) const;
};

namespace config_range {
constexpr ConfigRange any() { return {}; }
constexpr ConfigRange at_least(double low) { return {.low = low}; }
constexpr ConfigRange finite() { return {.finite = true}; }
constexpr ConfigRange finite_at_least(double low) { return {.low = low, .finite = true}; }
// (low, high]
constexpr ConfigRange above_up_to(double low, double high) {
  return {.low = low, .high = high, .low_open = true};
}
// [low, high]
constexpr ConfigRange between(double low, double high) { return {.low = low, .high = high}; }
}  // namespace config_range

// Every constant of the task, in the order `validate` checks them:
//   X(type, name, default, range, unit, doc)
// type is int, double or bool; unit is "" for a number without one; doc is one phrase.
#define KELVANE_SPILL_MAP_CONFIG_FIELDS(X)                                                         \
  X(int, n_agents, 1, config_range::at_least(1), "drones", "drones in the episode")                \
  X(int, view_radius, 7, config_range::at_least(1), "cells",                                       \
    "half-width of the egocentric window: W = 2 view_radius + 1")                                  \
  X(int, sensor_radius, 2, config_range::at_least(0), "cells",                                     \
    "Chebyshev radius of the sensed footprint")                                                    \
  X(int, num_sources, 1, config_range::at_least(1), "sources", "spill sources per episode")        \
  X(int, start_distance, 8, config_range::at_least(0), "cells",                                    \
    "largest Chebyshev distance of a start cell from source 0")                                    \
  X(double, wind_strength, 1.0, config_range::finite_at_least(0), "",                              \
    "upper bound of the episode's wind factor, drawn in [0, wind_strength)")                       \
  X(int, warmup_steps, 10, config_range::at_least(0), "steps",                                     \
    "simulator steps before the first observation")                                                \
  X(int, max_episode_steps, 400, config_range::at_least(1), "steps",                               \
    "the task truncates the episode at this step count")                                           \
  X(double, coverage_goal, 0.8, config_range::above_up_to(0, 1), "",                               \
    "coverage that terminates the episode")                                                        \
  X(double, step_cost, 0.01, config_range::finite_at_least(0), "", "subtracted from every reward") \
  X(double, land_penalty, 0.05, config_range::finite_at_least(0), "",                              \
    "subtracted from a drone's reward when its move is refused")                                   \
  X(double, team_weight, 0.5, config_range::between(0, 1), "",                                     \
    "share of the team reward in a drone's reward (several drones)")                               \
  X(int, source_edge_margin, 3, config_range::at_least(0), "cells",                                \
    "sources keep this far from the map border, so that spawns (source +- 2 gamma) stay on the "   \
    "map")                                                                                         \
  X(double, dt, 1.0, config_range::finite(), "", "simulator: time-step length")                    \
  X(double, kw, 0.5, config_range::finite(), "",                                                   \
    "simulator: wind coefficient, times the episode's wind factor")                                \
  X(double, kc, 1.0, config_range::finite(), "", "simulator: current coefficient")                 \
  X(double, gamma, 1.0, config_range::finite(), "cells",                                           \
    "simulator: scale of the random dispersion (uniform on +- 2 gamma per coordinate and step)")   \
  X(double, flow, 2.0, config_range::finite(), "particles / step",                                 \
    "simulator: emission rate per source point")                                                   \
  X(int, max_contamination_value, 5, config_range::at_least(1), "particles",                       \
    "the cap: a cell's concentration is min(1, count / cap)")                                      \
  X(int, source_fuel, 4000, config_range::at_least(0), "particles",                                \
    "simulator: particles the sources may emit over the episode")                                  \
  X(bool, triangular, false, config_range::any(), "",                                              \
    "simulator: a triangular current field around the first source instead of the cellular one")   \
  X(bool, coverage_reward, false, config_range::any(), "",                                         \
    "discovery rewarded as the step's change of coverage instead of the newly sensed share")       \
  X(bool, sensed_channel, false, config_range::any(), "",                                          \
    "one more observation channel: the cells sensed so far this episode (egocentric)")

// The range of each field, by the field's name: spill_map_config_range::view_radius.
namespace spill_map_config_range {
#define KELVANE_RANGE(type, name, default_value, range, unit, doc) \
  inline constexpr ConfigRange name = range;
KELVANE_SPILL_MAP_CONFIG_FIELDS(KELVANE_RANGE)
#undef KELVANE_RANGE
}  // namespace spill_map_config_range

struct SpillMapConfig {
#define KELVANE_MEMBER(type, name, default_value, range, unit, doc) type name = default_value;
  KELVANE_SPILL_MAP_CONFIG_FIELDS(KELVANE_MEMBER)
#undef KELVANE_MEMBER

  // Throws std::invalid_argument naming the first field out of its range.
  void validate() const;
};

// "SpillMapConfig(n_agents=1, view_radius=7, ...)": every field in Python's notation (floats as
// Python's repr writes them, True/False), in the order of the field list.
std::string describe(const SpillMapConfig& config);

// One entry of the field list, as spill_map_config_fields gives it.
struct ConfigField {
  std::string name;
  std::string type;  // the C++ type: "int", "double" or "bool"
  std::variant<bool, int, double> default_value;
  std::string range;  // ConfigRange::text(), "" for any value
  std::string unit;
  std::string doc;
};

// The fields of SpillMapConfig with their defaults, in declaration order.
std::vector<ConfigField> spill_map_config_fields();
