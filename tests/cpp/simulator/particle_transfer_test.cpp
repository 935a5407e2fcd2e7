// Particles taken out between steps and put back: what is taken leaves with its position and id
// and its cells' counts, the rest keep their order, putting back restores the counts, a full
// cell sends a particle through the free-cell search (its only draws), bad arguments are refused
// before anything changes, and any mix of takes, puts and steps keeps the invariants.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "simulator/simulator.hpp"
#include "test_support.hpp"

namespace {

using test_support::busy;
using test_support::coast;
using test_support::points;
using test_support::same;

// A tracked simulator some steps into a run: particles have spread, left, met the coast.
void start(SIMULATOR& sim, int steps) {
  sim.tracking.enabled = true;
  sim.reset(-1, points({{5, 5}, {16, 22}}));
  for (int k = 0; k < steps; ++k) sim.step();
}

// The invariants every call keeps, as a failure message (empty when they hold).
std::string broken_invariant(const SIMULATOR& sim) {
  const int rows = sim.map->number_of_rows;
  const int cols = sim.map->number_of_columns;
  const auto& positions = sim.contamination_position;
  const auto n = static_cast<std::size_t>(positions.cols());
  if (sim.tracking.ids.size() != n || sim.tracking.stopped.size() != n) {
    return "ids or stops not aligned with the positions";
  }
  Eigen::MatrixXi counts = Eigen::MatrixXi::Zero(rows, cols);
  for (Eigen::Index k = 0; k < positions.cols(); ++k) {
    const double p0 = positions(0, k);
    const double p1 = positions(1, k);
    if (!(p0 > -1.0 && p0 < rows && p1 > -1.0 && p1 < cols)) {
      return "particle " + std::to_string(k) + " outside the map";
    }
    counts(static_cast<int>(p0), static_cast<int>(p1)) += 1;
  }
  if (!(counts == sim.density.view())) return "density is not the count of the particles";
  std::set<std::int64_t> ids(sim.tracking.ids.begin(), sim.tracking.ids.end());
  if (ids.size() != n) return "an id is held twice";
  if (!ids.empty() && (*ids.begin() < 0 || *ids.rbegin() >= sim.tracking.next_id)) {
    return "an id outside 0..next_id - 1";
  }
  return "";
}

// The particles by id: position and stop.
std::map<std::int64_t, std::pair<Eigen::Vector2d, std::uint8_t>> by_id(const SIMULATOR& sim) {
  std::map<std::int64_t, std::pair<Eigen::Vector2d, std::uint8_t>> out;
  for (Eigen::Index k = 0; k < sim.contamination_position.cols(); ++k) {
    const auto i = static_cast<std::size_t>(k);
    out[sim.tracking.ids[i]] = {
        {sim.contamination_position(0, k), sim.contamination_position(1, k)},
        sim.tracking.stopped[i]};
  }
  return out;
}

enum class Which { none, first, last, all, several };

class TakeAndPutBack : public testing::TestWithParam<Which> {};

TEST_P(TakeAndPutBack, TakesWhatIsAskedKeepsTheRestAndRestoresTheCounts) {
  SIMULATOR sim(coast(), busy());
  start(sim, 60);
  const Eigen::Index n = sim.contamination_position.cols();
  ASSERT_GT(n, 20);
  ASSERT_EQ(broken_invariant(sim), "");
  std::vector<std::int64_t> indices;
  switch (GetParam()) {
    case Which::none:
      break;
    case Which::first:
      indices = {0};
      break;
    case Which::last:
      indices = {n - 1};
      break;
    case Which::all:
      for (Eigen::Index k = 0; k < n; ++k) indices.push_back(k);
      break;
    case Which::several:
      indices = {1, 2, 7, n / 2, n - 2};
      break;
  }
  const Eigen::MatrixXd positions_before = sim.contamination_position.view();
  const Eigen::MatrixXi density_before = sim.density.view();
  const std::vector<std::int64_t> ids_before = sim.tracking.ids;
  const std::vector<std::uint8_t> stopped_before = sim.tracking.stopped;
  const auto everyone_before = by_id(sim);
  const MT19937 engine = sim.generator;

  const SIMULATOR::TakenParticles taken = sim.take_particles(indices);
  EXPECT_EQ(broken_invariant(sim), "");
  EXPECT_TRUE(sim.generator == engine) << "take drew numbers";
  ASSERT_EQ(taken.positions.rows(), 2);
  ASSERT_EQ(taken.positions.cols(), static_cast<Eigen::Index>(indices.size()));
  ASSERT_EQ(taken.ids.size(), indices.size());
  for (std::size_t j = 0; j < indices.size(); ++j) {
    const Eigen::Index k = indices[j];
    EXPECT_TRUE(same(taken.positions.col(static_cast<Eigen::Index>(j)), positions_before.col(k)));
    EXPECT_EQ(taken.ids[j], ids_before[static_cast<std::size_t>(k)]);
  }
  // The particles left, in their order, with their stops.
  Eigen::Index left = 0;
  for (Eigen::Index k = 0; k < n; ++k) {
    if (std::find(indices.begin(), indices.end(), k) != indices.end()) continue;
    const auto i = static_cast<std::size_t>(left);
    ASSERT_TRUE(same(sim.contamination_position.view().col(left), positions_before.col(k)));
    ASSERT_EQ(sim.tracking.ids[i], ids_before[static_cast<std::size_t>(k)]);
    ASSERT_EQ(sim.tracking.stopped[i], stopped_before[static_cast<std::size_t>(k)]);
    ++left;
  }
  EXPECT_EQ(left, sim.contamination_position.cols());

  // Put back: no cell is at the cap then (each held at most the cap before), so nothing is
  // searched and nothing drawn; the taken come last, not stopped.
  sim.put_particles(taken.positions, taken.ids);
  EXPECT_EQ(broken_invariant(sim), "");
  EXPECT_TRUE(sim.generator == engine) << "putting back drew numbers";
  EXPECT_TRUE(same(sim.density.view(), density_before));
  const auto everyone = by_id(sim);
  ASSERT_EQ(everyone.size(), everyone_before.size());
  for (const auto& [id, particle] : everyone_before) {
    const auto& [position, was_stopped] = everyone.at(id);
    EXPECT_TRUE(same(position, particle.first)) << "particle " << id;
    const bool was_taken = std::find(taken.ids.begin(), taken.ids.end(), id) != taken.ids.end();
    EXPECT_EQ(was_stopped, was_taken ? 0 : particle.second) << "particle " << id;
  }
  for (std::size_t j = 0; j < taken.ids.size(); ++j) {
    EXPECT_EQ(sim.tracking.ids[static_cast<std::size_t>(left) + j], taken.ids[j]);
  }
}

std::string which_name(const testing::TestParamInfo<Which>& which) {
  static const char* const names[] = {"None", "First", "Last", "All", "Several"};
  return names[static_cast<int>(which.param)];
}

INSTANTIATE_TEST_SUITE_P(Cases, TakeAndPutBack,
                         testing::Values(Which::none, Which::first, Which::last, Which::all,
                                         Which::several),
                         which_name);

// A particle put on a full cell goes through the search a full emission cell uses: the result
// and the draws of get_closest_neighbourgh on the same counts. Particles given together are
// placed in order, each seeing the counts of those before it.
TEST(PutParticles, OnAFullCellSearchesAsEmissionDoes) {
  const auto three = [] {
    auto sim = std::make_unique<SIMULATOR>(coast(), SimulatorParameters{
                                                        .flow = 0.0,
                                                        .number_of_sources = 3,
                                                        .max_contamination_value = 1,
                                                        .source_fuel = 0,
                                                        .random_seed = 4,
                                                    });
    sim->tracking.enabled = true;
    sim->reset(-1, points({{3, 3}, {10, 3}, {15, 3}}));
    sim->take_particles(std::vector<std::int64_t>{0, 1, 2});
    return sim;
  };
  auto sim = three();
  auto twin = three();
  // All three back onto one spot of the empty cell (3, 3), which a cap of 1 fills with the first:
  // the second and the third search.
  Eigen::MatrixXd positions(2, 3);
  positions << 3.25, 3.25, 3.25, 3.5, 3.5, 3.5;
  const MT19937 engine = sim->generator;
  sim->put_particles(positions, std::vector<std::int64_t>{0, 1, 2});
  EXPECT_EQ(broken_invariant(*sim), "");
  EXPECT_FALSE(sim->generator == engine);

  // The same on the twin by hand: the first put, then the two searches in turn, each arrival
  // counted before the next search.
  twin->put_particles(positions.leftCols(1), std::vector<std::int64_t>{0});
  const Eigen::Vector2d second = twin->get_closest_neighbourgh({3.25, 3.5});
  twin->density(static_cast<int>(second(0)), static_cast<int>(second(1))) += 1;
  const Eigen::Vector2d third = twin->get_closest_neighbourgh({3.25, 3.5});
  EXPECT_TRUE(sim->generator == twin->generator);
  EXPECT_TRUE(same(sim->contamination_position.view().col(0), positions.col(0)));
  EXPECT_TRUE(same(sim->contamination_position.view().col(1), second));
  EXPECT_TRUE(same(sim->contamination_position.view().col(2), third));
  EXPECT_FALSE(second == third) << "the third particle did not see the second one";
  EXPECT_FALSE(second == positions.col(0)) << "the second particle did not search";
  EXPECT_EQ(sim->tracking.ids, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(sim->tracking.stopped, (std::vector<std::uint8_t>{0, 0, 0}));
}

// Bad arguments, each refused with its message and nothing changed.
struct Refusal {
  const char* name;
  bool take;
  std::vector<std::int64_t> indices_or_ids;
  std::vector<double> positions;  // row-major 2 x M, for put
  const char* message;
};

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithItsMessageAndNothingChanged) {
  const Refusal& c = GetParam();
  Eigen::MatrixXi codes = coast();
  codes(0, 29) = 2;
  SIMULATOR sim(codes, busy());
  start(sim, 30);
  ASSERT_GT(sim.contamination_position.cols(), 5);
  const Eigen::MatrixXd positions_before = sim.contamination_position.view();
  const Eigen::MatrixXi density_before = sim.density.view();
  const std::vector<std::int64_t> ids_before = sim.tracking.ids;
  const MT19937 engine = sim.generator;
  const auto n = static_cast<std::int64_t>(sim.contamination_position.cols());
  // -100 stands for the number of particles, -200 for an id held now, -300 for next_id.
  std::vector<std::int64_t> values = c.indices_or_ids;
  for (std::int64_t& v : values) {
    if (v == -100) v = n;
    if (v == -200) v = ids_before[1];
    if (v == -300) v = sim.tracking.next_id;
  }
  std::string error;
  try {
    if (c.take) {
      sim.take_particles(values);
    } else {
      const auto m = static_cast<Eigen::Index>(c.positions.size() / 2);
      const Eigen::MatrixXd positions =
          Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
              c.positions.data(), 2, m);
      sim.put_particles(positions, values);
    }
  } catch (const std::invalid_argument& e) {
    error = e.what();
  }
  EXPECT_NE(error.find(c.message), std::string::npos) << "got \"" << error << "\"";
  EXPECT_TRUE(same(sim.contamination_position.view(), positions_before));
  EXPECT_TRUE(same(sim.density.view(), density_before));
  EXPECT_EQ(sim.tracking.ids, ids_before);
  EXPECT_TRUE(sim.generator == engine);
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(
        Refusal{"NegativeIndex", true, {-1}, {}, "indices: -1 (at 0) is not the index"},
        Refusal{"IndexPastTheEnd", true, {0, -100}, {}, "(at 1) is not the index of one of the"},
        Refusal{"RepeatedIndex", true, {2, 2}, {}, "indices must be strictly increasing: 2"},
        Refusal{"DecreasingIndex", true, {3, 1}, {}, "indices must be strictly increasing: 1"},
        Refusal{"IdsNotOnePerPosition", false, {0, 1}, {4.5, 4.5}, "ids must hold one id per"},
        Refusal{"RowBelowTheMap", false, {0}, {-1.0, 4.5}, "particle 0 at (-1, 4.5) lies outside"},
        Refusal{"RowPastTheMap", false, {0}, {24.0, 4.5}, "lies outside the 24 x 30 map"},
        Refusal{"ColumnPastTheMap", false, {0}, {4.5, 30.0}, "lies outside the 24 x 30 map"},
        Refusal{"NotANumber", false, {0}, {nan, 4.5}, "at (nan, 4.5) lies outside"},
        Refusal{"OnLand", false, {0}, {9.5, 12.5}, "is on cell (9, 12) of code 0"},
        Refusal{"OnACodeTwoCell", false, {0}, {0.5, 29.5}, "is on cell (0, 29) of code 2"},
        Refusal{"NegativeId", false, {-7}, {4.5, 4.5}, "ids: -7 (at 0) is negative"},
        Refusal{"NeverReleasedId", false, {-300}, {4.5, 4.5}, "was never released"},
        Refusal{"IdGivenTwice", false, {0, 0}, {4.5, 4.5, 4.5, 4.5}, "is given twice"},
        Refusal{"IdHeldAlready", false, {-200}, {4.5, 4.5}, "is held by a particle"}),
    [](const testing::TestParamInfo<Refusal>& refusal) { return std::string(refusal.param.name); });

TEST(PutParticles, PositionsOfThreeRowsAreRefused) {
  SIMULATOR sim(coast(), busy());
  start(sim, 1);
  const auto n = sim.contamination_position.cols();
  try {
    sim.put_particles(Eigen::MatrixXd::Constant(3, 1, 4.5), std::vector<std::int64_t>{0});
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "positions must have 2 rows (the row and the column coordinates), got 3 x 1");
  }
  EXPECT_EQ(sim.contamination_position.cols(), n);
}

TEST(ParticleTransfer, NeedsTrackingAndAnEpisode) {
  SIMULATOR untracked(coast(), busy());
  untracked.reset(-1, points({{5, 5}, {16, 22}}));
  SIMULATOR unset(coast(), busy());
  unset.tracking.enabled = true;
  const std::vector<std::int64_t> none;
  const Eigen::MatrixXd nowhere(2, 0);
  const auto message = [](auto&& call) {
    try {
      call();
    } catch (const std::logic_error& e) {
      return std::string(e.what());
    }
    return std::string("nothing");
  };
  EXPECT_EQ(message([&] { untracked.take_particles(none); }),
            "take_particles: the simulator does not track its particles (they have no ids)");
  EXPECT_EQ(message([&] { untracked.put_particles(nowhere, none); }),
            "put_particles: the simulator does not track its particles (they have no ids)");
  EXPECT_EQ(message([&] { unset.take_particles(none); }),
            "take_particles: no episode yet (reset the simulator first)");
  EXPECT_EQ(message([&] { unset.put_particles(nowhere, none); }),
            "put_particles: no episode yet (reset the simulator first)");
}

// Many seeded mixes of takes, puts (back where they were or elsewhere near a source), steps and
// caps from 1 to 3, so that puts search: the invariants hold after every call, and every id is
// either in the simulation or held, never both.
TEST(ParticleTransfer, AnyMixOfTakesPutsAndStepsKeepsTheInvariants) {
  int searched = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SIMULATOR sim(coast(), busy());
    start(sim, 5);
    std::mt19937 choose(seed);
    std::map<std::int64_t, Eigen::Vector2d> held;
    for (int call = 0; call < 80; ++call) {
      const auto what = choose() % 4;
      const auto n = static_cast<std::int64_t>(sim.contamination_position.cols());
      if (what == 0) {
        std::vector<std::int64_t> indices;
        for (std::int64_t k = 0; k < n; ++k) {
          if (choose() % 4 == 0) indices.push_back(k);
        }
        const SIMULATOR::TakenParticles taken = sim.take_particles(indices);
        for (std::size_t j = 0; j < taken.ids.size(); ++j) {
          held[taken.ids[j]] = taken.positions.col(static_cast<Eigen::Index>(j));
        }
      } else if (what == 1 && !held.empty()) {
        std::vector<std::int64_t> ids;
        std::vector<Eigen::Vector2d> where;
        for (auto it = held.begin(); it != held.end();) {
          if (choose() % 2 == 0) {
            ++it;
            continue;
          }
          Eigen::Vector2d p = it->second;
          if (choose() % 2 == 0) {  // elsewhere, near the first source, where cells fill
            p = {static_cast<double>(3 + choose() % 5) + 0.5,
                 static_cast<double>(3 + choose() % 5) + 0.25};
          }
          ids.push_back(it->first);
          where.push_back(p);
          it = held.erase(it);
        }
        Eigen::MatrixXd positions(2, static_cast<Eigen::Index>(where.size()));
        for (std::size_t j = 0; j < where.size(); ++j) {
          positions.col(static_cast<Eigen::Index>(j)) = where[j];
        }
        const Eigen::Index before = sim.contamination_position.cols();
        sim.put_particles(positions, ids);
        for (Eigen::Index j = 0; j < positions.cols(); ++j) {
          searched += sim.contamination_position.view().col(before + j) != positions.col(j);
        }
      } else if (what == 2) {
        sim.step();
      } else {
        sim.set_cap(1 + static_cast<int>(choose() % 3));
      }
      ASSERT_EQ(broken_invariant(sim), "") << "seed " << seed << ", call " << call;
      for (const std::int64_t id : sim.tracking.ids) {
        ASSERT_EQ(held.count(id), 0u) << "seed " << seed << ", call " << call;
      }
    }
  }
  EXPECT_GT(searched, 10) << "too few puts found their cell full";
}

}  // namespace
