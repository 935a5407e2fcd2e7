// The move phase settles particles in runs (see step.cpp): their proposals are computed ahead
// from the engine's buffered outputs, and a free-cell search, a regeneration of the engine's block
// or the end of a run changes where the next proposals read their draws. Whatever the runs, the
// result must be that of moving the particles one at a time as documented: here a direct
// transcription of that, on thousands of particles (runs of every length, block boundaries at
// every offset), with searches rare or frequent, land, cells of code 2 and particles leaving.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "numerics/random_draws.hpp"
#include "simulator/simulator.hpp"

namespace {

// The documented move phase, one particle at a time, on `sim`'s own members.
void reference_move_phase(SIMULATOR& sim) {
  const int rows = sim.map->number_of_rows;
  const int cols = sim.map->number_of_columns;
  const auto code = [&](int r, int c) {
    return sim.map->columns[static_cast<std::size_t>(c)].second[static_cast<std::size_t>(r)];
  };
  Eigen::MatrixXd positions = sim.contamination_position.view();
  Eigen::Index k = 0;
  while (k < positions.cols()) {
    const double p0 = positions(0, k);
    const double p1 = positions(1, k);
    const double e0 = sim.gamma * uniform_real(sim.generator, -2.0, 2.0);
    const double e1 = sim.gamma * uniform_real(sim.generator, -2.0, 2.0);
    const int r = static_cast<int>(p0);
    const int c = static_cast<int>(p1);
    const double a0 = sim.kc * sim.v(c, r) + sim.kw * sim.wind_speed(0, 0);
    const double a1 = sim.kc * sim.u(c, r) + sim.kw * sim.wind_speed(1, 0);
    const double q0 = ((a0 * sim.dt) + e0) + p0;
    const double q1 = ((a1 * sim.dt) + e1) + p1;
    if (!(q0 > -1.0 && q0 < rows && q1 > -1.0 && q1 < cols)) {
      sim.density(r, c) -= 1;
      sim.removeColumn(positions, static_cast<unsigned>(k));
      continue;
    }
    if (code(static_cast<int>(q0), static_cast<int>(q1)) != 1) {
      ++k;
      continue;
    }
    sim.density(r, c) -= 1;
    Eigen::Vector2d q(q0, q1);
    if (sim.density(static_cast<int>(q0), static_cast<int>(q1)) >= sim.max_contamination_value) {
      q = sim.get_closest_neighbourgh(q);
    }
    positions(0, k) = q(0);
    positions(1, k) = q(1);
    sim.density(static_cast<int>(q(0)), static_cast<int>(q(1))) += 1;
    ++k;
  }
  sim.contamination_position = SharedMatrix<double>::from(positions);
}

struct Scenario {
  const char* name;
  int particles;
  int cap;
  double gamma;
  double kw;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class MovePhase : public testing::TestWithParam<Scenario> {};

std::unique_ptr<SIMULATOR> scenario_simulator(const Scenario& s) {
  // 60 x 70: water with land discs, a band of code-2 cells, open edges to leave through.
  constexpr int rows = 60;
  constexpr int cols = 70;
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if ((r - 20) * (r - 20) + (c - 25) * (c - 25) < 40 ||
          (r - 45) * (r - 45) + (c - 50) * (c - 50) < 25) {
        codes(r, c) = 0;
      }
      if (c == 60 && r > 10 && r < 40) codes(r, c) = 2;
    }
  }
  auto sim =
      std::make_unique<SIMULATOR>(codes, SimulatorParameters{.dt = 1.0,
                                                             .kw = s.kw,
                                                             .kc = 1.0,
                                                             .gamma = s.gamma,
                                                             .flow = 0.0,
                                                             .number_of_sources = 1,
                                                             .max_contamination_value = s.cap,
                                                             .source_fuel = 0,
                                                             .random_seed = 99});
  sim->reset(-1, Eigen::MatrixXi());
  // Particles on water cells below the cap, in a random order.
  std::mt19937 place(1234u);
  Eigen::MatrixXd positions(2, s.particles);
  Eigen::MatrixXi counts = Eigen::MatrixXi::Zero(rows, cols);
  for (int k = 0; k < s.particles;) {
    const double p0 = std::uniform_real_distribution<double>(0.0, rows - 1e-9)(place);
    const double p1 = std::uniform_real_distribution<double>(0.0, cols - 1e-9)(place);
    const int r = static_cast<int>(p0);
    const int c = static_cast<int>(p1);
    if (codes(r, c) != 1 || counts(r, c) >= s.cap) continue;
    counts(r, c) += 1;
    positions(0, k) = p0;
    positions(1, k) = p1;
    ++k;
  }
  sim->contamination_position = SharedMatrix<double>::from(positions);
  sim->density = SharedMatrix<int>::from(counts);
  return sim;
}

bool same_bits(const double* a, const double* b, Eigen::Index n) {
  return std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(double)) == 0;
}

TEST_P(MovePhase, MatchesTheParticleByParticleMoves) {
  const Scenario& s = GetParam();
  auto sim = scenario_simulator(s);
  auto reference = scenario_simulator(s);
  for (int step = 0; step < 12; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    testing::internal::CaptureStdout();
    sim->step();
    reference_move_phase(*reference);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(sim->contamination_position.cols(), reference->contamination_position.cols());
    ASSERT_TRUE(same_bits(sim->contamination_position.data(),
                          reference->contamination_position.data(),
                          sim->contamination_position.size()));
    ASSERT_TRUE(sim->density.view() == reference->density.view());
    ASSERT_TRUE(sim->generator == reference->generator);
  }
}

std::string scenario_name(const testing::TestParamInfo<Scenario>& scenario) {
  return scenario.param.name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, MovePhase,
                         testing::Values(Scenario{"no_search", 3000, 1000, 0.4, 0.3},
                                         Scenario{"rare_searches", 6000, 3, 0.3, 0.2},
                                         Scenario{"frequent_searches", 9000, 3, 0.9, 0.1},
                                         Scenario{"wide_dispersion", 2500, 2, 3.0, 0.5}),
                         scenario_name);

}  // namespace
