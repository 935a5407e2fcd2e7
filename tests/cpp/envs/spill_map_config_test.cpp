// The spill-map task's config from its one field list: the members' defaults, the validation's
// messages, the listing of the fields, the config's description in Python's notation, and the
// reset options checked with the fields' ranges.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "spill_map_support.hpp"

namespace {

// The message validate() throws, or "" when it accepts the config.
std::string refusal(const SpillMapConfig& config) {
  // Only std::invalid_argument counts as a refusal. An exception of another type passes through
  // this helper and fails the calling test, so the helper also pins the exception type.
  try {
    config.validate();
  } catch (const std::invalid_argument& error) {
    // The text is copied into the returned std::string here, before the exception object that owns
    // it is destroyed at the end of the handler.
    return error.what();
  }
  // An empty string stands for acceptance, so the tests below read refusal(config).empty() as
  // "admitted".
  return "";
}

constexpr double infinity = std::numeric_limits<double>::infinity();
// NaN compares false with every number, so a check that asks whether a value is below the lower
// bound or above the upper one would let it through. The cases using this constant pin that such a
// value is refused.
const double not_a_number = std::nan("");

}  // namespace

// The defaults the env histories are pinned to.
TEST(SpillMapConfig, DefaultsAreTheTasksDefaults) {
  // A const object without an initializer compiles here only while the struct gives its members
  // defaults, so a plain member added without one is caught by the compiler.
  const SpillMapConfig c;
  EXPECT_EQ(c.n_agents, 1);
  EXPECT_EQ(c.view_radius, 7);
  EXPECT_EQ(c.sensor_radius, 2);
  EXPECT_EQ(c.num_sources, 1);
  EXPECT_EQ(c.start_distance, 8);
  EXPECT_EQ(c.wind_strength, 1.0);
  EXPECT_EQ(c.warmup_steps, 10);
  EXPECT_EQ(c.max_episode_steps, 400);
  EXPECT_EQ(c.coverage_goal, 0.8);
  EXPECT_EQ(c.step_cost, 0.01);
  EXPECT_EQ(c.land_penalty, 0.05);
  EXPECT_EQ(c.team_weight, 0.5);
  EXPECT_EQ(c.source_edge_margin, 3);
  EXPECT_EQ(c.dt, 1.0);
  EXPECT_EQ(c.kw, 0.5);
  EXPECT_EQ(c.kc, 1.0);
  EXPECT_EQ(c.gamma, 1.0);
  EXPECT_EQ(c.flow, 2.0);
  EXPECT_EQ(c.max_contamination_value, 5);
  EXPECT_EQ(c.source_fuel, 4000);
  EXPECT_FALSE(c.triangular);
  // The defaults must themselves pass validation, because the tests below start from a default
  // config and change one field or a few.
  EXPECT_EQ(refusal(c), "");
}

// One line naming the field, its range and the value, for every kind of range; the first field
// out of range in declaration order is the one named.
TEST(SpillMapConfig, ValidationNamesTheFieldItsRangeAndTheValue) {
  // Each case edits a default config, so the field it touches is the sole reason for a refusal.
  struct Case {
    std::function<void(SpillMapConfig&)> change;
    std::string message;
  };
  // The refused value is printed with six decimals even for an int field, so n_agents = 0 gives
  // "got 0.000000", while the bound in the same message stays short, as in ">= 1". Changing either
  // format breaks these strings.
  const std::vector<Case> cases = {
      {[](SpillMapConfig& c) { c.n_agents = 0; }, "n_agents must be >= 1, got 0.000000"},
      {[](SpillMapConfig& c) { c.view_radius = -3; }, "view_radius must be >= 1, got -3.000000"},
      {[](SpillMapConfig& c) { c.sensor_radius = -1; },
       "sensor_radius must be >= 0, got -1.000000"},
      {[](SpillMapConfig& c) { c.num_sources = 0; }, "num_sources must be >= 1, got 0.000000"},
      {[](SpillMapConfig& c) { c.start_distance = -2; },
       "start_distance must be >= 0, got -2.000000"},
      {[](SpillMapConfig& c) { c.wind_strength = -0.5; },
       "wind_strength must be a finite number >= 0, got -0.500000"},
      {[](SpillMapConfig& c) { c.wind_strength = infinity; },
       "wind_strength must be a finite number >= 0, got inf"},
      {[](SpillMapConfig& c) { c.warmup_steps = -1; }, "warmup_steps must be >= 0, got -1.000000"},
      {[](SpillMapConfig& c) { c.max_episode_steps = 0; },
       "max_episode_steps must be >= 1, got 0.000000"},
      {[](SpillMapConfig& c) { c.coverage_goal = 0.0; },
       "coverage_goal must be in (0, 1], got 0.000000"},
      {[](SpillMapConfig& c) { c.coverage_goal = 1.25; },
       "coverage_goal must be in (0, 1], got 1.250000"},
      {[](SpillMapConfig& c) { c.coverage_goal = not_a_number; },
       "coverage_goal must be in (0, 1], got nan"},
      {[](SpillMapConfig& c) { c.step_cost = not_a_number; },
       "step_cost must be a finite number >= 0, got nan"},
      {[](SpillMapConfig& c) { c.land_penalty = -0.25; },
       "land_penalty must be a finite number >= 0, got -0.250000"},
      {[](SpillMapConfig& c) { c.team_weight = 1.5; },
       "team_weight must be in [0, 1], got 1.500000"},
      {[](SpillMapConfig& c) { c.team_weight = -0.5; },
       "team_weight must be in [0, 1], got -0.500000"},
      {[](SpillMapConfig& c) { c.source_edge_margin = -1; },
       "source_edge_margin must be >= 0, got -1.000000"},
      {[](SpillMapConfig& c) { c.dt = infinity; }, "dt must be a finite number, got inf"},
      {[](SpillMapConfig& c) { c.kw = -infinity; }, "kw must be a finite number, got -inf"},
      {[](SpillMapConfig& c) { c.kc = not_a_number; }, "kc must be a finite number, got nan"},
      {[](SpillMapConfig& c) { c.gamma = infinity; }, "gamma must be a finite number, got inf"},
      {[](SpillMapConfig& c) { c.flow = not_a_number; }, "flow must be a finite number, got nan"},
      {[](SpillMapConfig& c) { c.max_contamination_value = 0; },
       "max_contamination_value must be >= 1, got 0.000000"},
      {[](SpillMapConfig& c) { c.source_fuel = -1; }, "source_fuel must be >= 0, got -1.000000"},
      // Two fields out of range: the first one is named.
      {[](SpillMapConfig& c) {
         // The later field is assigned first on purpose: view_radius is declared before
         // source_fuel, so the expected message shows that declaration order decides, not the
         // order of assignment.
         c.source_fuel = -1;
         c.view_radius = 0;
       },
       "view_radius must be >= 1, got 0.000000"},
  };
  for (const auto& [change, message] : cases) {
    SCOPED_TRACE(message);
    // A fresh config for each case keeps one case's bad value from leaking into the next, where an
    // earlier field would be named instead.
    SpillMapConfig config;
    change(config);
    EXPECT_EQ(refusal(config), message);
    // The task's constructor must refuse the same config, so a caller who never calls validate()
    // still gets the exception. The message is compared above, here only the type.
    EXPECT_THROW(SpillMapTask({spill_support::open_water(12, 12)}, config), std::invalid_argument);
  }
}

// The edges of each range: what lies on an edge is admitted exactly when the range closes there.
TEST(SpillMapConfig, RangeEdges) {
  struct Case {
    std::function<void(SpillMapConfig&)> change;
    bool admitted;
  };
  // The values sit as close to the edges as doubles allow. For (0, 1], 1e-300 is still above 0 and
  // passes, while nextafter(1.0, 2.0), the first double above 1, fails. Negative zero equals zero,
  // so it meets >= 0, but -1e-300 does not. A dt of -1e300 passes because its range asks for
  // finiteness and sets no sign.
  const std::vector<Case> cases = {
      {[](SpillMapConfig& c) { c.coverage_goal = 1.0; }, true},
      {[](SpillMapConfig& c) { c.coverage_goal = 1e-300; }, true},
      {[](SpillMapConfig& c) { c.coverage_goal = std::nextafter(1.0, 2.0); }, false},
      {[](SpillMapConfig& c) { c.team_weight = 0.0; }, true},
      {[](SpillMapConfig& c) { c.team_weight = 1.0; }, true},
      {[](SpillMapConfig& c) { c.team_weight = not_a_number; }, false},
      {[](SpillMapConfig& c) { c.wind_strength = 0.0; }, true},
      {[](SpillMapConfig& c) { c.step_cost = -0.0; }, true},
      {[](SpillMapConfig& c) { c.step_cost = -1e-300; }, false},
      {[](SpillMapConfig& c) { c.dt = -1e300; }, true},
      {[](SpillMapConfig& c) { c.sensor_radius = 0; }, true},
      {[](SpillMapConfig& c) { c.source_fuel = 0; }, true},
      {[](SpillMapConfig& c) { c.triangular = true; }, true},
  };
  // The cases carry no text of their own, so the loop runs by index and the trace reports the row
  // number of a failing case.
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    SpillMapConfig config;
    cases[k].change(config);
    EXPECT_EQ(refusal(config).empty(), cases[k].admitted) << refusal(config);
  }
}

// These texts are the middle part of the validation messages and the range shown in the field
// listing, so a change of wording here shows up in those tests too.
TEST(SpillMapConfig, RangeTexts) {
  // Bounds are written without padding zeros: -2.5 stays "-2.5" and 4 stays "4". The round bracket
  // marks the excluded lower end of above_up_to, and a range without limits gives an empty text.
  const std::vector<std::pair<ConfigRange, std::string>> cases = {
      {config_range::any(), ""},
      {config_range::at_least(1), ">= 1"},
      {config_range::at_least(-2.5), ">= -2.5"},
      {config_range::finite(), "a finite number"},
      {config_range::finite_at_least(0), "a finite number >= 0"},
      {config_range::above_up_to(0, 1), "in (0, 1]"},
      {config_range::between(0, 1), "in [0, 1]"},
      {config_range::between(0.25, 4), "in [0.25, 4]"},
  };
  for (const auto& [range, text] : cases) EXPECT_EQ(range.text(), text);
}

// The listing gives every member once, in declaration order, with the struct's defaults, and
// each default lies in its field's range.
TEST(SpillMapConfig, FieldListing) {
  const std::vector<ConfigField> fields = spill_map_config_fields();
  // A field added to, removed from or moved within the config must be changed here as well, since
  // both the count and the order are compared.
  const std::vector<std::string> names = {"n_agents",
                                          "view_radius",
                                          "sensor_radius",
                                          "num_sources",
                                          "start_distance",
                                          "wind_strength",
                                          "warmup_steps",
                                          "max_episode_steps",
                                          "coverage_goal",
                                          "step_cost",
                                          "land_penalty",
                                          "team_weight",
                                          "source_edge_margin",
                                          "dt",
                                          "kw",
                                          "kc",
                                          "gamma",
                                          "flow",
                                          "max_contamination_value",
                                          "source_fuel",
                                          "triangular",
                                          "coverage_reward",
                                          "sensed_channel"};
  // This must be an ASSERT: the loop below indexes names with positions from fields, and a longer
  // listing would read past the end.
  ASSERT_EQ(fields.size(), names.size());
  const SpillMapConfig defaults;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const ConfigField& field = fields[k];
    SCOPED_TRACE(field.name);
    EXPECT_EQ(field.name, names[k]);
    EXPECT_FALSE(field.doc.empty());
    const std::set<std::string> types = {"int", "double", "bool"};
    EXPECT_TRUE(types.count(field.type) == 1) << field.type;
    // The variant holds the field's own type.
    EXPECT_EQ(field.default_value.index(), field.type == "bool"  ? 0U
                                           : field.type == "int" ? 1U
                                                                 : 2U);
  }
  // The positions follow the list above: 1 is view_radius, 8 is coverage_goal and 20 is
  // triangular. Inserting a field before one of them shifts these numbers. std::get throws if the
  // variant holds another type.
  EXPECT_EQ(std::get<int>(fields[1].default_value), defaults.view_radius);
  EXPECT_EQ(std::get<double>(fields[8].default_value), defaults.coverage_goal);
  EXPECT_EQ(std::get<bool>(fields[20].default_value), defaults.triangular);
  EXPECT_EQ(fields[8].range, "in (0, 1]");
  EXPECT_EQ(fields[20].range, "");
  EXPECT_EQ(fields[1].unit, "cells");
}

// Python's notation, floats as Python's repr writes them.
TEST(SpillMapConfig, DescribeWritesPythonsNotation) {
  const std::string defaults = describe(SpillMapConfig{});
  // Doubles with whole values keep their ".0", as in dt=1.0, while ints such as view_radius=7 have
  // none, so the text also shows each field's type.
  EXPECT_EQ(defaults,
            "SpillMapConfig(n_agents=1, view_radius=7, sensor_radius=2, num_sources=1, "
            "start_distance=8, wind_strength=1.0, warmup_steps=10, max_episode_steps=400, "
            "coverage_goal=0.8, step_cost=0.01, land_penalty=0.05, team_weight=0.5, "
            "source_edge_margin=3, dt=1.0, kw=0.5, kc=1.0, gamma=1.0, flow=2.0, "
            "max_contamination_value=5, source_fuel=4000, triangular=False, coverage_reward=False, "
            "sensed_channel=False)");
  // The rows surround the switches between plain and exponent form: 0.0001 and 1e15 are plain,
  // 0.00001 and 1e16 are not, and exponents have at least two digits. The row
  // 1.2345678901234567e17 ends in 66 because doubles of that size are 16 apart: the literal is
  // stored as 123456789012345664, whose 17-digit form is 1.2345678901234566e+17.
  const std::vector<std::pair<double, std::string>> floats = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {123.0, "123.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.2345678901234567e17, "1.2345678901234566e+17"},
      {-2.5e300, "-2.5e+300"},
      {infinity, "inf"},
      {-infinity, "-inf"},
      {not_a_number, "nan"},
  };
  for (const auto& [value, text] : floats) {
    SpillMapConfig config;
    // Infinity and NaN would fail kw's range, but describe() must still print them, so a refused
    // config can be shown as well.
    config.kw = value;
    config.triangular = true;
    const std::string out = describe(config);
    // Searching with the separators on both sides pins the whole number: a longer text such as
    // 0.10 in place of 0.1 would not match.
    EXPECT_NE(out.find(", kw=" + text + ", kc="), std::string::npos) << out;
    EXPECT_NE(out.find("triangular=True, "), std::string::npos) << out;
  }
}

// The per-episode options are checked with the fields' ranges and the same messages.
TEST(SpillMapConfig, ResetOptionsUseTheFieldsRanges) {
  // The driver's own config is valid, so a refusal inside the loop can come only from the options
  // passed to reset.
  spill_support::Driver driver({spill_support::open_water(12, 12)}, spill_support::quick_config());
  struct Case {
    std::optional<int> start_distance;
    std::optional<int> num_sources;
    std::optional<double> wind_strength;
    std::string message;
  };
  // Each row sets one option and leaves the others empty, so the message can name just that field.
  const std::vector<Case> cases = {
      {-1, std::nullopt, std::nullopt, "start_distance must be >= 0, got -1.000000"},
      {std::nullopt, 0, std::nullopt, "num_sources must be >= 1, got 0.000000"},
      {std::nullopt, std::nullopt, -1.0,
       "wind_strength must be a finite number >= 0, got -1.000000"},
      {std::nullopt, std::nullopt, not_a_number,
       "wind_strength must be a finite number >= 0, got nan"},
  };
  for (const auto& [start_distance, num_sources, wind_strength, message] : cases) {
    SpillMapOptions options;
    options.start_distance = start_distance;
    options.num_sources = num_sources;
    options.wind_strength = wind_strength;
    // EXPECT_THROW would check the type alone. The explicit try lets the handler compare the
    // message, and ADD_FAILURE catches the case where reset returns normally.
    try {
      driver.reset(3, options);
      ADD_FAILURE() << "accepted: " << message;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}
