// reset: the source points (given and checked, or drawn from the visitable cells), the particles
// on them, the wind, the current field and the counts; the draws it makes, in order; and the
// state a refused reset leaves behind.
//
// Draw order is checked by replaying the documented draws on a copy of the engine and comparing
// the resulting values and engine states.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "numerics/deterministic_math.hpp"
#include "numerics/random_draws.hpp"
#include "simulator/simulator.hpp"
#include "test_support.hpp"

namespace {

using test_support::Cells;
using test_support::points;
using test_support::same;

// The parameters apart from the map, the source count, the field kind and the seed are fixed, so a
// test varies only what reset depends on. The default seed of 11 matters where reset gets -1,
// because the draws then go on from the engine the constructor seeded.
std::unique_ptr<SIMULATOR> simulator(const Eigen::MatrixXi& codes, int sources, bool triangular,
                                     int seed = 11) {
  return std::make_unique<SIMULATOR>(codes, SimulatorParameters{.dt = 1.0,
                                                                .kw = 0.5,
                                                                .kc = 1.0,
                                                                .gamma = 0.3,
                                                                .flow = 2.0,
                                                                .number_of_sources = sources,
                                                                .max_contamination_value = 4,
                                                                .source_fuel = 100,
                                                                .random_seed = seed,
                                                                .triangular = triangular});
}

// The reset-made part of a simulator, copied out.
struct Episode {
  // One column per source, with its row index in matrix row 0 and its column index in matrix row
  // 1.
  Eigen::MatrixXi source_points;
  Eigen::MatrixXd positions;
  Eigen::MatrixXi density;
  // u and v are indexed (column, row), the transpose of density, so a rows x cols map gives cols x
  // rows fields.
  Eigen::MatrixXd u, v, wind;
  bool initiated;
  int random_seed;
  MT19937 engine;
};

// The members are plain Eigen matrices, so the views are copied into storage of their own and a
// later step or reset on the simulator cannot alter the snapshot. The values are matched to the
// members by position, so reordering the fields of Episode means reordering this list.
Episode episode_of(const SIMULATOR& sim) {
  return {sim.source_points.view(),
          sim.contamination_position.view(),
          sim.density.view(),
          sim.u.view(),
          sim.v.view(),
          sim.wind_speed.view(),
          sim.initiated,
          sim.random_seed,
          sim.generator};
}

// Everything but the engine and the seed, which a refused reset with a seed does change.
void expect_same_episode(const SIMULATOR& sim, const Episode& e) {
  // The view is turned into a plain matrix first so that both arguments of the comparison have the
  // same type.
  EXPECT_TRUE(same(Eigen::MatrixXi(sim.source_points.view()), e.source_points));
  EXPECT_TRUE(same(Eigen::MatrixXd(sim.contamination_position.view()), e.positions));
  EXPECT_TRUE(same(Eigen::MatrixXi(sim.density.view()), e.density));
  EXPECT_TRUE(same(Eigen::MatrixXd(sim.u.view()), e.u));
  EXPECT_TRUE(same(Eigen::MatrixXd(sim.v.view()), e.v));
  EXPECT_TRUE(same(Eigen::MatrixXd(sim.wind_speed.view()), e.wind));
  EXPECT_EQ(sim.initiated, e.initiated);
}

// Integer spacing of n values from 0 to n, as the index grids hold it.
int spaced(int n, int k) { return n >= 2 ? k * (n / (n - 1)) : 1; }

// What a successful reset should produce, worked out without calling reset. The replay fills it
// and expect_episode compares it with the simulator.
struct Expected {
  Eigen::MatrixXi sources;
  Eigen::Vector2d wind;
  Eigen::MatrixXd u, v;
  // The state after the last replayed draw. Comparing it exposes a missing or extra draw even when
  // the drawn values happen to agree.
  MT19937 engine;
};

// The cellular reset's draws, replayed on `engine`: the source draws when `given` is empty, the
// wind, then x0, y0 and the four wave numbers.
Expected replay_cellular(MT19937 engine, const SIMULATOR& sim, const Eigen::MatrixXi& given) {
  // The engine came in by value, so the caller's copy does not advance. From the simulator only
  // the map and the source count are read, neither of which comes from a reset, so the replay may
  // run before or after the reset it predicts.
  const int rows = sim.map->number_of_rows;
  const int cols = sim.map->number_of_columns;
  Expected e;
  // Size, not shape, decides: 0 x 0, 0 x 2 and 2 x 0 all count as empty and lead to random
  // placement. Given points use no engine output, so the wind is then the first draw.
  if (given.size() > 0) {
    e.sources = given;
  } else {
    const auto& cells = sim.map->visitable_cells;
    e.sources.resize(2, sim.number_of_sources);
    // With no source the loop body does not run, which keeps a map without visitable cells from
    // asking for an index between 0 and -1.
    for (int k = 0; k < sim.number_of_sources; ++k) {
      // The index is drawn over the whole list each time, so a cell can be picked more than once.
      // The upper bound is inclusive, hence the -1.
      const auto& cell = cells[static_cast<std::size_t>(
          uniform_int(engine, 0, static_cast<int>(cells.size()) - 1))];
      e.sources(0, k) = cell.first;
      e.sources(1, k) = cell.second;
    }
  }
  // Component 0 must be drawn before component 1. Separate statements fix that order, which
  // function arguments would not.
  e.wind(0) = uniform_real(engine, -1.0, 1.0);
  e.wind(1) = uniform_real(engine, -1.0, 1.0);
  // x0 is bounded by the column count but is subtracted from the row index below, and y0 the other
  // way round. On a 7 x 9 map x0 lies in 0..8 and y0 in 0..6, so exchanging the bounds would
  // change the replayed values on non-square maps.
  const int x0 = uniform_int(engine, 0, cols - 1);
  const int y0 = uniform_int(engine, 0, rows - 1);
  // The wave numbers are drawn in the order k1, k2, k3, k4 and lie between about 0.031 (pi / 100)
  // and 1.047 (pi / 3). k1 and k3 use a plain double division while k2 and k4 go through
  // pi_over_extended. Keep each in its own form, since the two may round differently.
  const double k1 = 3.141592653589793 / uniform_real(engine, 3.0, 100.0);
  const double k2 = pi_over_extended(uniform_real(engine, 3.0, 100.0));
  const double k3 = 3.141592653589793 / uniform_real(engine, 3.0, 100.0);
  const double k4 = pi_over_extended(uniform_real(engine, 3.0, 100.0));
  e.u.resize(cols, rows);
  e.v.resize(cols, rows);
  for (int i = 0; i < cols; ++i) {
    for (int j = 0; j < rows; ++j) {
      // From three values up the spacing is 1 and the grid is the plain index. Two rows give 0 and
      // 2, because 2 / 1 is 2, and a single row gives 1 instead of 0.
      const int row_index = spaced(rows, j);  // x(i, j)
      const int col_index = spaced(cols, i);  // y(i, j)
      // u vanishes where the row index equals x0, and v below vanishes where the column index
      // equals y0, since the sine of zero is zero there.
      e.u(i, j) = detmath::sin(k2 * static_cast<double>(row_index - x0)) *
                  detmath::cos(k1 * static_cast<double>(col_index - y0));
      e.v(i, j) = -detmath::cos(k4 * static_cast<double>(row_index - x0)) *
                  detmath::sin(k3 * static_cast<double>(col_index - y0));
    }
  }
  e.engine = engine;
  return e;
}

// Builds the expected density from the sources alone, so it does not depend on the simulator's own
// counting. The points must lie on the map, as they are used directly as indices.
Eigen::MatrixXi counts_of(const Eigen::MatrixXi& sources, int rows, int cols) {
  Eigen::MatrixXi counts = Eigen::MatrixXi::Zero(rows, cols);
  // Adding instead of assigning makes repeated points pile up: three sources at (2, 1) give a
  // count of 3 there.
  for (Eigen::Index k = 0; k < sources.cols(); ++k) counts(sources(0, k), sources(1, k)) += 1;
  return counts;
}

// Checks a reset that succeeded: one particle per source, in source order, exactly on the source's
// integer coordinates, and a step counter back at 0.
void expect_episode(const SIMULATOR& sim, const Expected& e) {
  EXPECT_TRUE(sim.initiated);
  EXPECT_EQ(sim.step_count, 0);
  EXPECT_TRUE(same(Eigen::MatrixXi(sim.source_points.view()), e.sources));
  EXPECT_TRUE(same(Eigen::MatrixXd(sim.contamination_position.view()),
                   Eigen::MatrixXd(e.sources.cast<double>())));
  // A fatal assertion, because the two reads below need both components. It returns from this
  // helper only; the calling test goes on.
  ASSERT_EQ(sim.wind_speed.size(), 2);
  EXPECT_EQ(sim.wind_speed(0, 0), e.wind(0));
  EXPECT_EQ(sim.wind_speed(1, 0), e.wind(1));
  EXPECT_TRUE(same(Eigen::MatrixXd(sim.u.view()), e.u));
  EXPECT_TRUE(same(Eigen::MatrixXd(sim.v.view()), e.v));
  EXPECT_TRUE(same(Eigen::MatrixXi(sim.density.view()),
                   counts_of(e.sources, sim.map->number_of_rows, sim.map->number_of_columns)));
  EXPECT_TRUE(sim.generator == e.engine);
}

// Rows of the map used for the refusals (4 x 5):
//   1 1 0 1 1
//   1 2 1 1 1
//   1 1 1 1 0
//   1 1 1 1 1
Eigen::MatrixXi refusal_map() {
  // The refusal cases and their messages rely on these exact cells: code 1 is visitable, while 0
  // and 2 are not.
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(4, 5);
  codes(0, 2) = 0;
  codes(1, 1) = 2;
  codes(2, 4) = 0;
  return codes;
}

// One reset call that must fail. The message gives shapes as points x coordinates, the transpose
// of the matrix passed: a 3 x 2 matrix for three sources reads "2x3 when it should be 3x2".
struct Refusal {
  const char* name;
  int sources;
  Eigen::MatrixXi given;
  std::string message;
};

std::vector<Refusal> refusals() {
  // The expected texts also pin the order of the checks: shape first, then the points one after
  // another, bounds before visitability within a point. In {0,2}, {4,0} the first point is
  // reported although the second is off the map. A column of -1 on a valid row is expected as "not
  // visitable", not as out of bounds.
  return {
      {"3 x 2 for three sources", 3, Eigen::MatrixXi::Zero(3, 2),
       "bad source points shape 2x3 when it should be 3x2"},
      {"2 x 3 for two sources", 2, points({{0, 0}, {0, 1}, {0, 3}}),
       "bad source points shape 3x2 when it should be 2x2"},
      {"1 x 2 for two sources", 2, Eigen::MatrixXi::Zero(1, 2),
       "bad source points shape 2x1 when it should be 2x2"},
      {"2 x 1 for no source", 0, points({{0, 0}}),
       "bad source points shape 1x2 when it should be 0x2"},
      {"row R", 2, points({{0, 0}, {4, 1}}), "bad source point position 4,1 is out of bounds"},
      {"column C", 2, points({{3, 5}, {0, 0}}), "bad source point position 3,5 is out of bounds"},
      {"bounds before visitability", 2, points({{-1, 5}, {0, 0}}),
       "bad source point position -1,5 is out of bounds"},
      {"negative column", 2, points({{0, -1}, {0, 0}}),
       "bad source point position 0,-1 is not visitable"},
      {"code 0", 2, points({{0, 2}, {0, 0}}), "bad source point position 0,2 is not visitable"},
      {"code 2", 2, points({{0, 0}, {1, 1}}), "bad source point position 1,1 is not visitable"},
      {"first failing point decides", 2, points({{0, 2}, {4, 0}}),
       "bad source point position 0,2 is not visitable"},
      {"second point fails", 2, points({{3, 3}, {2, 4}}),
       "bad source point position 2,4 is not visitable"},
      {"far out", 2, points({{5, 9}, {0, 2}}), "bad source point position 5,9 is out of bounds"},
  };
}

// Runs a reset expected to fail; returns the raised text and checks the printed one.
std::string refused_reset(SIMULATOR& sim, int seed, const Eigen::MatrixXi& given,
                          const std::string& printed_line) {
  // If reset returns normally this text is handed back, so the caller's comparison with the
  // expected message fails readably.
  std::string raised = "(nothing raised)";
  testing::internal::CaptureStdout();
  try {
    sim.reset(seed, given);
  } catch (const std::runtime_error& error) {
    raised = error.what();
  }
  // Read after the catch so that the capture ends whether or not reset threw; a capture left open
  // would break the next one.
  const std::string printed = testing::internal::GetCapturedStdout();
  // An empty line means the printed text is not checked, not that nothing may be printed.
  if (!printed_line.empty()) {
    EXPECT_EQ(printed, printed_line + "\n");
  }
  return raised;
}

// Starts from a simulator that has been reset and stepped, then checks that a refused reset leaves
// that episode in place, apart from the step counter and, with a seed, the engine.
TEST(Reset, RefusedSourcePointsKeepThePreviousEpisode) {
  for (const auto& c : refusals()) {
    SCOPED_TRACE(c.name);
    // -1 asks for no reseeding, while 99 reseeds even though the reset is then refused.
    for (const int seed : {-1, 99}) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      auto sim = simulator(refusal_map(), c.sources, false);
      // The setup reset must itself succeed, so the number of points follows the case's source
      // count; the empty matrix serves the case with no source.
      sim->reset(5, c.sources == 3   ? points({{0, 0}, {3, 4}, {1, 2}})
                    : c.sources == 2 ? points({{0, 0}, {3, 4}})
                                     : Eigen::MatrixXi());
      // Two steps bring the counter to 2, so finding 0 after the refusal shows that the refused
      // reset cleared it.
      sim->step();
      sim->step();
      const Episode before = episode_of(*sim);

      EXPECT_EQ(refused_reset(*sim, seed, c.given, c.message), c.message);
      expect_same_episode(*sim, before);
      EXPECT_EQ(sim->step_count, 0);
      if (seed == -1) {
        EXPECT_TRUE(sim->generator == before.engine);
        // 5 comes from the setup reset, which replaced the constructor's 11.
        EXPECT_EQ(sim->random_seed, 5);
      } else {
        // Equality with a freshly seeded engine means the refusal came before any draw.
        EXPECT_TRUE(sim->generator == MT19937(99));
        EXPECT_EQ(sim->random_seed, 99);
      }
    }
  }
}

// Here no earlier episode exists, so the refused reset must leave the simulator as constructed,
// with initiated false and step still refusing to run.
TEST(Reset, RefusedFirstResetLeavesStepRefused) {
  struct Case {
    const char* name;
    Eigen::MatrixXi codes;
    int sources;
    Eigen::MatrixXi given;
    std::string message;
    // Whether stdout is compared as well. When false, only the raised text is checked.
    bool printed;
  };
  // The last two cases pass empty matrices to ask for random placement on maps without a code-1
  // cell: one all 2, the other all 0.
  const std::vector<Case> cases{
      {"bad shape", refusal_map(), 2, points({{0, 0}}),
       "bad source points shape 1x2 when it should be 2x2", true},
      {"not visitable", refusal_map(), 2, points({{0, 0}, {1, 1}}),
       "bad source point position 1,1 is not visitable", true},
      {"random placement without a visitable cell", Eigen::MatrixXi::Constant(3, 3, 2), 3,
       Eigen::MatrixXi(), "cannot place 3 source points at random: the map has no visitable cell",
       false},
      {"random placement on an all-zero map", Eigen::MatrixXi::Zero(4, 2), 1, Eigen::MatrixXi(2, 0),
       "cannot place 1 source points at random: the map has no visitable cell", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = simulator(c.codes, c.sources, false);
    const Episode before = episode_of(*sim);
    EXPECT_EQ(refused_reset(*sim, -1, c.given, c.printed ? c.message : ""), c.message);
    expect_same_episode(*sim, before);
    EXPECT_TRUE(sim->generator == before.engine);
    EXPECT_FALSE(sim->initiated);

    // With a seed the engine is reseeded all the same.
    EXPECT_EQ(refused_reset(*sim, 42, c.given, c.printed ? c.message : ""), c.message);
    expect_same_episode(*sim, before);
    // This holds for random placement too: the lack of visitable cells is noticed before an index
    // is drawn.
    EXPECT_TRUE(sim->generator == MT19937(42));
    EXPECT_EQ(sim->random_seed, 42);

    EXPECT_TRUE(test_support::step_refused(*sim));
    EXPECT_EQ(sim->contamination_position.size(), 0);
  }
}

// Compares full resets with the replay, then checks single entries by hand, so that a layout
// mistake shared by the helpers would still show.
TEST(Reset, GivenSourcePointsAreReadColumnByColumn) {
  struct Case {
    const char* name;
    Eigen::MatrixXi codes;
    Eigen::MatrixXi given;
  };
  Eigen::MatrixXi two_by_two(2, 2);
  // Eigen's comma initializer fills row by row, so the columns, and with them the sources, are (1,
  // 3) and (2, 0).
  two_by_two << 1, 2,  // row 0: the sources' rows
      3, 0;            // row 1: their columns
  // A repeated point is accepted and puts two particles on (1, 3).
  const std::vector<Case> cases{
      {"two sources", Eigen::MatrixXi::Ones(4, 5), two_by_two},
      {"repeated point", Eigen::MatrixXi::Ones(4, 5), points({{1, 3}, {1, 3}, {0, 0}})},
      {"last row and column", refusal_map(), points({{3, 4}, {2, 3}, {3, 0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = simulator(c.codes, static_cast<int>(c.given.cols()), false);
    // Seed 8 replaces the constructor's engine, so the replay starts from a fresh engine rather
    // than from sim->generator.
    const Expected expected = replay_cellular(MT19937(8), *sim, c.given);
    sim->reset(8, c.given);
    expect_episode(*sim, expected);
  }
  // Column 0 is source 0.
  auto sim = simulator(Eigen::MatrixXi::Ones(4, 5), 2, false);
  // Read row by row, the same matrix would mean (1, 2) and (3, 0). Both are valid cells of this
  // map, so no refusal would reveal the mix-up; the values below do.
  sim->reset(8, two_by_two);
  EXPECT_EQ(sim->source_points(0, 0), 1);
  EXPECT_EQ(sim->source_points(1, 0), 3);
  EXPECT_EQ(sim->contamination_position(0, 1), 2.0);
  EXPECT_EQ(sim->contamination_position(1, 1), 0.0);
  EXPECT_EQ(sim->density(1, 3), 1);
  EXPECT_EQ(sim->density(2, 0), 1);
}

TEST(Reset, RandomPlacementDrawsVisitableCellsWithReplacement) {
  // The only visitable cell is (2, 1). The code 2 at (0, 3) is there to show that a non-zero code
  // alone does not make a cell eligible.
  Eigen::MatrixXi one_cell = Eigen::MatrixXi::Zero(3, 4);
  one_cell(2, 1) = 1;
  one_cell(0, 3) = 2;
  struct Case {
    const char* name;
    Eigen::MatrixXi codes;
    int sources;
    Eigen::MatrixXi given;  // empty in every case
  };
  const std::vector<Case> cases{
      {"one visitable cell", one_cell, 3, Eigen::MatrixXi()},
      {"open map", Eigen::MatrixXi::Ones(6, 7), 5, Eigen::MatrixXi()},
      {"mixed map", refusal_map(), 4, Eigen::MatrixXi()},
      {"0 x 2 counts as empty", refusal_map(), 2, Eigen::MatrixXi(0, 2)},
      {"2 x 0 counts as empty", refusal_map(), 2, Eigen::MatrixXi(2, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = simulator(c.codes, c.sources, false);
    // With seed -1 the reset continues the current engine, so the replay must copy it before reset
    // advances it.
    const Expected expected = replay_cellular(sim->generator, *sim, Eigen::MatrixXi());
    sim->reset(-1, c.given);
    expect_episode(*sim, expected);
  }
  // All three sources, and so all three particles, on the one visitable cell.
  auto sim = simulator(one_cell, 3, false);
  sim->reset(-1, Eigen::MatrixXi());
  EXPECT_TRUE(same(Eigen::MatrixXi(sim->source_points.view()), points({{2, 1}, {2, 1}, {2, 1}})));
  EXPECT_EQ(sim->density(2, 1), 3);
  EXPECT_EQ(Eigen::MatrixXi(sim->density.view()).sum(), 3);
}

TEST(Reset, NoSourcePointsKeepsAnEmptySourceMatrix) {
  // With no source, an empty matrix draws nothing for the sources and places no particle.
  for (const bool triangular : {false, true}) {
    SCOPED_TRACE(triangular ? "triangular" : "cellular");
    // Code 2 everywhere leaves no visitable cell, yet this reset must succeed because no source
    // has to be placed.
    auto sim = simulator(Eigen::MatrixXi::Constant(5, 4, 2), 0, triangular);
    MT19937 engine = sim->generator;
    sim->reset(-1, Eigen::MatrixXi());
    EXPECT_TRUE(sim->initiated);
    // The matrix passed in is 0 x 0, but the stored one keeps its two coordinate rows.
    EXPECT_EQ(sim->source_points.rows(), 2);
    EXPECT_EQ(sim->source_points.cols(), 0);
    EXPECT_EQ(sim->contamination_position.cols(), 0);
    EXPECT_TRUE(same(Eigen::MatrixXi(sim->density.view()), Eigen::MatrixXi::Zero(5, 4)));
    if (triangular) {
      // No centre: the field stays still, and only the wind is drawn.
      EXPECT_TRUE(same(Eigen::MatrixXd(sim->u.view()), Eigen::MatrixXd::Zero(4, 5)));
      EXPECT_TRUE(same(Eigen::MatrixXd(sim->v.view()), Eigen::MatrixXd::Zero(4, 5)));
      // Two wind draws at two engine outputs each.
      engine.discard(4);
      EXPECT_TRUE(sim->generator == engine);
    } else {
      expect_episode(*sim, replay_cellular(engine, *sim, Eigen::MatrixXi()));
    }
  }
}

TEST(Reset, CellularFieldFollowsTheIndexGrids) {
  // Non-square maps, and maps of one or two rows or columns, whose index grids are not plain
  // indices.
  const std::vector<std::pair<int, int>> shapes{{7, 9}, {9, 7}, {2, 5}, {5, 2}, {1, 4}, {3, 1}};
  for (const auto& [rows, cols] : shapes) {
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
    auto sim = simulator(Eigen::MatrixXi::Ones(rows, cols), 2, false);
    // Opposite corners exist on every shape listed: on 1 x 4 they are (0, 0) and (0, 3), on 3 x 1
    // they are (2, 0) and (0, 0).
    const Eigen::MatrixXi given = points({{rows - 1, 0}, {0, cols - 1}});
    const Expected expected = replay_cellular(MT19937(123), *sim, given);
    sim->reset(123, given);
    expect_episode(*sim, expected);
  }
}

TEST(Reset, TriangularFieldPushesAwayFromTheFirstSource) {
  // 12 x 12, centre at row 5, column 5; the second source plays no part.
  auto sim = simulator(Eigen::MatrixXi::Ones(12, 12), 2, true);
  // A second engine with the reset's seed, kept aside to replay the draws at the end of the test.
  MT19937 engine(31);
  sim->reset(31, points({{5, 5}, {9, 2}}));

  // The magnitude at distance d is d / d^1.2, with d measured along the longer axis only. The
  // decimal checks below tie these two values to known numbers.
  const double four = 4.0 / detmath::pow(4.0, 1.2);
  const double three = 3.0 / detmath::pow(3.0, 1.2);
  EXPECT_NEAR(four, 0.757858283255, 1e-12);
  EXPECT_NEAR(three, 0.80274156176, 1e-11);
  struct Probe {
    int row, col;
    double u, v;
  };
  // Examples from the centre (5, 5): (9, 6) is 4 rows and 1 column away, so v gets four; (8, 8) is
  // a 3-3 tie, so u gets three; (0, 5) lies on the border and stays at zero.
  const std::vector<Probe> probes{
      {5, 9, four, 0.0},   {9, 6, 0.0, four},  {8, 8, three, 0.0}, {5, 2, -three, 0.0},
      {2, 5, 0.0, -three}, {1, 5, 0.0, -four}, {3, 8, three, 0.0}, {0, 5, 0.0, 0.0},
      {11, 5, 0.0, 0.0},   {5, 0, 0.0, 0.0},   {5, 11, 0.0, 0.0},  {0, 0, 0.0, 0.0},
  };
  for (const auto& p : probes) {
    SCOPED_TRACE("cell " + std::to_string(p.row) + "," + std::to_string(p.col));
    EXPECT_DOUBLE_EQ(sim->u(p.col, p.row), p.u);
    EXPECT_DOUBLE_EQ(sim->v(p.col, p.row), p.v);
  }

  // Every cell: the border still, the interior pushed along its longer axis (ties to the column
  // axis) with magnitude d^(1 - 1.2).
  ASSERT_EQ(sim->u.rows(), 12);
  ASSERT_EQ(sim->u.cols(), 12);
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 12; ++c) {
      // The centre holds random values, checked further down. It would also make the power below
      // infinite, as zero raised to -0.2.
      if (r == 5 && c == 5) continue;
      SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
      double expected_u = 0.0;
      double expected_v = 0.0;
      if (r > 0 && r < 11 && c > 0 && c < 11) {
        const int dr = r - 5;
        const int dc = c - 5;
        // The strict comparison sends ties to the column branch. With the centre skipped, the
        // longer distance is at least 1 in both branches.
        if (std::abs(dr) > std::abs(dc)) {
          expected_v = (dr > 0 ? 1 : -1) * detmath::pow(std::abs(dr), -0.2);
        } else {
          expected_u = (dc > 0 ? 1 : -1) * detmath::pow(std::abs(dc), -0.2);
        }
      }
      // A tolerance is needed because pow(d, -0.2) and d / pow(d, 1.2) can differ in the last
      // bits.
      EXPECT_NEAR(sim->u(c, r), expected_u, 1e-14);
      EXPECT_NEAR(sim->v(c, r), expected_v, 1e-14);
    }
  }

  // The centre takes two integer draws on [-1, 1] after the wind: u first, then v.
  engine.discard(4);
  // Each draw sits in a statement of its own, which fixes the order: u takes the first, v the
  // second.
  EXPECT_EQ(sim->u(5, 5), static_cast<double>(uniform_int(engine, -1, 1)));
  EXPECT_EQ(sim->v(5, 5), static_cast<double>(uniform_int(engine, -1, 1)));
  EXPECT_TRUE(sim->generator == engine);
}

// Counts engine outputs to show that the two centre draws are made only when the centre lies
// strictly inside the border.
TEST(Reset, TriangularFieldDrawsOnlyAtAnInteriorCentre) {
  struct Case {
    const char* name;
    int rows, cols;
    std::pair<int, int> centre;
    int outputs;  // engine outputs after the reseed: 4 for the wind, 2 per centre draw
  };
  // A 6 x 5 map has interior rows 1 to 4 and columns 1 to 3, so (2, 3) draws while (0, 3) and (2,
  // 4) do not. With two rows or two columns every cell is on the border.
  const std::vector<Case> cases{
      {"interior centre", 6, 5, {2, 3}, 6},           {"centre on row 0", 6, 5, {0, 3}, 4},
      {"centre on the last column", 6, 5, {2, 4}, 4}, {"two rows: no interior", 2, 6, {1, 2}, 4},
      {"two columns: no interior", 6, 2, {3, 1}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = simulator(Eigen::MatrixXi::Ones(c.rows, c.cols), 1, true);
    sim->reset(17, points({c.centre}));
    MT19937 engine(17);
    engine.discard(static_cast<unsigned long long>(c.outputs));
    EXPECT_TRUE(sim->generator == engine);
    ASSERT_EQ(sim->u.rows(), c.cols);
    ASSERT_EQ(sim->u.cols(), c.rows);
    // A map that is all border must have a field of zeros throughout, the source's own cell
    // included.
    if (c.rows <= 2 || c.cols <= 2) {
      EXPECT_TRUE(same(Eigen::MatrixXd(sim->u.view()), Eigen::MatrixXd::Zero(c.cols, c.rows)));
      EXPECT_TRUE(same(Eigen::MatrixXd(sim->v.view()), Eigen::MatrixXd::Zero(c.cols, c.rows)));
    }
  }
}

TEST(Reset, SeedDecidesTheEpisode) {
  // The two simulators are built with different seeds, so any agreement later must come from the
  // seed given to reset.
  auto sim = simulator(refusal_map(), 3, false);
  auto twin = simulator(refusal_map(), 3, false, 2024);

  // The same seed twice: the same episode, whatever came before.
  sim->reset(64, Eigen::MatrixXi());
  const Episode first = episode_of(*sim);
  // The steps move particles and advance the engine, so the next reset with 64 has something to
  // undo. Fuel and the flow accumulator are not part of Episode and are not compared here.
  for (int k = 0; k < 3; ++k) sim->step();
  twin->reset(64, Eigen::MatrixXi());
  sim->reset(64, Eigen::MatrixXi());
  for (const SIMULATOR* s : {sim.get(), twin.get()}) {
    expect_same_episode(*s, first);
    EXPECT_TRUE(s->generator == first.engine);
    EXPECT_EQ(s->random_seed, 64);
    EXPECT_EQ(s->step_count, 0);
  }

  // Seed -1: the engine goes on, so the next episode differs; the seed stays.
  sim->reset(-1, Eigen::MatrixXi());
  const Episode second = episode_of(*sim);
  // Still the 64 of the last seeded reset, since -1 is not stored as a seed.
  EXPECT_EQ(second.random_seed, 64);
  EXPECT_FALSE(second.engine == first.engine);
  // These inequalities are repeatable, not a matter of chance: seed 64 fixes both episodes.
  EXPECT_FALSE(second.wind == first.wind);
  EXPECT_FALSE(second.u == first.u);
  sim->reset(-1, Eigen::MatrixXi());
  // A further unseeded reset must draw again instead of repeating the second episode.
  EXPECT_FALSE(sim->generator == second.engine);
  EXPECT_FALSE(Eigen::MatrixXd(sim->wind_speed.view()) == second.wind);
}

}  // namespace
