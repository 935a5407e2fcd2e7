// get_normalized_density: counts over the cap on visitable cells, optionally a weighted mean over
// the 5 x 5 neighbourhood restricted to rows 2..R-3, columns 2..C-2 and non-zero codes.
//
// Expected values are built here from the kernel formula w = exp(-d^2 / 2) / (2 pi) with
// d = sqrt(a^2 + b^2), not read back from the simulator's own kernel.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "numerics/deterministic_math.hpp"
#include "numerics/random_draws.hpp"
#include "simulator/simulator.hpp"

namespace {

constexpr double pi = 3.141592653589793;

double weight(int a, int b) {
  const double d = std::sqrt(static_cast<double>(a * a + b * b));
  return detmath::exp(-(d * d) / 2.0) / (pi * 2.0);
}

double weight_sum() {
  double sum = 0.0;
  for (int a = -2; a <= 2; ++a) {
    for (int b = -2; b <= 2; ++b) sum += weight(a, b);
  }
  return sum;
}

SimulatorParameters without_sources(int cap) {
  return {.dt = 1.0,
          .kw = 0.0,
          .kc = 0.0,
          .gamma = 0.0,
          .flow = 0.0,
          .number_of_sources = 0,
          .max_contamination_value = cap,
          .source_fuel = 0,
          .random_seed = 3,
          .triangular = true};
}

// A simulator on `codes` without source points; every count is 0 after the reset, and the
// tests then set the counts by hand.
std::unique_ptr<SIMULATOR> counted(const Eigen::MatrixXi& codes, int cap) {
  auto sim = std::make_unique<SIMULATOR>(codes, without_sources(cap));
  sim->reset(3, Eigen::MatrixXi());
  return sim;
}

void set_counts(SIMULATOR& sim, const Eigen::MatrixXi& counts) {
  for (Eigen::Index c = 0; c < counts.cols(); ++c) {
    for (Eigen::Index r = 0; r < counts.rows(); ++r) sim.density(r, c) = counts(r, c);
  }
}

// The smoothing written out cell by cell, with the band and the code test applied to each of
// the 25 neighbours and the left-out weights taken from the denominator in scan order.
Eigen::MatrixXd reference(const Eigen::MatrixXi& codes, const Eigen::MatrixXi& counts, int cap,
                          bool gaussian) {
  const auto rows = static_cast<int>(codes.rows());
  const auto cols = static_cast<int>(codes.cols());
  const double divisor = cap;
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (codes(r, c) != 1) continue;
      if (!gaussian) {
        result(r, c) = counts(r, c) / divisor;
        continue;
      }
      double g = weight_sum();
      double acc = 0.0;
      for (int a = -2; a <= 2; ++a) {
        for (int b = -2; b <= 2; ++b) {
          const int rn = r + a;
          const int cn = c + b;
          if (rn >= 2 && rn <= rows - 3 && cn >= 2 && cn <= cols - 2 && codes(rn, cn) != 0) {
            acc += (counts(rn, cn) * weight(a, b)) / divisor;
          } else {
            g -= weight(a, b);
          }
        }
      }
      result(r, c) = acc / g;
    }
  }
  return result;
}

TEST(DensityField, KernelMatchesItsFormula) {
  auto sim = counted(Eigen::MatrixXi::Ones(3, 3), 5);
  for (int a = -2; a <= 2; ++a) {
    for (int b = -2; b <= 2; ++b)
      EXPECT_DOUBLE_EQ(sim->gaussian_kernel[a + 2][b + 2], weight(a, b));
  }
  EXPECT_EQ(sim->gaussian_kernel[2][2], 0.15915494309189535);
  EXPECT_NEAR(sim->gaussian_kernel_sum, 0.981814761054374, 1e-15);
}

TEST(DensityField, PlainCountsOverCapOnVisitableCellsOnly) {
  // 6 x 9, not square, so that a transposed result shows.
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(6, 9);
  codes(4, 2) = 0;
  codes(3, 8) = 2;
  Eigen::MatrixXi counts = Eigen::MatrixXi::Zero(6, 9);
  counts(1, 7) = 3;  // 3 / 5
  counts(5, 0) = 7;  // above the cap after a failed search: 7 / 5
  counts(3, 8) = 2;  // code 2 (a spawn may sit there): not visitable, 0
  counts(4, 2) = 1;  // code 0: 0
  auto sim = counted(codes, 5);
  set_counts(*sim, counts);

  Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(6, 9);
  expected(1, 7) = 0.6;
  expected(5, 0) = 1.4;
  const Eigen::MatrixXd got = sim->get_normalized_density(false);
  ASSERT_EQ(got.rows(), 6);
  ASSERT_EQ(got.cols(), 9);
  EXPECT_TRUE(got.isApprox(expected, 1e-15)) << got;
  EXPECT_EQ(got(1, 7), 3.0 / 5.0);
}

TEST(DensityField, AllZeroCases) {
  struct Case {
    const char* name;
    Eigen::MatrixXi codes;
    int count;  // every cell's count
    bool reset;
  };
  const std::vector<Case> cases{
      {"no particles", Eigen::MatrixXi::Ones(8, 7), 0, true},
      {"no visitable cell", Eigen::MatrixXi::Constant(8, 7, 2), 3, true},
      {"before the first reset", Eigen::MatrixXi::Ones(8, 7), 0, false},
      {"4 rows", Eigen::MatrixXi::Ones(4, 10), 3, true},
      {"3 columns", Eigen::MatrixXi::Ones(10, 3), 3, true},
      {"1 x 1", Eigen::MatrixXi::Ones(1, 1), 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = std::make_unique<SIMULATOR>(c.codes, without_sources(5));
    if (c.reset) {
      sim->reset(3, Eigen::MatrixXi());
      set_counts(*sim, Eigen::MatrixXi::Constant(c.codes.rows(), c.codes.cols(), c.count));
    }
    const Eigen::MatrixXd zero = Eigen::MatrixXd::Zero(c.codes.rows(), c.codes.cols());
    const Eigen::MatrixXd smoothed = sim->get_normalized_density(true);
    ASSERT_EQ(smoothed.rows(), c.codes.rows());
    ASSERT_EQ(smoothed.cols(), c.codes.cols());
    EXPECT_EQ(smoothed, zero);
    // Plain values are zero too, except on the maps whose visitable cells hold particles.
    const bool counts_visible = c.reset && c.count > 0 && c.codes(0, 0) == 1;
    if (!counts_visible) {
      EXPECT_EQ(sim->get_normalized_density(false), zero);
    }
  }
}

TEST(DensityField, SmallestMapWithAContributingCell) {
  // 5 x 4 is the smallest shape whose band is not empty: only cell (2, 2) contributes, and every
  // cell lies within two of it. With equal counts every value is the count over the cap.
  auto sim = counted(Eigen::MatrixXi::Ones(5, 4), 5);
  set_counts(*sim, Eigen::MatrixXi::Constant(5, 4, 3));
  const Eigen::MatrixXd got = sim->get_normalized_density(true);
  EXPECT_TRUE(got.isApprox(Eigen::MatrixXd::Constant(5, 4, 0.6), 1e-14)) << got;
}

TEST(DensityField, SingleParticleOnOpenTenByTenMap) {
  const double sum = weight_sum();
  struct Probe {
    int row, col;
    double value;
    double approx;  // the rounded figure the value is known by; negative when not given
  };
  struct Case {
    const char* name;
    int row, col;  // the particle's cell
    std::vector<Probe> probes;
  };
  // Columns 9 and 10 lie outside the band (9 = C - 1): at (5, 8) the weights of column offsets
  // +1 and +2 leave the denominator, at (5, 9) only offsets -2 and -1 remain.
  double right_sum = sum;
  double left_sum = 0.0;
  for (int a = -2; a <= 2; ++a) {
    right_sum -= weight(a, 1) + weight(a, 2);
    left_sum += weight(a, -2) + weight(a, -1);
  }
  const std::vector<Case> cases{
      {"centre (5, 5)",
       5,
       5,
       {{5, 5, 0.2 * 0.15915494309189535 / 0.981814761054374, 0.032421},
        {5, 6, (weight(0, 1) / 5.0) / sum, -1},
        {4, 4, (weight(1, 1) / 5.0) / sum, -1},
        {5, 8, 0.0, -1}}},
      {"right edge (5, 8)",
       5,
       8,
       {{5, 8, (weight(0, 0) / 5.0) / right_sum, 0.046229},
        {5, 9, (weight(0, -1) / 5.0) / left_sum, 0.065834}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = counted(Eigen::MatrixXi::Ones(10, 10), 5);
    sim->density(c.row, c.col) = 1;
    const Eigen::MatrixXd got = sim->get_normalized_density(true);
    for (const auto& p : c.probes) {
      SCOPED_TRACE("cell " + std::to_string(p.row) + "," + std::to_string(p.col));
      EXPECT_NEAR(got(p.row, p.col), p.value, 1e-15);
      if (p.approx >= 0) {
        EXPECT_NEAR(got(p.row, p.col), p.approx, 5e-7);
      }
    }
  }

  // Row 1 never contributes, not even to its own cell.
  auto sim = counted(Eigen::MatrixXi::Ones(10, 10), 5);
  sim->density(1, 5) = 1;
  EXPECT_EQ(sim->get_normalized_density(true), Eigen::MatrixXd::Zero(10, 10));
  EXPECT_EQ(sim->get_normalized_density(false)(1, 5), 0.2);
}

TEST(DensityField, NeighbourCodesDecideWhoContributes) {
  // Every cell holds 4 (cap 5), except (5, 6), which holds none. With (5, 6) of code 0 it leaves
  // numerator and denominator: (5, 5) still reads 4 / 5. With code 2 it contributes its 0.
  const double sum = weight_sum();
  struct Case {
    const char* name;
    int code;
    double expected;
  };
  const std::vector<Case> cases{
      {"code 0 neighbour", 0, 0.8},
      {"code 2 neighbour", 2, 0.8 * (sum - weight(0, 1)) / sum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(10, 10);
    codes(5, 6) = c.code;
    Eigen::MatrixXi counts = Eigen::MatrixXi::Constant(10, 10, 4);
    counts(5, 6) = 0;
    auto sim = counted(codes, 5);
    set_counts(*sim, counts);
    EXPECT_NEAR(sim->get_normalized_density(true)(5, 5), c.expected, 1e-14);
  }
}

TEST(DensityField, ZeroCapGivesInfinityAndNaN) {
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(3, 3);
  codes(2, 2) = 0;
  auto sim = counted(codes, 0);
  sim->density(0, 1) = 2;
  const Eigen::MatrixXd got = sim->get_normalized_density(false);
  EXPECT_EQ(got(0, 1), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(got(1, 0)));
  EXPECT_EQ(got(2, 2), 0.0);
}

TEST(DensityField, MatchesPlainReferenceOnRandomMaps) {
  MT19937 cases(77);
  for (int map_case = 0; map_case < 40; ++map_case) {
    SCOPED_TRACE("map " + std::to_string(map_case));
    const int rows = uniform_int(cases, 1, 14);
    const int cols = uniform_int(cases, 1, 14);
    Eigen::MatrixXi codes(rows, cols);
    Eigen::MatrixXi counts(rows, cols);
    for (int c = 0; c < cols; ++c) {
      for (int r = 0; r < rows; ++r) {
        const int pick = uniform_int(cases, 0, 6);
        codes(r, c) = pick == 0 ? 0 : pick == 1 ? 2 : pick == 2 ? -3 : 1;
        counts(r, c) = codes(r, c) == 0 ? 0 : uniform_int(cases, 0, 7);
      }
    }
    const int cap = uniform_int(cases, 1, 6);
    auto sim = counted(codes, cap);
    set_counts(*sim, counts);
    const MT19937 engine = sim->generator;
    for (const bool gaussian : {false, true}) {
      const Eigen::MatrixXd got = sim->get_normalized_density(gaussian);
      EXPECT_EQ(got, reference(codes, counts, cap, gaussian)) << (gaussian ? "smoothed" : "plain");
    }
    // Reading the field changes nothing.
    EXPECT_TRUE(sim->generator == engine);
    EXPECT_EQ(Eigen::MatrixXi(sim->density.view()), counts);
  }
}

// The field computed from the occupied cells outward must give the definition's values bit for
// bit (signed zeros and NaN payloads included): the definition written out cell by cell with the
// simulator's own kernel, over maps, occupancies, caps and edges.
Eigen::MatrixXd by_definition(const SIMULATOR& sim, const Eigen::MatrixXi& codes,
                              const Eigen::MatrixXi& counts, int cap, bool gaussian) {
  const auto rows = static_cast<int>(codes.rows());
  const auto cols = static_cast<int>(codes.cols());
  const double divisor = cap;
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (codes(r, c) != 1) continue;
      if (!gaussian) {
        result(r, c) = static_cast<double>(counts(r, c)) / divisor;
        continue;
      }
      double g = sim.gaussian_kernel_sum;
      double acc = 0.0;
      for (int a = 0; a < 5; ++a) {
        for (int b = 0; b < 5; ++b) {
          const int rn = r + a - 2;
          const int cn = c + b - 2;
          const double w = sim.gaussian_kernel[a][b];
          if (rn >= 2 && rn <= rows - 3 && cn >= 2 && cn <= cols - 2 && codes(rn, cn) != 0) {
            acc += (static_cast<double>(counts(rn, cn)) * w) / divisor;
          } else {
            g -= w;
          }
        }
      }
      result(r, c) = acc / g;
    }
  }
  return result;
}

bool same_bits(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(double)) == 0;
}

struct FieldCase {
  const char* name;
  int rows, cols;
  int land_percent;      // cells of code 0; as many again get codes 2 or -3
  int occupied_percent;  // cells holding particles
  int max_count;         // counts drawn from 1..max_count
  int cap;
  std::vector<std::pair<int, int>> particles;  // single particles placed on top
  std::uint32_t seed;
};

void PrintTo(const FieldCase& f, std::ostream* os) { *os << f.name; }

class DensityFieldTable : public ::testing::TestWithParam<FieldCase> {};

TEST_P(DensityFieldTable, MatchesDefinitionBitForBit) {
  const FieldCase& f = GetParam();
  MT19937 draws(f.seed);
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(f.rows, f.cols);
  Eigen::MatrixXi counts = Eigen::MatrixXi::Zero(f.rows, f.cols);
  for (int c = 0; c < f.cols; ++c) {
    for (int r = 0; r < f.rows; ++r) {
      const int pick = uniform_int(draws, 0, 99);
      if (pick < f.land_percent) {
        codes(r, c) = 0;
      } else if (pick < 2 * f.land_percent) {
        codes(r, c) = pick % 2 == 0 ? 2 : -3;
      }
      if (codes(r, c) != 0 && uniform_int(draws, 0, 99) < f.occupied_percent) {
        counts(r, c) = uniform_int(draws, 1, f.max_count);
      }
    }
  }
  for (const auto& [r, c] : f.particles) counts(r, c) += 1;
  auto sim = counted(codes, f.cap);
  set_counts(*sim, counts);
  for (const bool gaussian : {true, false, true}) {
    SCOPED_TRACE(gaussian ? "smoothed" : "plain");
    const Eigen::MatrixXd expected = by_definition(*sim, codes, counts, f.cap, gaussian);
    const Eigen::MatrixXd got = sim->get_normalized_density(gaussian);
    EXPECT_TRUE(same_bits(got, expected)) << "got\n" << got << "\nexpected\n" << expected;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, DensityFieldTable,
    ::testing::Values(
        FieldCase{"empty", 12, 11, 0, 0, 1, 5, {}, 1},
        FieldCase{"full", 20, 17, 0, 100, 9, 5, {}, 2},
        FieldCase{"full_counts_beyond_the_term_cache", 15, 16, 0, 100, 300, 5, {}, 3},
        FieldCase{"corners", 10, 12, 0, 0, 1, 5, {{0, 0}, {0, 11}, {9, 0}, {9, 11}}, 4},
        FieldCase{"band_corners", 10, 12, 0, 0, 1, 5, {{2, 2}, {2, 10}, {7, 2}, {7, 10}}, 5},
        FieldCase{"outside_band_edges", 10, 12, 0, 0, 1, 3, {{1, 5}, {8, 5}, {5, 1}, {5, 11}}, 6},
        FieldCase{"sparse_spill", 60, 70, 0, 2, 12, 5, {}, 7},
        FieldCase{"coast_and_other_codes", 40, 33, 20, 15, 8, 4, {}, 8},
        FieldCase{"mostly_land", 30, 30, 45, 30, 5, 5, {}, 9},
        FieldCase{"cap_one", 25, 25, 10, 40, 3, 1, {}, 10},
        FieldCase{"cap_large", 25, 25, 10, 40, 3, 1000003, {}, 11},
        FieldCase{"cap_zero", 14, 13, 10, 30, 3, 0, {}, 12},
        FieldCase{"cap_negative", 14, 13, 10, 30, 3, -3, {}, 13},
        FieldCase{"four_rows", 4, 20, 10, 50, 3, 5, {}, 14},
        FieldCase{"five_by_four", 5, 4, 0, 100, 3, 5, {}, 15},
        FieldCase{"three_columns", 20, 3, 0, 50, 3, 5, {}, 16},
        FieldCase{"one_row", 1, 30, 0, 50, 3, 5, {}, 17},
        FieldCase{"one_by_one", 1, 1, 0, 100, 3, 5, {}, 18}),
    [](const ::testing::TestParamInfo<FieldCase>& param) { return std::string(param.param.name); });

TEST(DensityField, IsolatedCellKeepsTheSignOfItsLeftoverDivisor) {
  // A visitable cell ringed by land (two cells deep) has no contributing neighbour: its value is
  // 0.0 over what is left of the kernel sum after all 25 subtractions, whatever sign that is.
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(16, 16);
  codes.block(3, 3, 5, 5).setZero();
  codes(5, 5) = 1;
  Eigen::MatrixXi counts = Eigen::MatrixXi::Constant(16, 16, 2);
  counts.block(3, 3, 5, 5).setZero();
  auto sim = counted(codes, 5);
  set_counts(*sim, counts);
  const Eigen::MatrixXd expected = by_definition(*sim, codes, counts, 5, true);
  const Eigen::MatrixXd got = sim->get_normalized_density(true);
  EXPECT_TRUE(same_bits(got, expected));
  EXPECT_EQ(std::signbit(got(5, 5)), std::signbit(expected(5, 5)));
}

}  // namespace
