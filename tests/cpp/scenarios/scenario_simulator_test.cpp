// The scenario simulator. On its own fields it replays the plain simulator's history bit for
// bit. On a set drift, a drift replaced between steps drives the simulator's own step: given
// the drift a simulator's currents and wind make, it replays that simulator's history bit for
// bit; a uniform drift moves particles by exactly drift * dt; two records are interpolated
// cell by cell; unusable drifts and weights are refused with the drift left as it was; so are
// coefficients the drift would make unused, and a drift set on the own fields.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "scenarios/arrival_steps.hpp"
#include "scenarios/scenario_simulator.hpp"
#include "simulator/simulator.hpp"
#include "test_support.hpp"

namespace {

using test_support::coast;
using test_support::points;
using test_support::same;

// A simulator on a set drift with `p`'s settings (the drift carries the coefficients).
ScenarioSimulator on_set_drift(Eigen::MatrixXi codes, SimulatorParameters p) {
  // The drift handed over later already holds kc * current + kw * wind, so any other coefficients
  // would be applied a second time. The constructor also refuses them for a caller's drift.
  p.kw = 0.0;
  p.kc = 1.0;
  return ScenarioSimulator(std::move(codes), p, DriftSource::set_by_caller);
}

// The drift of `sim`'s currents and wind at every cell, row-major R x C.
std::vector<double> drift_of(const SIMULATOR& sim, int component) {
  const int rows = sim.map->number_of_rows;
  const int cols = sim.map->number_of_columns;
  std::vector<double> out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Component 0 is the row direction and reads v, component 1 the column direction and reads
      // u. Both matrices are indexed (column, row), while the output puts cell (r, c) at r * cols
      // + c.
      const double current = component == 0 ? sim.v(c, r) : sim.u(c, r);
      // The wind has a single value per component, so the same amount is added at every cell.
      out.push_back(sim.kc * current + sim.kw * sim.wind_speed(component, 0));
    }
  }
  return out;
}

TEST(ScenarioSimulator, ReplaysTheSimulatorGivenItsCurrentsAndWind) {
  const double dt = 1.5;
  const double gamma = 0.6;
  const double flow = 2.5;
  // triangular has to be false here, because a simulator on a caller's drift refuses it and the
  // two could not be given equal settings.
  SIMULATOR reference(coast(), {.dt = dt,
                                .kw = 0.7,
                                .kc = 1.3,
                                .gamma = gamma,
                                .flow = flow,
                                .number_of_sources = 2,
                                .max_contamination_value = 3,
                                .source_fuel = 400,
                                .random_seed = 11,
                                .triangular = false});
  // The seed and every setting but the coefficients match the reference; a different seed would
  // make the random draws, and so the histories, part ways.
  ScenarioSimulator forced = on_set_drift(coast(), {.dt = dt,
                                                    .gamma = gamma,
                                                    .flow = flow,
                                                    .number_of_sources = 2,
                                                    .max_contamination_value = 3,
                                                    .source_fuel = 400,
                                                    .random_seed = 11});
  const Eigen::MatrixXi sources = points({{5, 5}, {16, 22}});
  reference.reset(-1, sources);
  forced.reset(-1, sources);
  // The order matters twice: the reference has no currents or wind before its reset, and the other
  // simulator's reset zeroes its drift, so the drift is read and set only after both resets.
  const std::vector<double> row = drift_of(reference, 0);
  const std::vector<double> column = drift_of(reference, 1);
  forced.set_drift(row.data(), column.data());
  for (int step = 0; step < 60; ++step) {
    reference.step();
    forced.step();
    // Comparing after each step stops at the first one that differs, before later steps pile
    // further differences on top.
    ASSERT_TRUE(same(forced.simulator().contamination_position.view(),
                     reference.contamination_position.view()))
        << "step " << step;
    ASSERT_TRUE(same(forced.simulator().density.view(), reference.density.view()));
  }
  // The history went through emission and particles leaving over the map's edges.
  const int emitted = 400 - reference.source_fuel;
  // These two checks guard the test itself: with little emitted, or with no particle lost over an
  // edge, the loop above could pass without having exercised those paths.
  EXPECT_GT(emitted, 150);
  EXPECT_LT(reference.contamination_position.cols(), emitted + 2);
}

TEST(ScenarioSimulator, UniformDriftMovesEveryParticleByDriftTimesDt) {
  // With gamma, flow and fuel all zero, the drift is the only thing left that moves particles, and
  // their number stays at two.
  ScenarioSimulator forced =
      on_set_drift(Eigen::MatrixXi::Ones(40, 40), {.dt = 2.0,
                                                   .gamma = 0.0,
                                                   .flow = 0.0,
                                                   .number_of_sources = 2,
                                                   .max_contamination_value = 10,
                                                   .source_fuel = 0,
                                                   .random_seed = 3});
  forced.reset(-1, points({{10, 30}, {20, 25}}));
  const std::vector<double> row(forced.cells(), 0.25);
  const std::vector<double> column(forced.cells(), -0.5);
  forced.set_drift(row.data(), column.data());
  // Assigning the view to a MatrixXd copies the positions, so the expectation advances by itself
  // and does not follow the simulator.
  Eigen::MatrixXd expected = forced.simulator().contamination_position.view();
  for (int step = 0; step < 8; ++step) {
    forced.step();
    // One step adds 0.25 * 2.0 = 0.5 to the row and -0.5 * 2.0 = -1.0 to the column. Both are
    // exact in binary, so exact comparison is fair. Eight steps shift a particle by +4 rows and -8
    // columns, which keeps both starts well inside the 40 by 40 map.
    expected.row(0).array() += 0.5;
    expected.row(1).array() -= 1.0;
    ASSERT_TRUE(same(forced.simulator().contamination_position.view(), expected));
  }
}

TEST(ScenarioSimulator, InterpolatesTwoRecordsCellByCell) {
  ScenarioSimulator forced = on_set_drift(Eigen::MatrixXi::Ones(3, 4), {.number_of_sources = 1});
  forced.reset(-1, points({{1, 1}}));
  std::vector<double> earlier_row(12), earlier_column(12), later_row(12), later_column(12);
  // The row values differ from cell to cell, so a shifted or transposed cell shows up; the column
  // values are uniform but of opposite sign.
  for (std::size_t i = 0; i < 12; ++i) {
    earlier_row[i] = static_cast<double>(i);
    later_row[i] = 3.0 * static_cast<double>(i);
    earlier_column[i] = -1.0;
    later_column[i] = 1.0;
  }
  // A reset alone is not enough: interpolating needs two records to have been set first.
  EXPECT_THROW(forced.interpolate(0.5), std::logic_error);
  forced.set_records(earlier_row.data(), earlier_column.data(), later_row.data(),
                     later_column.data());
  // Halfway, cell i gets (i + 3i) / 2 = 2i in the row direction, so cell (1, 2), with i = 6, gets
  // 12. In the column direction -1 and 1 cancel to 0.
  forced.interpolate(0.5);
  const SIMULATOR& sim = forced.simulator();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(sim.v(c, r), 2.0 * (r * 4 + c)) << r << "," << c;
      EXPECT_EQ(sim.u(c, r), 0.0) << r << "," << c;
    }
  }
  // Weight 1 must give the later record exactly, 33 in the last cell. The reference sim taken
  // above sees the new drift without being fetched again.
  forced.interpolate(1.0);
  EXPECT_EQ(sim.v(3, 2), later_row[11]);
  EXPECT_EQ(sim.u(3, 2), 1.0);
}

TEST(ScenarioSimulator, DriftIsZeroAfterReset) {
  ScenarioSimulator forced = on_set_drift(coast(), {.number_of_sources = 2, .random_seed = 4});
  forced.reset(-1, points({{2, 2}, {3, 3}}));
  const std::vector<double> ones(forced.cells(), 1.0);
  // A drift that is not zero is set between the two resets, so the second one has something to
  // clear.
  forced.set_drift(ones.data(), ones.data());
  forced.reset(-1, points({{2, 2}, {3, 3}}));
  const SIMULATOR& sim = forced.simulator();
  // The argument 0.0 replaces Eigen's default tolerance, so even a tiny leftover fails.
  EXPECT_TRUE(sim.u.view().isZero(0.0));
  EXPECT_TRUE(sim.v.view().isZero(0.0));
  EXPECT_TRUE(sim.wind_speed.view().isZero(0.0));
}

TEST(ScenarioSimulator, RefusesUnusableDriftsAndWeightsLeavingTheDrift) {
  ScenarioSimulator forced = on_set_drift(Eigen::MatrixXi::Ones(2, 3), {.number_of_sources = 1});
  forced.reset(-1, points({{0, 0}}));
  const std::vector<double> good(6, 0.125);
  // This accepted drift is the state that each refusal below has to leave in place.
  forced.set_drift(good.data(), good.data());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> row, column;
    double weight;  // < 0: set_drift, else set_records with row/column as both, then interpolate
    std::string message;
  };
  // The maps are 2 by 3, so entry 4 is cell (1, 1) and entry 5 is cell (1, 2). 2e300 is finite and
  // is refused for its size alone, which is a separate check from the one for NaN and infinity.
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, nan, 0}, good, -1, "row drift of cell (1, 1) is not finite"},
      {good, {0, inf, 0, 0, 0, 0}, -1, "column drift of cell (0, 1) is not finite"},
      {{0, 0, 0, 0, 0, 2e300}, good, -1, "row drift of cell (1, 2) is too large"},
      {good, good, 1.5, "the weight between two records must lie in 0..1, got 1.500000"},
      {good, good, nan, "the weight between two records must lie in 0..1, got nan"},
      {good, {0, 0, -inf, 0, 0, 0}, 0.5, "column drift of cell (0, 2) is not finite"},
  };
  for (const Case& c : cases) {
    try {
      // A NaN weight compares false with 0, so it takes the records branch and reaches interpolate
      // as intended.
      if (c.weight < 0) {
        forced.set_drift(c.row.data(), c.column.data());
      } else {
        // The refusal may come from either call: bad values or a bad weight both have to end in
        // the same exception type.
        forced.set_records(c.row.data(), c.column.data(), c.row.data(), c.column.data());
        forced.interpolate(c.weight);
      }
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    // The simulator is shared by all the cases, so the drift is checked after each one, not just
    // at the end.
    EXPECT_TRUE((forced.simulator().v.view().array() == 0.125).all()) << c.message;
    EXPECT_TRUE((forced.simulator().u.view().array() == 0.125).all()) << c.message;
  }
}

TEST(ScenarioSimulator, HeldDriftBlocksKeepTheirValues) {
  ScenarioSimulator forced = on_set_drift(Eigen::MatrixXi::Ones(2, 2), {.number_of_sources = 1});
  forced.reset(-1, points({{0, 0}}));
  const std::vector<double> first(4, 1.0);
  forced.set_drift(first.data(), first.data());
  // The handle keeps the first block alive, so set_drift must move the simulator to another block
  // instead of writing into this one. Overwriting in place would turn the held 1.0 values into
  // 2.0.
  const auto held = forced.simulator().v.storage();  // as a NumPy view would hold it
  const std::vector<double> second(4, 2.0);
  forced.set_drift(second.data(), second.data());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(held[i], 1.0);
  EXPECT_EQ(forced.simulator().v(1, 1), 2.0);
}

TEST(ScenarioSimulator, OnItsOwnFieldsReplaysTheSimulatorAndMarksArrivals) {
  // The coefficients and the triangular flag are allowed here, since the simulator makes its own
  // currents and wind and uses them.
  const SimulatorParameters parameters{.dt = 1.5,
                                       .kw = 0.7,
                                       .kc = 1.3,
                                       .gamma = 0.6,
                                       .flow = 2.5,
                                       .number_of_sources = 2,
                                       .max_contamination_value = 3,
                                       .source_fuel = 400,
                                       .random_seed = 11,
                                       .triangular = true};
  SIMULATOR reference(coast(), parameters);
  ScenarioSimulator own(coast(), parameters, DriftSource::own_fields);
  // No source points are passed, so both simulators have to arrive at the same ones by themselves.
  // The assertions below confirm this before any step is taken.
  reference.reset(5, Eigen::MatrixXi());
  own.reset(5, Eigen::MatrixXi());
  ASSERT_TRUE(same(own.simulator().source_points.view(), reference.source_points.view()));
  ASSERT_TRUE(same(own.simulator().wind_speed.view(), reference.wind_speed.view()));
  const auto cells = static_cast<std::size_t>(own.rows() * own.cols());
  // 1000 lies above all 60 steps, so the first mark on a cell always lowers it, and a cell still
  // at 1000 was never marked.
  std::vector<std::int32_t> marked(cells, 1000), expected(cells, 1000);
  for (int step = 1; step <= 60; ++step) {
    reference.step();
    own.step();
    ASSERT_TRUE(same(own.simulator().contamination_position.view(),
                     reference.contamination_position.view()))
        << "step " << step;
    // Marking follows the step, so both buffers record the positions after the move. The expected
    // one is built from the reference's positions, which ties mark_arrivals to the free function.
    own.mark_arrivals(marked.data(), step);
    mark_first_arrivals(reference.contamination_position.data(),
                        static_cast<std::size_t>(reference.contamination_position.cols()),
                        own.rows(), own.cols(), step, expected.data());
  }
  EXPECT_EQ(marked, expected);
  // Enough fuel must have been burnt for the comparison to cover many particles, not just the
  // starting ones.
  EXPECT_GT(400 - reference.source_fuel, 150);
}

TEST(ScenarioSimulator, RefusesWhatWouldGoUnused) {
  // The drift has the map's size and finite values, so the refusals below can only be due to the
  // simulator running on its own fields.
  const std::vector<double> drift(static_cast<std::size_t>(coast().size()), 0.5);
  ScenarioSimulator own(coast(), {.number_of_sources = 1}, DriftSource::own_fields);
  own.reset(-1, points({{2, 2}}));
  EXPECT_THROW(own.set_drift(drift.data(), drift.data()), std::logic_error);
  EXPECT_THROW(own.set_records(drift.data(), drift.data(), drift.data(), drift.data()),
               std::logic_error);
  EXPECT_THROW(own.interpolate(0.5), std::logic_error);
  // Each entry breaks one rule alone: a wind coefficient other than 0, a current coefficient other
  // than 1, or the triangular flag. If two were wrong at once, one missing check could hide behind
  // the other.
  const std::vector<SimulatorParameters> unused = {
      {.kw = 0.5, .kc = 1.0}, {.kw = 0.0, .kc = 2.0}, {.kw = 0.0, .kc = 1.0, .triangular = true}};
  for (const SimulatorParameters& p : unused) {
    EXPECT_THROW(static_cast<void>(ScenarioSimulator(coast(), p, DriftSource::set_by_caller)),
                 std::invalid_argument);
  }
}

}  // namespace
