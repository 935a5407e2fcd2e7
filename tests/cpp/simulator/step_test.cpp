// step: the move phase (drift, dispersion, leaving, refused moves, full cells), the emission
// phase (shared accumulator, fuel, spawn rules), the diagnostics, and the engine outputs used.
//
// Positions are made deterministic with gamma = 0 and drifts written into the current field by
// hand (kc = 1, kw = 0, dt = 1); the dispersion still takes its four outputs per particle, which
// the tests count by comparing the engine with a copy advanced by the expected number.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "numerics/random_draws.hpp"
#include "simulator/simulator.hpp"
#include "test_support.hpp"

namespace {

using test_support::Cells;
using test_support::points;
using test_support::same;
using Positions = std::vector<Eigen::Vector2d>;

struct Params {
  Eigen::MatrixXi codes;
  double dt = 1.0;
  double kw = 0.0;
  double kc = 1.0;
  double gamma = 0.0;
  double flow = 0.0;
  int sources = 0;
  int cap = 1000;
  int fuel = 0;
  bool triangular = true;
};

std::unique_ptr<SIMULATOR> build(const Params& s, int seed = 5) {
  return std::make_unique<SIMULATOR>(s.codes, SimulatorParameters{.dt = s.dt,
                                                                  .kw = s.kw,
                                                                  .kc = s.kc,
                                                                  .gamma = s.gamma,
                                                                  .flow = s.flow,
                                                                  .number_of_sources = s.sources,
                                                                  .max_contamination_value = s.cap,
                                                                  .source_fuel = s.fuel,
                                                                  .random_seed = seed,
                                                                  .triangular = s.triangular});
}

Eigen::MatrixXd as_matrix(const Positions& positions) {
  Eigen::MatrixXd m(2, static_cast<Eigen::Index>(positions.size()));
  for (Eigen::Index k = 0; k < m.cols(); ++k) m.col(k) = positions[static_cast<std::size_t>(k)];
  return m;
}

Eigen::MatrixXd positions_of(const SIMULATOR& sim) { return sim.contamination_position.view(); }

Eigen::MatrixXi recount(const SIMULATOR& sim) {
  Eigen::MatrixXi counts =
      Eigen::MatrixXi::Zero(sim.map->number_of_rows, sim.map->number_of_columns);
  for (Eigen::Index k = 0; k < sim.contamination_position.cols(); ++k) {
    counts(static_cast<int>(sim.contamination_position(0, k)),
           static_cast<int>(sim.contamination_position(1, k))) += 1;
  }
  return counts;
}

// Replaces the particles and recounts `density` for them.
void place(SIMULATOR& sim, const Positions& positions) {
  sim.contamination_position = SharedMatrix<double>::from(as_matrix(positions));
  sim.density = SharedMatrix<int>::from(recount(sim));
}

// The current field's value at cell (r, c): dr along the row coordinate, dc along the column.
void set_drift(SIMULATOR& sim, int r, int c, double dr, double dc) {
  sim.v(c, r) = dr;
  sim.u(c, r) = dc;
}

std::string step_printing(SIMULATOR& sim) {
  testing::internal::CaptureStdout();
  sim.step();
  return testing::internal::GetCapturedStdout();
}

MT19937 advanced(MT19937 engine, unsigned long long outputs) {
  engine.discard(outputs);
  return engine;
}

// Rows of the map used for the single-particle moves (5 x 5):
//   1 1 1 1 1
//   1 1 0 1 1
//   1 1 1 2 1
//   1 1 1 1 1
//   1 1 1 1 1
Eigen::MatrixXi move_map() {
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(5, 5);
  codes(1, 2) = 0;
  codes(2, 3) = 2;
  return codes;
}

TEST(Step, RefusedBeforeTheFirstReset) {
  Params s;
  s.codes = Eigen::MatrixXi::Ones(4, 4);
  s.sources = 1;
  s.fuel = 10;
  s.flow = 5.0;
  auto sim = build(s);
  EXPECT_TRUE(test_support::step_refused(*sim));
  EXPECT_EQ(sim->step_count, 0);
  EXPECT_EQ(sim->contamination_position.size(), 0);
  EXPECT_EQ(sim->source_fuel, 10);
  EXPECT_EQ(sim->flow_accumulator, 0.0f);
}

TEST(Step, NothingToMoveOrEmitOnlyCountsTheStep) {
  Params s;
  s.codes = Eigen::MatrixXi::Ones(4, 4);
  s.sources = 2;
  s.flow = 3.0;
  s.fuel = 0;
  auto sim = build(s);
  sim->reset(5, points({{1, 1}, {2, 2}}));
  place(*sim, {});
  sim->flow_accumulator = 0.25f;
  const MT19937 engine = sim->generator;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(step_printing(*sim), "");
    EXPECT_EQ(sim->step_count, k);
  }
  EXPECT_TRUE(sim->generator == engine);
  EXPECT_EQ(sim->flow_accumulator, 0.25f);
  EXPECT_EQ(sim->contamination_position.cols(), 0);

  // A counter at its largest value wraps instead of overflowing (undefined for a signed int).
  sim->step_count = std::numeric_limits<int>::max();
  EXPECT_EQ(step_printing(*sim), "");
  EXPECT_EQ(sim->step_count, std::numeric_limits<int>::min());
}

TEST(Step, SingleParticleOutcomes) {
  struct Case {
    const char* name;
    double dr, dc;  // drift at the particle's cell (2, 1)
    bool leaves;
    bool moves;  // false: refused, stays put
  };
  const std::vector<Case> cases{
      {"no drift keeps the exact position", 0.0, 0.0, false, true},
      {"into a code-1 cell", 0.0, 1.0, false, true},
      {"refused by code 0", -1.0, 1.0, false, false},
      {"refused by code 2", 0.0, 2.0, false, false},
      {"column -0.5 lies in column 0", 0.0, -2.0, false, true},
      {"column -1.0 is outside", 0.0, -2.5, true, false},
      {"row -0.5 lies in row 0", -3.0, 0.0, false, true},
      {"row -1.0 is outside", -3.5, 0.0, true, false},
      {"row 4.75 lies in the last row", 2.25, 0.0, false, true},
      {"row R is outside", 2.5, 0.0, true, false},
      {"column C is outside", 0.0, 3.5, true, false},
  };
  const Eigen::Vector2d start(2.5, 1.5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Params s;
    s.codes = move_map();
    auto sim = build(s);
    sim->reset(5, Eigen::MatrixXi());
    place(*sim, {start});
    set_drift(*sim, 2, 1, c.dr, c.dc);
    const MT19937 engine = sim->generator;

    EXPECT_EQ(step_printing(*sim), "");
    EXPECT_TRUE(sim->generator == advanced(engine, 4));
    EXPECT_EQ(sim->step_count, 1);
    if (c.leaves) {
      EXPECT_EQ(sim->contamination_position.rows(), 2);
      EXPECT_EQ(sim->contamination_position.cols(), 0);
      EXPECT_TRUE(same(Eigen::MatrixXi(sim->density.view()), Eigen::MatrixXi::Zero(5, 5)));
      continue;
    }
    const Eigen::Vector2d expected =
        c.moves ? Eigen::Vector2d(start(0) + c.dr, start(1) + c.dc) : start;
    EXPECT_TRUE(same(positions_of(*sim), as_matrix({expected})));
    EXPECT_TRUE(same(Eigen::MatrixXi(sim->density.view()), recount(*sim)));
  }
}

TEST(Step, ParticleIsNotCountedAgainstItsOwnCell) {
  // Two particles in one cell at the cap of 2, neither drifting: each leaves its count first, so
  // neither searches, and both keep their exact positions.
  Params s;
  s.codes = Eigen::MatrixXi::Ones(5, 5);
  s.cap = 2;
  auto sim = build(s);
  sim->reset(5, Eigen::MatrixXi());
  const Positions start{{2.5, 1.5}, {2.75, 1.25}};
  place(*sim, start);
  const MT19937 engine = sim->generator;
  EXPECT_EQ(step_printing(*sim), "");
  EXPECT_TRUE(same(positions_of(*sim), as_matrix(start)));
  EXPECT_EQ(sim->density(2, 1), 2);
  EXPECT_TRUE(sim->generator == advanced(engine, 8));
}

TEST(Step, MoveFollowsCurrentWindAndDispersion) {
  // 6 x 9 so that a transposed current field shows; every cell its own current.
  Params s;
  s.codes = Eigen::MatrixXi::Ones(6, 9);
  s.dt = 0.9;
  s.kc = 0.7;
  s.kw = 0.5;
  s.gamma = 0.05;
  auto sim = build(s);
  sim->reset(5, Eigen::MatrixXi());
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 9; ++c) set_drift(*sim, r, c, 0.1 * r - 0.05 * c, 0.03 * c - 0.02 * r);
  }
  sim->wind_speed(0, 0) = 0.4;
  sim->wind_speed(1, 0) = -0.3;
  place(*sim, {{1.5, 1.5}, {2.25, 6.75}, {4.125, 3.5}, {3.0, 7.0}, {2.5, 1.5}});

  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE("step " + std::to_string(step + 1));
    MT19937 engine = sim->generator;
    Eigen::MatrixXd expected = positions_of(*sim);
    for (Eigen::Index k = 0; k < expected.cols(); ++k) {
      const double p0 = expected(0, k);
      const double p1 = expected(1, k);
      const double e0 = s.gamma * uniform_real(engine, -2.0, 2.0);
      const double e1 = s.gamma * uniform_real(engine, -2.0, 2.0);
      const int r = static_cast<int>(p0);
      const int c = static_cast<int>(p1);
      const double a0 = s.kc * sim->v(c, r) + s.kw * sim->wind_speed(0, 0);
      const double a1 = s.kc * sim->u(c, r) + s.kw * sim->wind_speed(1, 0);
      expected(0, k) = ((a0 * s.dt) + e0) + p0;
      expected(1, k) = ((a1 * s.dt) + e1) + p1;
    }
    EXPECT_EQ(step_printing(*sim), "");
    EXPECT_TRUE(same(positions_of(*sim), expected));
    EXPECT_TRUE(same(Eigen::MatrixXi(sim->density.view()), recount(*sim)));
    EXPECT_TRUE(sim->generator == engine);
  }
}

TEST(Step, LeavingParticlesAreDroppedInOrder) {
  // Four particles in four cells; a cell's drift either sends its particle out over row 0 or
  // half a column to the right. Every particle is visited once, leaving or not.
  const Positions start{{1.5, 0.5}, {2.5, 1.5}, {3.5, 2.5}, {4.5, 3.5}};
  const std::vector<std::string> patterns{"LMMM", "MLMM", "LLMM", "MMML", "LMLM", "MMMM", "LLLL"};
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(pattern);
    Params s;
    s.codes = Eigen::MatrixXi::Ones(6, 6);
    auto sim = build(s);
    sim->reset(5, Eigen::MatrixXi());
    place(*sim, start);
    Positions expected;
    for (std::size_t k = 0; k < start.size(); ++k) {
      const auto r = static_cast<int>(start[k](0));
      const auto c = static_cast<int>(start[k](1));
      if (pattern[k] == 'L') {
        set_drift(*sim, r, c, -10.0, 0.0);
      } else {
        set_drift(*sim, r, c, 0.0, 0.5);
        expected.emplace_back(start[k](0), start[k](1) + 0.5);
      }
    }
    const MT19937 engine = sim->generator;
    EXPECT_EQ(step_printing(*sim), "");
    EXPECT_TRUE(same(positions_of(*sim), as_matrix(expected)));
    EXPECT_TRUE(same(Eigen::MatrixXi(sim->density.view()), recount(*sim)));
    EXPECT_TRUE(sim->generator == advanced(engine, 16));
  }
}

TEST(Step, FullCellSearchStartsFromTheProposedPosition) {
  // Rows of a 5 x 7 map: around cell (2, 3) only (2, 4) is visitable, while around the mover's
  // own cell (2, 1) several cells are.
  //   1 1 1 1 1 1 1
  //   1 1 0 0 0 1 1
  //   1 1 0 1 1 1 1
  //   1 1 0 0 0 1 1
  //   1 1 1 1 1 1 1
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(5, 7);
  for (const auto& [r, c] : Cells{{1, 2}, {1, 3}, {1, 4}, {2, 2}, {3, 2}, {3, 3}, {3, 4}}) {
    codes(r, c) = 0;
  }
  Params s;
  s.codes = codes;
  s.cap = 1;
  auto sim = build(s);
  sim->reset(5, Eigen::MatrixXi());
  // The mover drifts two columns onto (2, 3), where the second particle already is.
  place(*sim, {{2.5, 1.5}, {2.25, 3.75}});
  set_drift(*sim, 2, 1, 0.0, 2.0);
  MT19937 engine = sim->generator;
  EXPECT_EQ(step_printing(*sim), "");
  EXPECT_TRUE(same(positions_of(*sim), as_matrix({{2.5, 4.5}, {2.25, 3.75}})));
  EXPECT_TRUE(same(Eigen::MatrixXi(sim->density.view()), recount(*sim)));
  // Dispersion, one integer draw over the single candidate, the second particle's dispersion.
  engine.discard(4);
  uniform_int(engine, 0, 0);
  engine.discard(4);
  EXPECT_TRUE(sim->generator == engine);
}

TEST(Step, FullCellSearchDrawsAmongItsRing) {
  // On an open map the mover's proposed cell (2, 2) is full; all eight cells around it have
  // room (its own old cell included, its count already dropped). One integer draw picks one.
  const std::vector<std::pair<int, int>> ring{{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                              {0, 1},   {1, -1}, {1, 0},  {1, 1}};
  for (int seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Params s;
    s.codes = Eigen::MatrixXi::Ones(5, 5);
    s.cap = 1;
    auto sim = build(s, seed);
    sim->reset(seed, Eigen::MatrixXi());
    place(*sim, {{2.5, 1.5}, {2.2, 2.2}});
    set_drift(*sim, 2, 1, 0.0, 1.0);
    MT19937 engine = sim->generator;
    engine.discard(4);
    const auto& offset = ring[static_cast<std::size_t>(uniform_int(engine, 0, 7))];
    engine.discard(4);
    EXPECT_EQ(step_printing(*sim), "");
    EXPECT_TRUE(same(positions_of(*sim),
                     as_matrix({{2.5 + offset.first, 2.5 + offset.second}, {2.2, 2.2}})));
    EXPECT_TRUE(same(Eigen::MatrixXi(sim->density.view()), recount(*sim)));
    EXPECT_TRUE(sim->generator == engine);
  }
}

TEST(Step, FailedSearchKeepsTheProposedPosition) {
  // 2 x 2: no ring is ever searched. The mover lands on the full cell anyway, and the particle
  // already there then finds its own cell over the cap and gives up too.
  Params s;
  s.codes = Eigen::MatrixXi::Ones(2, 2);
  s.cap = 1;
  auto sim = build(s);
  sim->reset(5, Eigen::MatrixXi());
  place(*sim, {{0.5, 0.5}, {0.25, 1.25}});
  set_drift(*sim, 0, 0, 0.0, 1.0);
  const MT19937 engine = sim->generator;
  EXPECT_EQ(step_printing(*sim), "looked for too long\nlooked for too long\n");
  EXPECT_TRUE(same(positions_of(*sim), as_matrix({{0.5, 1.5}, {0.25, 1.25}})));
  EXPECT_EQ(sim->density(0, 1), 2);
  EXPECT_EQ(sim->density(0, 0), 0);
  EXPECT_TRUE(sim->generator == advanced(engine, 8));
}

TEST(Step, LostCountDiagnostics) {
  // The count of the particle's cell is wiped by hand first, so that taking the particle out of
  // it would go below zero.
  struct Case {
    const char* name;
    double dc;
    std::string printed;
    Eigen::MatrixXd positions;
  };
  const std::vector<Case> cases{
      {"leaving", -2.0,
       "something weird happened, erased particle where should be none, move out at 32.25  0.5\n",
       Eigen::MatrixXd(2, 0)},
      {"moving", 1.0,
       "something weird happened, erased particle where should be none, move in at 3  2.25  0.5\n",
       as_matrix({{2.25, 1.5}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Params s;
    s.codes = Eigen::MatrixXi::Ones(5, 5);
    auto sim = build(s);
    sim->reset(5, Eigen::MatrixXi());
    place(*sim, {{2.25, 0.5}});
    set_drift(*sim, 2, 0, 0.0, c.dc);
    sim->density(2, 0) = 0;
    sim->step_count = 3;
    EXPECT_EQ(step_printing(*sim), c.printed);
    EXPECT_TRUE(same(positions_of(*sim), c.positions));
    // The old cell's count is set back to 0 on both paths.
    EXPECT_EQ(sim->density(2, 0), 0);
    EXPECT_EQ(Eigen::MatrixXi(sim->density.view()).sum(), c.positions.cols());
    EXPECT_EQ(sim->step_count, 4);
  }
}

// Emission from one source at (2, 2) of a 5 x 5 map, the reset's particle taken away so that
// only the spawn draws.
std::unique_ptr<SIMULATOR> spawner(const Eigen::MatrixXi& codes, double gamma, double flow,
                                   int cap) {
  Params s;
  s.codes = codes;
  s.gamma = gamma;
  s.flow = flow;
  s.kc = 0.0;
  s.sources = 1;
  s.cap = cap;
  s.fuel = 1000;
  return build(s);
}

TEST(Step, SpawnNeedsANonZeroCode) {
  // Every cell but the source's has code 2 (accepted) or 0 (the spawn goes onto the source).
  for (const int code : {2, 0}) {
    SCOPED_TRACE("surrounding code " + std::to_string(code));
    Eigen::MatrixXi codes = Eigen::MatrixXi::Constant(5, 5, code);
    codes(2, 2) = 1;
    auto sim = spawner(codes, 1.0, 1.5, 100);
    int off_source = 0;
    for (int seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      sim->reset(seed, points({{2, 2}}));
      place(*sim, {});
      sim->flow_accumulator = 0.0f;
      const int fuel = sim->source_fuel;
      MT19937 engine = sim->generator;
      const double e0 = 1.0 * uniform_real(engine, -2.0, 2.0);
      const double e1 = 1.0 * uniform_real(engine, -2.0, 2.0);
      Eigen::Vector2d q(2.0 + e0, 2.0 + e1);
      const bool on_source = static_cast<int>(q(0)) == 2 && static_cast<int>(q(1)) == 2;
      if (!on_source) ++off_source;
      if (!on_source && code == 0) q = Eigen::Vector2d(2.0, 2.0);

      EXPECT_EQ(step_printing(*sim), "");
      EXPECT_TRUE(same(positions_of(*sim), as_matrix({q})));
      EXPECT_TRUE(same(Eigen::MatrixXi(sim->density.view()), recount(*sim)));
      EXPECT_EQ(sim->source_fuel, fuel - 1);
      EXPECT_EQ(sim->flow_accumulator, 0.5f);
      EXPECT_TRUE(sim->generator == engine);
    }
    EXPECT_GT(off_source, 10);
  }
}

TEST(Step, SpawnOnAFullCellSearchesFromIt) {
  // gamma 0: the spawn proposes the source itself, whose cell already holds the reset's
  // particle (cap 1), so it goes to a ring-1 cell drawn after both dispersions.
  const std::vector<std::pair<int, int>> ring{{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                              {0, 1},   {1, -1}, {1, 0},  {1, 1}};
  auto sim = spawner(Eigen::MatrixXi::Ones(5, 5), 0.0, 1.5, 1);
  for (int seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    sim->reset(seed, points({{2, 2}}));
    sim->flow_accumulator = 0.0f;
    MT19937 engine = sim->generator;
    engine.discard(8);
    const auto& offset = ring[static_cast<std::size_t>(uniform_int(engine, 0, 7))];
    EXPECT_EQ(step_printing(*sim), "");
    EXPECT_TRUE(same(positions_of(*sim),
                     as_matrix({{2.0, 2.0}, {2.0 + offset.first, 2.0 + offset.second}})));
    EXPECT_TRUE(same(Eigen::MatrixXi(sim->density.view()), recount(*sim)));
    EXPECT_TRUE(sim->generator == engine);
  }
}

TEST(Step, SpawnOutsideTheMapCostsTheAccumulatorButNoFuel) {
  // Source at (0, 0), dispersion up to +-3: some spawns fall outside. The accumulator starts at
  // 3, so there are two attempts (at 3 and at 2) and it ends at 1.
  auto sim = spawner(Eigen::MatrixXi::Ones(3, 3), 1.5, 3.0, 100);
  int outside_attempts = 0;
  int inside_attempts = 0;
  for (int seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    sim->reset(seed, points({{0, 0}}));
    place(*sim, {});
    sim->flow_accumulator = 0.0f;
    sim->source_fuel = 10;
    MT19937 engine = sim->generator;
    Positions expected;
    std::string printed;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const double q0 = 0.0 + 1.5 * uniform_real(engine, -2.0, 2.0);
      const double q1 = 0.0 + 1.5 * uniform_real(engine, -2.0, 2.0);
      if (q0 <= -1.0 || q0 >= 3.0 || q1 <= -1.0 || q1 >= 3.0) {
        printed += "something really bad happened with simulator, particle spawned outside map\n";
        ++outside_attempts;
      } else {
        expected.emplace_back(q0, q1);
        ++inside_attempts;
      }
    }
    EXPECT_EQ(step_printing(*sim), printed);
    EXPECT_TRUE(same(positions_of(*sim), as_matrix(expected)));
    EXPECT_TRUE(same(Eigen::MatrixXi(sim->density.view()), recount(*sim)));
    EXPECT_EQ(sim->source_fuel, 10 - static_cast<int>(expected.size()));
    EXPECT_EQ(sim->flow_accumulator, 1.0f);
    EXPECT_TRUE(sim->generator == engine);
  }
  EXPECT_GT(outside_attempts, 0);
  EXPECT_GT(inside_attempts, 0);
}

// Three sources far apart on a large open map; small dispersion, no drift, no cap in reach: no
// spawn leaves the map and no search happens. Returns, per step, the source of each particle
// emitted in it (new particles are appended in emission order).
std::vector<std::vector<int>> emissions(SIMULATOR& sim, int steps) {
  const Cells sources{{20, 20}, {30, 30}, {40, 40}};
  std::vector<std::vector<int>> per_step;
  for (int k = 0; k < steps; ++k) {
    const Eigen::Index before = sim.contamination_position.cols();
    EXPECT_EQ(step_printing(sim), "");
    std::vector<int> emitted;
    for (Eigen::Index p = before; p < sim.contamination_position.cols(); ++p) {
      int nearest = -1;
      for (int s = 0; s < 3; ++s) {
        const auto& [r, c] = sources[static_cast<std::size_t>(s)];
        if (std::abs(sim.contamination_position(0, p) - r) < 0.1 &&
            std::abs(sim.contamination_position(1, p) - c) < 0.1) {
          nearest = s;
        }
      }
      emitted.push_back(nearest);
    }
    per_step.push_back(emitted);
  }
  return per_step;
}

std::unique_ptr<SIMULATOR> three_sources(double dt, double flow, int fuel) {
  Params s;
  s.codes = Eigen::MatrixXi::Ones(60, 60);
  s.dt = dt;
  s.flow = flow;
  s.fuel = fuel;
  s.gamma = 0.01;
  s.kc = 0.0;
  s.sources = 3;
  s.cap = 1000000;
  auto sim = build(s);
  sim->reset(5, points({{20, 20}, {30, 30}, {40, 40}}));
  return sim;
}

std::vector<int> repeated(std::vector<std::pair<int, int>> runs) {
  std::vector<int> out;
  for (const auto& [source, count] : runs)
    out.insert(out.end(), static_cast<std::size_t>(count), source);
  return out;
}

TEST(Step, BurstEmissionUntilTheFuelRunsOut) {
  // dt 10, flow 50: each visited source emits while the accumulator runs 50, 49, ..., 1.
  auto sim = three_sources(10.0, 50.0, 1000);
  const auto per_step = emissions(*sim, 9);
  const std::vector<int> full = repeated({{0, 50}, {1, 50}, {2, 50}});
  const std::vector<int> fuels{850, 700, 550, 400, 250, 100, 0, 0, 0};
  for (std::size_t k = 0; k < per_step.size(); ++k) {
    SCOPED_TRACE("step " + std::to_string(k + 1));
    if (k < 6) {
      EXPECT_EQ(per_step[k], full);
    } else if (k == 6) {
      EXPECT_EQ(per_step[k], repeated({{0, 50}, {1, 50}}));
    } else {
      EXPECT_TRUE(per_step[k].empty());
    }
  }
  EXPECT_EQ(sim->source_fuel, 0);
  EXPECT_EQ(sim->flow_accumulator, 0.0f);
  EXPECT_EQ(sim->contamination_position.cols(), 3 + 1000);
  EXPECT_EQ(sim->step_count, 9);
}

TEST(Step, SharedAccumulatorMakesSourcesTakeTurns) {
  // dt 1, flow 0.5: a source emits only once the shared sum is strictly above 1.
  auto sim = three_sources(1.0, 0.5, 100);
  const auto per_step = emissions(*sim, 4);
  const std::vector<std::vector<int>> expected{{2}, {1}, {0, 2}, {1}};
  EXPECT_EQ(per_step, expected);
  EXPECT_EQ(sim->source_fuel, 95);
  EXPECT_EQ(sim->flow_accumulator, 1.0f);
}

TEST(Step, FuelAndAccumulatorCarryOverAReset) {
  auto sim = three_sources(1.0, 0.5, 2);
  EXPECT_EQ(emissions(*sim, 1), std::vector<std::vector<int>>{{2}});
  EXPECT_EQ(sim->flow_accumulator, 0.5f);
  EXPECT_EQ(sim->source_fuel, 1);

  // Left at 0.5 by the reset, the accumulator reaches 1.5 at source 1, not at source 2.
  sim->reset(6, points({{20, 20}, {30, 30}, {40, 40}}));
  EXPECT_EQ(sim->flow_accumulator, 0.5f);
  EXPECT_EQ(sim->source_fuel, 1);
  EXPECT_EQ(emissions(*sim, 1), std::vector<std::vector<int>>{{1}});
  EXPECT_EQ(sim->source_fuel, 0);

  // The fuel is spent for good: no reset refills it, and the accumulator stays where it is.
  sim->reset(7, points({{20, 20}, {30, 30}, {40, 40}}));
  const float accumulator = sim->flow_accumulator;
  EXPECT_EQ(emissions(*sim, 3), (std::vector<std::vector<int>>{{}, {}, {}}));
  EXPECT_EQ(sim->flow_accumulator, accumulator);
  EXPECT_EQ(sim->contamination_position.cols(), 3);
}

Eigen::MatrixXi random_map(int rows, int cols, std::uint32_t seed) {
  MT19937 engine(seed);
  Eigen::MatrixXi codes(rows, cols);
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) {
      const int pick = uniform_int(engine, 0, 9);
      codes(r, c) = pick == 0 ? 0 : pick == 1 ? 2 : 1;
    }
  }
  return codes;
}

TEST(Step, DensityStaysTheParticleCountPerCell) {
  Params s;
  s.codes = random_map(30, 30, 3);
  s.dt = 1.0;
  s.kw = 0.5;
  s.kc = 1.0;
  s.gamma = 1.0;
  s.flow = 3.0;
  s.sources = 4;
  s.cap = 5;
  s.fuel = 3000;
  s.triangular = false;
  auto sim = build(s, 9);
  sim->reset(-1, Eigen::MatrixXi());
  int steps_with_full_cells = 0;
  for (int k = 0; k < 200 && !HasFailure(); ++k) {
    SCOPED_TRACE("step " + std::to_string(k + 1));
    const std::string printed = step_printing(*sim);
    EXPECT_EQ(printed.find("something weird"), std::string::npos);
    const Eigen::MatrixXi counts = recount(*sim);
    EXPECT_TRUE(same(Eigen::MatrixXi(sim->density.view()), counts));
    for (Eigen::Index p = 0; p < sim->contamination_position.cols(); ++p) {
      EXPECT_NE(s.codes(static_cast<int>(sim->contamination_position(0, p)),
                        static_cast<int>(sim->contamination_position(1, p))),
                0);
    }
    // Only a failed search puts a particle over the cap.
    if (printed.find("looked for too long") == std::string::npos) {
      EXPECT_LE(counts.maxCoeff(), s.cap);
    }
    if (counts.maxCoeff() >= s.cap) ++steps_with_full_cells;
  }
  EXPECT_GT(steps_with_full_cells, 10);
  EXPECT_GT(sim->contamination_position.cols(), 100);
}

TEST(Step, SameSeedSameHistory) {
  Params s;
  s.codes = random_map(25, 30, 4);
  s.dt = 1.0;
  s.kw = 0.5;
  s.kc = 1.0;
  s.gamma = 0.8;
  s.flow = 2.0;
  s.sources = 3;
  s.cap = 3;
  s.fuel = 500;
  s.triangular = false;
  auto first = build(s, 21);
  auto second = build(s, 21);
  auto other = build(s, 22);
  for (auto* sim : {first.get(), second.get(), other.get()}) sim->reset(-1, Eigen::MatrixXi());
  testing::internal::CaptureStdout();
  for (int k = 0; k < 80 && !HasFailure(); ++k) {
    first->step();
    second->step();
    other->step();
    EXPECT_TRUE(same(positions_of(*first), positions_of(*second))) << "step " << k + 1;
    EXPECT_TRUE(
        same(Eigen::MatrixXi(first->density.view()), Eigen::MatrixXi(second->density.view())));
    EXPECT_TRUE(first->generator == second->generator);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(first->generator == other->generator);
  EXPECT_FALSE(positions_of(*first).cols() == positions_of(*other).cols() &&
               positions_of(*first) == positions_of(*other));
}

}  // namespace
