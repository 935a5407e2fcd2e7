// Emission when spawns land outside the map: an outside attempt spends no fuel, so the loop can
// only end through the accumulator, and an accumulator that cannot fall (2^24 and above,
// infinite, or moving away from the end because dt < 0) used to keep a step running forever.
// A source now stops for the step after a long run of such stalls; every emission that ended
// before ends exactly as it did, and the outside-spawn lines printed per step are bounded.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "numerics/random_draws.hpp"
#include "simulator/grid_cells.hpp"
#include "simulator/simulator.hpp"
#include "test_support.hpp"

namespace {

using test_support::points;

constexpr int stall_limit = 1 << 20;
constexpr std::int64_t printed_limit = 100;
const std::string outside_line =
    "something really bad happened with simulator, particle spawned outside map";

// One source on an all-visitable map, no particles, no drift, a cap out of reach: the step is
// the emission of that source alone.
struct Case {
  const char* name;
  int rows;
  int cols;
  int source_row;
  int source_col;
  double dt;
  double gamma;
  double flow;
  int fuel;
};

std::unique_ptr<SIMULATOR> emitter(const Case& c, int seed) {
  auto sim = std::make_unique<SIMULATOR>(Eigen::MatrixXi::Ones(c.rows, c.cols),
                                         SimulatorParameters{.dt = c.dt,
                                                             .kw = 0.0,
                                                             .kc = 0.0,
                                                             .gamma = c.gamma,
                                                             .flow = c.flow,
                                                             .number_of_sources = 1,
                                                             .max_contamination_value = 1 << 30,
                                                             .source_fuel = c.fuel,
                                                             .random_seed = seed});
  sim->reset(seed, points({{c.source_row, c.source_col}}));
  sim->contamination_position = SharedMatrix<double>::from(Eigen::MatrixXd(2, 0));
  sim->density = SharedMatrix<int>::zero(c.rows, c.cols);
  return sim;
}

// The emission loop as the simulator has always run it, without the stall limit, on a copy of
// the engine; only for inputs on which that loop ends.
struct Emission {
  Eigen::MatrixXd positions{2, 0};
  float accumulator = 0.0f;
  int fuel = 0;
  std::int64_t outside = 0;
  MT19937 engine;
};

Emission unlimited(const Case& c, const SIMULATOR& sim) {
  Emission out;
  out.engine = sim.generator;
  out.fuel = sim.source_fuel;
  float acc = sim.flow_accumulator;
  acc = static_cast<float>(static_cast<double>(acc) + c.flow);
  std::vector<Eigen::Vector2d> spawned;
  while (static_cast<double>(acc) * c.dt > 1.0 && out.fuel > 0) {
    const double q0 = c.source_row + c.gamma * uniform_real(out.engine, -2.0, 2.0);
    const double q1 = c.source_col + c.gamma * uniform_real(out.engine, -2.0, 2.0);
    acc -= 1.0f;
    if (!inside(q0, c.rows) || !inside(q1, c.cols)) {
      ++out.outside;
      continue;
    }
    spawned.emplace_back(q0, q1);
    out.fuel -= 1;
  }
  out.accumulator = acc;
  out.positions.resize(2, static_cast<Eigen::Index>(spawned.size()));
  for (Eigen::Index k = 0; k < out.positions.cols(); ++k) {
    out.positions.col(k) = spawned[static_cast<std::size_t>(k)];
  }
  return out;
}

std::string expected_output(std::int64_t outside, bool stopped) {
  std::string text;
  for (std::int64_t k = 0; k < std::min(outside, printed_limit); ++k) text += outside_line + "\n";
  if (stopped) {
    text += "source point 0 stopped emitting for this step: " + std::to_string(stall_limit) +
            " spawn attempts in a row landed outside the map while the flow accumulator could "
            "not fall\n";
  }
  if (outside > printed_limit) {
    text += outside_line + " (" + std::to_string(outside - printed_limit) +
            " more times in this step)\n";
  }
  return text;
}

std::string step_printing(SIMULATOR& sim) {
  testing::internal::CaptureStdout();
  sim.step();
  return testing::internal::GetCapturedStdout();
}

TEST(EmissionLimits, SpawnsThatAlwaysLandOutsideStopAfterTheStallLimit) {
  // Every attempt lands outside (a dispersion of +-2e6 cells around a 3 x 3 map), and the
  // accumulator cannot bring the loop closer to its end.
  const Case cases[] = {
      {"accumulator above 2^24", 3, 3, 1, 1, 1.0, 1e6, 2.5e9, 10},
      {"accumulator infinite", 3, 3, 1, 1, 1.0, 1e6, 1e300, 10},
      {"negative dt and flow", 3, 3, 1, 1, -1.0, 1e6, -5.0, 10},
      {"above 2^24 in both directions", 3, 3, 0, 2, 1.0, 1e6, 16777220.0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = emitter(c, 1);
    for (int step = 0; step < 2; ++step) {
      SCOPED_TRACE("step " + std::to_string(step + 1));
      MT19937 engine = sim->generator;
      const float accumulator = sim->flow_accumulator;
      EXPECT_EQ(step_printing(*sim), expected_output(stall_limit, true));
      // Four engine outputs per attempt, nothing else; no fuel spent, nothing emitted.
      engine.discard(4ull * stall_limit);
      EXPECT_TRUE(sim->generator == engine);
      EXPECT_EQ(sim->source_fuel, c.fuel);
      EXPECT_EQ(sim->contamination_position.cols(), 0);
      EXPECT_EQ(sim->step_count, step + 1);
      if (c.dt > 0.0 && std::isfinite(accumulator + c.flow)) {
        EXPECT_GE(sim->flow_accumulator, 0x1p24f);
      }
    }
  }
}

TEST(EmissionLimits, EmissionsThatEndedBeforeAreUnchanged) {
  const Case cases[] = {
      // Every attempt outside, but each one lowers the accumulator: three million attempts, far
      // past the stall limit, end the loop at 1 as they always did.
      {"all outside, accumulator falling", 3, 3, 1, 1, 1.0, 1e6, 3e6, 10},
      // The accumulator is stuck at 1e30, but spawns land inside often enough to spend the
      // fuel: about half the attempts from a corner source land outside.
      {"stuck accumulator, corner source", 3, 3, 0, 0, 1.0, 1.5, 1e30, 400},
      {"infinite accumulator, central source", 9, 9, 4, 4, 1.0, 1.0, 1e300, 300},
      {"negative dt, central source", 9, 9, 4, 4, -0.5, 2.5, -4.0, 200},
      {"ordinary edge source", 5, 5, 0, 2, 10.0, 1.2, 50.0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      auto sim = emitter(c, seed);
      const Emission expected = unlimited(c, *sim);
      EXPECT_EQ(step_printing(*sim), expected_output(expected.outside, false));
      EXPECT_TRUE(test_support::same(sim->contamination_position.view(), expected.positions));
      EXPECT_EQ(sim->flow_accumulator, expected.accumulator);
      EXPECT_EQ(sim->source_fuel, expected.fuel);
      EXPECT_TRUE(sim->generator == expected.engine);
      if (c.flow == 3e6) {
        EXPECT_EQ(expected.outside, 2999999);
      } else {
        EXPECT_GT(expected.positions.cols(), 0);
      }
    }
  }
}

TEST(EmissionLimits, EachStalledSourceStopsOnItsOwn) {
  // A stall ends one source's visit, not the emission phase: the next source is still visited
  // (and stalls in turn here), each with its own line.
  auto sim = std::make_unique<SIMULATOR>(Eigen::MatrixXi::Ones(3, 3),
                                         SimulatorParameters{.dt = 1.0,
                                                             .kw = 0.0,
                                                             .kc = 0.0,
                                                             .gamma = 1e6,
                                                             .flow = 1e30,
                                                             .number_of_sources = 2,
                                                             .max_contamination_value = 1 << 30,
                                                             .source_fuel = 5,
                                                             .random_seed = 3});
  sim->reset(3, points({{0, 0}, {2, 2}}));
  MT19937 engine = sim->generator;
  const std::string printed = step_printing(*sim);
  for (const char* stop : {"source point 0 stopped emitting", "source point 1 stopped emitting"}) {
    EXPECT_NE(printed.find(stop), std::string::npos) << stop;
  }
  std::ostringstream summary;
  summary << "(" << 2 * stall_limit - printed_limit << " more times in this step)";
  EXPECT_NE(printed.find(summary.str()), std::string::npos);
  // The two particles the reset put on the sources leave the map in the move phase (four
  // outputs each); then four outputs per attempt.
  engine.discard(2 * 4ull + 2 * 4ull * stall_limit);
  EXPECT_TRUE(sim->generator == engine);
  EXPECT_EQ(sim->source_fuel, 5);
  EXPECT_EQ(sim->contamination_position.cols(), 0);
}

}  // namespace
