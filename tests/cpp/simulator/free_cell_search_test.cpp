// get_closest_neighbourgh: rings of growing radius around the input position, one uniform
// integer draw among the acceptable offsets of the first ring that has any, "looked for too long"
// and no draw when no ring up to R/3 + C/3 has one.
//
// The rings are checked against offset lists written out by hand, and the whole search against
// a plain reference that scans the full square of every radius.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "numerics/random_draws.hpp"
#include "simulator/simulator.hpp"

namespace {

using Offsets = std::vector<std::pair<int, int>>;

// A simulator on `codes` with no source point: after its reset every count is 0, and the tests
// then set the counts they need by hand.
std::unique_ptr<SIMULATOR> searcher(const Eigen::MatrixXi& codes, int cap) {
  auto sim = std::make_unique<SIMULATOR>(codes, SimulatorParameters{.dt = 1.0,
                                                                    .kw = 0.0,
                                                                    .kc = 0.0,
                                                                    .gamma = 0.0,
                                                                    .flow = 0.0,
                                                                    .number_of_sources = 0,
                                                                    .max_contamination_value = cap,
                                                                    .source_fuel = 0,
                                                                    .random_seed = 1,
                                                                    .triangular = true});
  sim->reset(1, Eigen::MatrixXi());
  return sim;
}

void fill_counts(SIMULATOR& sim, int count) {
  for (Eigen::Index c = 0; c < sim.density.cols(); ++c) {
    for (Eigen::Index r = 0; r < sim.density.rows(); ++r) sim.density(r, c) = count;
  }
}

// Searches from `position` under several engine states; each time the result must be the
// candidate that one uniform integer draw over `candidates` (in scan order) picks, and the
// engine must have moved by exactly that draw.
void expect_picks(SIMULATOR& sim, const Eigen::Vector2d& position, const Offsets& candidates,
                  int seeds = 40) {
  const int n = static_cast<int>(candidates.size());
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("engine seed " + std::to_string(seed));
    sim.generator.seed(static_cast<std::uint32_t>(seed));
    MT19937 expected_engine = sim.generator;
    const auto& offset =
        candidates[static_cast<std::size_t>(uniform_int(expected_engine, 0, n - 1))];
    testing::internal::CaptureStdout();
    const Eigen::Vector2d got = sim.get_closest_neighbourgh(position);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(got(0), position(0) + offset.first);
    EXPECT_EQ(got(1), position(1) + offset.second);
    EXPECT_TRUE(sim.generator == expected_engine);
  }
}

void expect_gives_up(SIMULATOR& sim, const Eigen::Vector2d& position) {
  const MT19937 before = sim.generator;
  testing::internal::CaptureStdout();
  const Eigen::Vector2d got = sim.get_closest_neighbourgh(position);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "looked for too long\n");
  EXPECT_EQ(got(0), position(0));
  EXPECT_EQ(got(1), position(1));
  EXPECT_TRUE(sim.generator == before);
}

TEST(FreeCellSearch, RingsHoldTheirOffsetsInScanOrder) {
  struct RingCase {
    int radius;
    Offsets offsets;
  };
  const std::vector<RingCase> cases{
      {1, {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}}},
      {2,
       {{-2, -2},
        {-2, -1},
        {-2, 0},
        {-2, 1},
        {-2, 2},
        {-1, -2},
        {-1, 2},
        {0, -2},
        {0, 2},
        {1, -2},
        {1, 2},
        {2, -2},
        {2, -1},
        {2, 0},
        {2, 1},
        {2, 2}}},
      // (3, 3) has length 4.24: it is not in ring 3.
      {3, {{-3, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-3, 2}, {-2, -3}, {-2, 3},
           {-1, -3}, {-1, 3},  {0, -3}, {0, 3},  {1, -3}, {1, 3},   {2, -3},
           {2, 3},   {3, -2},  {3, -1}, {3, 0},  {3, 1},  {3, 2}}},
  };
  // Cell (7, 7) of a 15 x 15 open map; the fractional parts must carry over.
  const Eigen::Vector2d position(7.25, 7.5);
  for (const auto& c : cases) {
    SCOPED_TRACE("ring " + std::to_string(c.radius));
    auto sim = searcher(Eigen::MatrixXi::Ones(15, 15), 1);
    // Rings 1 .. radius - 1 are exactly the cells of the square of half-width radius - 1.
    for (int r = 7 - (c.radius - 1); r <= 7 + (c.radius - 1); ++r) {
      for (int col = 7 - (c.radius - 1); col <= 7 + (c.radius - 1); ++col) sim->density(r, col) = 1;
    }
    expect_picks(*sim, position, c.offsets);
  }
}

TEST(FreeCellSearch, CornerOfSquareThreeIsInRingFour) {
  auto sim = searcher(Eigen::MatrixXi::Ones(15, 15), 1);
  fill_counts(*sim, 1);
  sim->density(10, 10) = 0;  // offset (3, 3) from cell (7, 7)
  sim->density(7, 11) = 0;   // offset (0, 4)
  // Were (3, 3) in ring 3 it would be the only candidate there and always be returned.
  expect_picks(*sim, Eigen::Vector2d(7.0, 7.0), {{0, 4}, {3, 3}});
}

TEST(FreeCellSearch, FractionalPartsCarryOver) {
  // Around cell (2, 5): every ring-1 cell but (1, 5) is full or not visitable; the own cell has
  // room but is never examined.
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(6, 8);
  codes(1, 4) = 0;
  codes(3, 6) = 2;
  auto sim = searcher(codes, 2);
  for (const auto& [r, c] : Offsets{{1, 6}, {2, 4}, {2, 6}, {3, 4}, {3, 5}}) sim->density(r, c) = 2;
  sim->density(1, 5) = 1;
  expect_picks(*sim, Eigen::Vector2d(2.7, 5.2), {{-1, 0}});
}

TEST(FreeCellSearch, NegativeCoordinateTestsTheTruncatedCandidate) {
  // (-0.4, 3.0) lies in cell (0, 3). Offsets with di = -1 leave the map; (0, +-1) and (1, +-1)
  // reach cells (0, 2) and (0, 4), and (1, 0) lands in (0, 3) itself.
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> free_cells;
    Offsets candidates;
  };
  const std::vector<Case> cases{
      {"only the own cell has room", {{0, 3}}, {{1, 0}}},
      {"only cell (0, 2) has room", {{0, 2}}, {{0, -1}, {1, -1}}},
      {"cells (0, 3) and (0, 4) have room", {{0, 3}, {0, 4}}, {{0, 1}, {1, 0}, {1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = searcher(Eigen::MatrixXi::Ones(4, 6), 1);
    fill_counts(*sim, 1);
    for (const auto& [r, col] : c.free_cells) sim->density(r, col) = 0;
    expect_picks(*sim, Eigen::Vector2d(-0.4, 3.0), c.candidates);
  }
}

TEST(FreeCellSearch, GivesUpWithoutDrawing) {
  struct Case {
    const char* name;
    Eigen::MatrixXi codes;
    int count;  // every cell's count; the cap is 1
    Eigen::Vector2d position;
  };
  const std::vector<Case> cases{
      // R < 3 and C < 3: no ring is searched, even with free cells around.
      {"2 x 2 with room", Eigen::MatrixXi::Ones(2, 2), 0, {0.5, 0.5}},
      {"1 x 1", Eigen::MatrixXi::Ones(1, 1), 0, {0.0, 0.0}},
      {"2 x 1 with room", Eigen::MatrixXi::Ones(2, 1), 0, {1.5, 0.25}},
      {"3 x 3 all full", Eigen::MatrixXi::Ones(3, 3), 1, {1.0, 1.0}},
      {"4 x 4 nothing visitable", Eigen::MatrixXi::Constant(4, 4, 2), 0, {2.5, 1.5}},
      {"negative coordinate, all full", Eigen::MatrixXi::Ones(5, 5), 1, {-0.5, -0.25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = searcher(c.codes, 1);
    fill_counts(*sim, c.count);
    expect_gives_up(*sim, c.position);
  }
}

TEST(FreeCellSearch, SearchLimitIsRowsOverThreePlusColumnsOverThree) {
  // 10 x 4: radii 1 to 3 + 1 = 4 are searched. From cell (0, 0), (4, 0) lies in ring 4 and
  // (5, 0) in ring 5.
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> free_cells;
    bool found;
  };
  const std::vector<Case> cases{
      {"ring 4 has room", {{4, 0}}, true},
      {"rings 4 and 5 have room", {{4, 0}, {5, 0}}, true},
      {"only ring 5 has room", {{5, 0}, {5, 3}, {9, 3}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = searcher(Eigen::MatrixXi::Ones(10, 4), 1);
    fill_counts(*sim, 1);
    for (const auto& [r, col] : c.free_cells) sim->density(r, col) = 0;
    if (c.found) {
      // Offset (4, -1) reaches (4.5, -0.5), which also lies in cell (4, 0).
      expect_picks(*sim, Eigen::Vector2d(0.5, 0.5), {{4, -1}, {4, 0}}, 12);
    } else {
      expect_gives_up(*sim, Eigen::Vector2d(0.5, 0.5));
    }
  }
}

// The search as plainly written: every offset of the (2r + 1)^2 square, row offset outermost,
// kept when its truncated length is r and its truncated candidate cell is inside the map, of
// code 1 and below the cap; then one integer draw.
struct SearchOutcome {
  Eigen::Vector2d position;
  bool gave_up;
};

SearchOutcome reference_search(const Eigen::MatrixXi& codes, const Eigen::MatrixXi& counts, int cap,
                               Eigen::Vector2d p, MT19937& engine) {
  const auto rows = static_cast<int>(codes.rows());
  const auto cols = static_cast<int>(codes.cols());
  for (int r = 1; r <= rows / 3 + cols / 3; ++r) {
    std::vector<Eigen::Vector2d> candidates;
    for (int di = -r; di <= r; ++di) {
      for (int dj = -r; dj <= r; ++dj) {
        if (static_cast<int>(std::sqrt(static_cast<double>(di * di + dj * dj))) != r) continue;
        const double q0 = p(0) + di;
        const double q1 = p(1) + dj;
        const double i = std::trunc(q0);
        const double j = std::trunc(q1);
        if (i < 0 || i > rows - 1 || j < 0 || j > cols - 1) continue;
        const auto ci = static_cast<Eigen::Index>(i);
        const auto cj = static_cast<Eigen::Index>(j);
        if (codes(ci, cj) == 1 && counts(ci, cj) < cap) candidates.emplace_back(q0, q1);
      }
    }
    if (!candidates.empty()) {
      const int k = uniform_int(engine, 0, static_cast<int>(candidates.size()) - 1);
      return {candidates[static_cast<std::size_t>(k)], false};
    }
  }
  return {p, true};
}

TEST(FreeCellSearch, MatchesPlainReferenceOnRandomMaps) {
  MT19937 cases(20240611);
  int searches = 0;
  int expected_give_ups = 0;
  int found_beyond_ring_one = 0;
  testing::internal::CaptureStdout();
  for (int map_case = 0; map_case < 300 && !HasFailure(); ++map_case) {
    const int rows = uniform_int(cases, 1, 9);
    const int cols = uniform_int(cases, 1, 9);
    Eigen::MatrixXi codes(rows, cols);
    for (int c = 0; c < cols; ++c) {
      for (int r = 0; r < rows; ++r) {
        const int pick = uniform_int(cases, 0, 5);
        codes(r, c) = pick == 0 ? 0 : pick == 5 ? 2 : 1;
      }
    }
    const int cap = uniform_int(cases, 1, 3);
    const int crowding = uniform_int(cases, 0, 6);  // larger: more full cells
    auto sim = searcher(codes, cap);
    for (int position_case = 0; position_case < 12; ++position_case) {
      Eigen::MatrixXi counts(rows, cols);
      for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
          counts(r, c) = std::min(cap, uniform_int(cases, 0, cap + crowding));
          sim->density(r, c) = counts(r, c);
        }
      }
      Eigen::Vector2d p(uniform_real(cases, -1.0, rows), uniform_real(cases, -1.0, cols));
      if (p(0) <= -1.0) p(0) = -0.5;
      if (p(1) <= -1.0) p(1) = -0.5;
      // Every fourth position sits exactly on a cell corner.
      if (position_case % 4 == 0) p = p.array().max(0.0).floor();

      MT19937 expected_engine = sim->generator;
      const SearchOutcome expected = reference_search(codes, counts, cap, p, expected_engine);
      const Eigen::Vector2d got = sim->get_closest_neighbourgh(p);
      ++searches;
      if (expected.gave_up) ++expected_give_ups;
      if (!expected.gave_up && std::max(std::abs(got(0) - p(0)), std::abs(got(1) - p(1))) > 1.5) {
        ++found_beyond_ring_one;
      }
      EXPECT_EQ(got(0), expected.position(0))
          << "map " << map_case << " position " << p.transpose();
      EXPECT_EQ(got(1), expected.position(1))
          << "map " << map_case << " position " << p.transpose();
      EXPECT_TRUE(sim->generator == expected_engine) << "map " << map_case;
    }
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  std::string expected_printed;
  for (int k = 0; k < expected_give_ups; ++k) expected_printed += "looked for too long\n";
  EXPECT_EQ(printed, expected_printed);
  // The cases must reach both outcomes and rings past the first.
  EXPECT_GT(expected_give_ups, searches / 20);
  EXPECT_LT(expected_give_ups, searches / 2);
  EXPECT_GT(found_beyond_ring_one, searches / 20);
}

// Larger maps, so that whole rings lie inside the map, with positions whose fractional parts sit
// right below 1, where p + offset rounds up into the next cell.
TEST(FreeCellSearch, MatchesPlainReferenceAwayFromTheEdges) {
  MT19937 cases(7031);
  testing::internal::CaptureStdout();
  for (int map_case = 0; map_case < 40 && !HasFailure(); ++map_case) {
    const int rows = uniform_int(cases, 12, 30);
    const int cols = uniform_int(cases, 12, 30);
    Eigen::MatrixXi codes(rows, cols);
    for (int c = 0; c < cols; ++c) {
      for (int r = 0; r < rows; ++r) codes(r, c) = uniform_int(cases, 0, 7) == 0 ? 0 : 1;
    }
    const int cap = 2;
    auto sim = searcher(codes, cap);
    for (int position_case = 0; position_case < 25; ++position_case) {
      // Crowd a disc around the position so the search has to go a few rings out.
      Eigen::Vector2d p(uniform_int(cases, 0, rows - 1), uniform_int(cases, 0, cols - 1));
      switch (position_case % 5) {
        case 0:
          break;  // on the cell corner
        case 1:
          p(0) = std::nextafter(p(0) + 1.0, 0.0);  // largest double in the cell
          break;
        case 2:
          p(1) = std::nextafter(p(1) + 1.0, 0.0);
          break;
        case 3:
          p(0) += 1.0 - 0x1p-20;  // the largest fraction scanned by cell steps
          p(1) += 1.0 - 0x1p-21;
          break;
        default:
          p(0) += uniform_real(cases, 0.0, 1.0);
          p(1) += uniform_real(cases, 0.0, 1.0);
      }
      const int radius = uniform_int(cases, 0, 4);
      Eigen::MatrixXi counts(rows, cols);
      for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
          const double dr = r - p(0);
          const double dc = c - p(1);
          counts(r, c) = dr * dr + dc * dc <= radius * radius ? cap : uniform_int(cases, 0, cap);
          sim->density(r, c) = counts(r, c);
        }
      }
      MT19937 expected_engine = sim->generator;
      const SearchOutcome expected = reference_search(codes, counts, cap, p, expected_engine);
      const Eigen::Vector2d got = sim->get_closest_neighbourgh(p);
      EXPECT_EQ(got(0), expected.position(0))
          << "map " << map_case << " position " << p.transpose();
      EXPECT_EQ(got(1), expected.position(1))
          << "map " << map_case << " position " << p.transpose();
      EXPECT_TRUE(sim->generator == expected_engine) << "map " << map_case;
    }
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
