// The cap, the flow and the fuel set between steps: a value set before the first step gives the
// history of a simulator built with it, a reset keeps what was set, a new value holds from the
// next step on (a lower cap makes later arrivals search, a flow of 0 stops emission and a new
// flow resumes it, emission resumes when fuel is given again, from the accumulator's remainder),
// and values that cannot be right are refused, changing nothing.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>

#include "simulator/simulator.hpp"
#include "test_support.hpp"

namespace {

using test_support::busy;
using test_support::coast;
using test_support::points;
using test_support::same;

const Eigen::MatrixXi& sources() {
  static const Eigen::MatrixXi s = points({{5, 5}, {16, 22}});
  return s;
}

testing::AssertionResult same_runs(SIMULATOR& a, SIMULATOR& b, int steps) {
  for (int k = 0; k < steps; ++k) {
    a.step();
    b.step();
    if (!same(a.contamination_position.view(), b.contamination_position.view()) ||
        !same(a.density.view(), b.density.view())) {
      return testing::AssertionFailure() << "the runs part at step " << k;
    }
  }
  return testing::AssertionSuccess();
}

struct Setting {
  const char* name;
  std::function<void(SIMULATOR&)> set;
  SimulatorParameters built_with;
};

class SetBeforeTheFirstStep : public testing::TestWithParam<Setting> {};

// Set after the reset, or set before a reset that follows, a value gives the history of a
// simulator built with it.
TEST_P(SetBeforeTheFirstStep, GivesTheHistoryOfASimulatorBuiltWithIt) {
  SIMULATOR built(coast(), GetParam().built_with);
  built.reset(11, sources());
  SIMULATOR set_after(coast(), busy());
  set_after.reset(11, sources());
  GetParam().set(set_after);
  EXPECT_TRUE(same_runs(set_after, built, 80));

  SIMULATOR rebuilt(coast(), GetParam().built_with);
  rebuilt.reset(11, sources());
  SIMULATOR set_before(coast(), busy());
  GetParam().set(set_before);
  set_before.reset(11, sources());
  EXPECT_EQ(set_before.max_contamination_value, rebuilt.max_contamination_value);
  EXPECT_EQ(set_before.flow, rebuilt.flow);
  EXPECT_EQ(set_before.source_fuel, rebuilt.source_fuel);
  EXPECT_TRUE(same_runs(set_before, rebuilt, 80));
}

SimulatorParameters with(const std::function<void(SimulatorParameters&)>& change) {
  SimulatorParameters p = busy();
  change(p);
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetBeforeTheFirstStep,
    testing::Values(Setting{"CapOne", [](SIMULATOR& s) { s.set_cap(1); },
                            with([](SimulatorParameters& p) { p.max_contamination_value = 1; })},
                    Setting{"CapLarge", [](SIMULATOR& s) { s.set_cap(40); },
                            with([](SimulatorParameters& p) { p.max_contamination_value = 40; })},
                    Setting{"FlowHigher", [](SIMULATOR& s) { s.set_flow(7.25); },
                            with([](SimulatorParameters& p) { p.flow = 7.25; })},
                    Setting{"FlowZero", [](SIMULATOR& s) { s.set_flow(0.0); },
                            with([](SimulatorParameters& p) { p.flow = 0.0; })},
                    Setting{"FuelLess", [](SIMULATOR& s) { s.set_fuel(37); },
                            with([](SimulatorParameters& p) { p.source_fuel = 37; })}),
    [](const testing::TestParamInfo<Setting>& setting) { return std::string(setting.param.name); });

// A cap lowered mid-run leaves the particles where they are; later arrivals into a cell holding
// the new cap particles search for a free one, a move within a cell included.
TEST(LiveSettings, ALowerCapSendsLaterArrivalsToFreeCells) {
  const auto still = [] {
    // No drift and no dispersion: every move proposes the particle's own position.
    auto sim =
        std::make_unique<SIMULATOR>(coast(), SimulatorParameters{.dt = 1.0,
                                                                 .kw = 0.0,
                                                                 .kc = 0.0,
                                                                 .gamma = 0.0,
                                                                 .flow = 0.0,
                                                                 .number_of_sources = 4,
                                                                 .max_contamination_value = 10,
                                                                 .source_fuel = 0,
                                                                 .random_seed = 3,
                                                                 .triangular = false});
    sim->tracking.enabled = true;
    sim->reset(-1, points({{4, 4}, {4, 4}, {4, 4}, {4, 4}}));
    return sim;
  };
  auto sim = still();
  sim->step();
  EXPECT_EQ(sim->density(4, 4), 4) << "particles moved under a cap they are below";

  // Lowered to 2: setting it moves nobody; the next arrival in the full cell searches.
  const auto taken = sim->take_particles(std::vector<std::int64_t>{3});
  sim->set_cap(2);
  EXPECT_EQ(sim->max_contamination_value, 2);
  EXPECT_EQ(sim->density(4, 4), 3);
  sim->put_particles(taken.positions, taken.ids);
  EXPECT_EQ(sim->density(4, 4), 3) << "the arrival did not search";
  EXPECT_EQ(sim->density.view().sum(), 4);
  const Eigen::Vector2d arrived = sim->contamination_position.view().col(3);
  EXPECT_EQ((arrived - Eigen::Vector2d(4.0, 4.0)).cwiseAbs().maxCoeff(), 1.0)
      << "not on the nearest ring";

  // In a step each particle leaves its cell and arrives again: the first one finds 3 - 1 = 2,
  // the cap, and searches; the second finds 2 - 1 and stays. The cell is left at the cap.
  auto crowded = still();
  crowded->set_cap(2);
  crowded->step();
  EXPECT_EQ(crowded->density(4, 4), 2);
  EXPECT_EQ(crowded->density.view().sum(), 4);
}

// A flow of 0 stops the emission from the next step on; raising it resumes it. After a step that
// ended with fuel left the accumulator holds at most 1 / dt.
TEST(LiveSettings, AFlowOfZeroStopsTheEmissionAndANewFlowResumesIt) {
  SIMULATOR sim(coast(), busy());
  sim.tracking.enabled = true;
  sim.reset(11, sources());
  for (int k = 0; k < 10; ++k) sim.step();
  const int fuel = sim.source_fuel;
  ASSERT_LT(fuel, 400);
  EXPECT_LE(static_cast<double>(sim.flow_accumulator) * sim.dt, 1.0);
  sim.set_flow(0.0);
  for (int k = 0; k < 10; ++k) sim.step();
  EXPECT_EQ(sim.source_fuel, fuel);
  const std::int64_t released = sim.tracking.next_id;
  sim.set_flow(4.0);
  sim.step();
  // The remainder r lies in (1 / dt - 1, 1 / dt]: each source spawns from r + 4 down to at most
  // 1 / dt, 4 times, and leaves a remainder in the same interval. No spawn of these sources
  // lands outside the map.
  EXPECT_EQ(sim.tracking.next_id - released, 8);
  EXPECT_EQ(sim.tracking.next_id - released, fuel - sim.source_fuel);
}

// Out of fuel in the middle of an emission phase, the accumulator keeps what was not emitted:
// given fuel again, the sources emit it, even at a flow of 0.
TEST(LiveSettings, FuelGivenAgainEmitsWhatTheAccumulatorKept) {
  SIMULATOR sim(coast(), with([](SimulatorParameters& p) {
                  p.flow = 30.0;
                  p.source_fuel = 10;
                  p.gamma = 0.2;  // every spawn lands inside the map
                }));
  sim.tracking.enabled = true;
  sim.reset(11, sources());
  sim.step();
  ASSERT_EQ(sim.source_fuel, 0);
  EXPECT_EQ(sim.tracking.next_id, 2 + 10);
  sim.step();
  EXPECT_EQ(sim.tracking.next_id, 2 + 10) << "emitted without fuel";
  // What the accumulator holds emits until accumulator * dt <= 1, one per spawn.
  float left = sim.flow_accumulator;
  int expected = 0;
  while (static_cast<double>(left) * sim.dt > 1.0) {
    left -= 1.0f;
    ++expected;
  }
  ASSERT_GT(expected, 0);
  sim.set_flow(0.0);
  sim.set_fuel(1000);
  sim.step();
  EXPECT_EQ(sim.tracking.next_id, 2 + 10 + expected);
  EXPECT_EQ(sim.source_fuel, 1000 - expected);
  sim.step();
  EXPECT_EQ(sim.tracking.next_id, 2 + 10 + expected) << "a flow of 0 emitted again";
}

struct BadValue {
  const char* name;
  std::function<void(SIMULATOR&)> set;
  const char* message;
};

class BadValues : public testing::TestWithParam<BadValue> {};

TEST_P(BadValues, AreRefusedChangingNothing) {
  SIMULATOR sim(coast(), busy());
  std::string error;
  try {
    GetParam().set(sim);
  } catch (const std::invalid_argument& e) {
    error = e.what();
  }
  EXPECT_EQ(error, GetParam().message);
  EXPECT_EQ(sim.max_contamination_value, 3);
  EXPECT_EQ(sim.flow, 2.5);
  EXPECT_EQ(sim.source_fuel, 400);
}

constexpr double infinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, BadValues,
    testing::Values(
        BadValue{"CapZero", [](SIMULATOR& s) { s.set_cap(0); },
                 "cap must be an integer from 1 to 2147483647, got 0"},
        BadValue{"CapNegative", [](SIMULATOR& s) { s.set_cap(-4); },
                 "cap must be an integer from 1 to 2147483647, got -4"},
        BadValue{"CapPastInt", [](SIMULATOR& s) { s.set_cap(std::int64_t{INT_MAX} + 1); },
                 "cap must be an integer from 1 to 2147483647, got 2147483648"},
        BadValue{"FlowNegative", [](SIMULATOR& s) { s.set_flow(-0.5); },
                 "flow must be a finite number >= 0, got -0.5"},
        BadValue{"FlowNaN",
                 [](SIMULATOR& s) { s.set_flow(std::numeric_limits<double>::quiet_NaN()); },
                 "flow must be a finite number >= 0, got nan"},
        BadValue{"FlowInfinite", [](SIMULATOR& s) { s.set_flow(infinity); },
                 "flow must be a finite number >= 0, got inf"},
        BadValue{"FlowMinusInfinite", [](SIMULATOR& s) { s.set_flow(-infinity); },
                 "flow must be a finite number >= 0, got -inf"},
        BadValue{"FuelNegative", [](SIMULATOR& s) { s.set_fuel(-1); },
                 "fuel must be an integer from 0 to 2147483647, got -1"},
        BadValue{"FuelPastInt", [](SIMULATOR& s) { s.set_fuel(std::int64_t{INT_MAX} + 1); },
                 "fuel must be an integer from 0 to 2147483647, got 2147483648"}),
    [](const testing::TestParamInfo<BadValue>& bad) { return std::string(bad.param.name); });

}  // namespace
