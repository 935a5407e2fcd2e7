// Simulator construction: stored parameters, index grids, seeding, the smoothing kernel and the
// errors of both constructors.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "numerics/deterministic_math.hpp"
#include "simulator/simulator.hpp"
#include "test_support.hpp"

namespace {

// Builds simulators from matrices and from grid files and compares the stored state with the
// arguments, without ever running a step that succeeds. Two helpers fix the coefficients, so most
// tests vary just the grid, the seed or the number of sources. The other tests call the
// constructors directly, to set every argument or to feed one bad value. Failures are checked by
// exception type, exact message and printed text, and the engine is compared as a whole state.
const std::string kDataDir = KELVANE_TEST_DATA_DIR;
// Compared with the captured output character by character, so the line break at the end counts.
const std::string kSeedMessage = "no seed specified (-1), using random seed\n";

// The constants are dt 1.0, kw 0.5, kc 1.0, gamma 1.0 and flow 50.0, then a contamination limit of
// 5 and 1000 units of fuel. The helper takes the seed before the sources, the reverse of the
// constructor's order.
std::unique_ptr<SIMULATOR> from_matrix(const Eigen::MatrixXi& grid, int seed = 7, int sources = 3) {
  return std::make_unique<SIMULATOR>(grid, 1.0, 0.5, 1.0, 1.0, 50.0, sources, 5, 1000, seed, false);
}

// Uses the same constants as from_matrix, so a difference between the two can only come from the
// source of the map. Errors of the file reader pass through to the caller.
std::unique_ptr<SIMULATOR> from_file(const std::string& path, int seed = 7, int sources = 3) {
  return std::make_unique<SIMULATOR>(path, 1.0, 0.5, 1.0, 1.0, 50.0, sources, 5, 1000, seed, false);
}

// The expected values are given once per row and once per column, because x depends on the row
// index alone and y on the column index alone.
struct GridCase {
  int rows, cols;
  std::vector<int> xs;  // x(i, j) for every i, by row index j
  std::vector<int> ys;  // y(i, j) for every j, by column index i
};

void expect_grids(const SIMULATOR& sim, const GridCase& c) {
  // The shapes are asserted, not just expected, since the loops below would index out of range on
  // a wrong one. The first index is the column, so a map of 3 rows and 4 columns has 4 by 3 grids.
  ASSERT_EQ(sim.x.rows(), c.cols);
  ASSERT_EQ(sim.x.cols(), c.rows);
  ASSERT_EQ(sim.y.rows(), c.cols);
  ASSERT_EQ(sim.y.cols(), c.rows);
  for (int i = 0; i < c.cols; ++i) {
    for (int j = 0; j < c.rows; ++j) {
      EXPECT_EQ(sim.x(i, j), c.xs[static_cast<std::size_t>(j)]) << i << "," << j;
      EXPECT_EQ(sim.y(i, j), c.ys[static_cast<std::size_t>(i)]) << i << "," << j;
    }
  }
}

// The grids space n values from 0 to n: index k for n >= 3, 0 and 2 for n = 2, 1 for n = 1.
TEST(Construction, IndexGrids) {
  // With two rows the values are 0 and 2, so the last one is larger than the last row index. In
  // the cases with a zero size the loops never run, and just the shapes are checked.
  const GridCase cases[] = {
      {3, 4, {0, 1, 2}, {0, 1, 2, 3}},
      {5, 6, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}},
      {2, 3, {0, 2}, {0, 1, 2}},
      {3, 2, {0, 1, 2}, {0, 2}},
      {1, 3, {1}, {0, 1, 2}},
      {4, 1, {0, 1, 2, 3}, {1}},
      {2, 2, {0, 2}, {0, 2}},
      {1, 1, {1}, {1}},
      {1, 2, {1}, {0, 2}},
      {0, 3, {}, {0, 1, 2}},
      {3, 0, {0, 1, 2}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
    const auto sim = from_matrix(Eigen::MatrixXi::Ones(c.rows, c.cols));
    EXPECT_EQ(sim->map->number_of_rows, c.rows);
    EXPECT_EQ(sim->map->number_of_columns, c.cols);
    expect_grids(*sim, c);
  }
}

TEST(Construction, FromFile) {
  const std::string path = kDataDir + "/grid_comma.csv";
  const auto sim = from_file(path);
  EXPECT_EQ(sim->map->filepath, path);
  EXPECT_EQ(sim->map->filename, "grid_comma.csv");
  // Each entry is a column index followed by that column's values, one for each of the two rows.
  const std::vector<MAP::Column> columns = {{0, {1, 0}}, {1, {0, 1}}, {2, {1, 0}}};
  EXPECT_EQ(sim->map->columns, columns);
  expect_grids(*sim, {2, 3, {0, 2}, {0, 1, 2}});
}

TEST(Construction, StateAfterConstruction) {
  Eigen::MatrixXi grid(2, 3);
  grid << 1, 0, 2, -1, 1, 1;
  // A map built from the same grid serves as the expectation, so this test need not repeat the
  // map's own rules.
  const MAP expected_map(grid);
  // Nothing is validated but the number of sources: odd values are stored as given.
  const SIMULATOR sim(grid, -0.5, 0.0, -2.0, 0.0, -1.0, 4, -3, -10, 11, true);
  EXPECT_EQ(sim.dt, -0.5);
  EXPECT_EQ(sim.kw, 0.0);
  EXPECT_EQ(sim.kc, -2.0);
  EXPECT_EQ(sim.gamma, 0.0);
  EXPECT_EQ(sim.flow, -1.0);
  EXPECT_EQ(sim.number_of_sources, 4);
  EXPECT_EQ(sim.max_contamination_value, -3);
  EXPECT_EQ(sim.source_fuel, -10);
  EXPECT_EQ(sim.random_seed, 11);
  EXPECT_TRUE(sim.triangular);
  // These start values do not come from the arguments; the accumulator, the flag and the counter
  // describe a simulator that has not been reset yet.
  EXPECT_EQ(sim.flow_accumulator, 0.0f);
  EXPECT_FALSE(sim.initiated);
  EXPECT_EQ(sim.step_count, 0);
  EXPECT_EQ(sim.gaussian_sigma, 1.0);
  EXPECT_EQ(sim.triangular_amplitude, 1.0);
  EXPECT_EQ(sim.triangular_exponent, 1.2);

  EXPECT_EQ(sim.map->filepath, "Not provided");
  EXPECT_EQ(sim.map->columns, expected_map.columns);
  EXPECT_EQ(sim.map->visitable_cells, expected_map.visitable_cells);

  // The source points already have one column per source, while the matrices below stay empty
  // until a reset. Their values are not checked, just the shape.
  EXPECT_EQ(sim.source_points.rows(), 2);
  EXPECT_EQ(sim.source_points.cols(), 4);
  EXPECT_EQ(sim.contamination_position.rows(), 0);
  EXPECT_EQ(sim.contamination_position.cols(), 0);
  EXPECT_EQ(sim.density.rows(), 0);
  EXPECT_EQ(sim.density.cols(), 0);
  EXPECT_EQ(sim.u.rows(), 0);
  EXPECT_EQ(sim.u.cols(), 0);
  EXPECT_EQ(sim.v.rows(), 0);
  EXPECT_EQ(sim.v.cols(), 0);
  EXPECT_EQ(sim.wind_speed.size(), 0);
}

// The positional constructors hand every argument to the field of its own name: each set of
// values differs field by field, so a value passed to the wrong field shows.
TEST(Construction, PositionalConstructorsMatchTheParameterOnes) {
  const std::string path = kDataDir + "/grid_comma.csv";
  // Neither seed is -1, because a random seed would make the engines of the two simulators differ
  // in the comparison at the end.
  const SimulatorParameters sets[] = {
      {.dt = 0.25,
       .kw = 0.5,
       .kc = 2.0,
       .gamma = 3.5,
       .flow = 7.0,
       .number_of_sources = 2,
       .max_contamination_value = 6,
       .source_fuel = 40,
       .random_seed = 9,
       .triangular = true},
      {.dt = -1.0,
       .kw = 0.0,
       .kc = -4.0,
       .gamma = 1e3,
       .flow = 0.125,
       .number_of_sources = 0,
       .max_contamination_value = -2,
       .source_fuel = 1,
       .random_seed = 0,
       .triangular = false},
  };
  for (const SimulatorParameters& p : sets) {
    // Two sets times file or matrix, each built by name and by position, covers all four
    // constructors.
    for (const bool file : {false, true}) {
      SCOPED_TRACE(testing::Message() << "dt " << p.dt << (file ? " file" : " matrix"));
      const auto named = file ? std::make_unique<SIMULATOR>(path, p)
                              : std::make_unique<SIMULATOR>(Eigen::MatrixXi::Ones(4, 3), p);
      const auto positional =
          file ? std::make_unique<SIMULATOR>(path, p.dt, p.kw, p.kc, p.gamma, p.flow,
                                             p.number_of_sources, p.max_contamination_value,
                                             p.source_fuel, p.random_seed, p.triangular)
               : std::make_unique<SIMULATOR>(Eigen::MatrixXi::Ones(4, 3), p.dt, p.kw, p.kc, p.gamma,
                                             p.flow, p.number_of_sources, p.max_contamination_value,
                                             p.source_fuel, p.random_seed, p.triangular);
      // Both simulators are checked against the parameters themselves; comparing them just with
      // each other would miss a swap made in both.
      for (const SIMULATOR* sim : {named.get(), positional.get()}) {
        EXPECT_EQ(sim->dt, p.dt);
        EXPECT_EQ(sim->kw, p.kw);
        EXPECT_EQ(sim->kc, p.kc);
        EXPECT_EQ(sim->gamma, p.gamma);
        EXPECT_EQ(sim->flow, p.flow);
        EXPECT_EQ(sim->number_of_sources, p.number_of_sources);
        EXPECT_EQ(sim->max_contamination_value, p.max_contamination_value);
        EXPECT_EQ(sim->source_fuel, p.source_fuel);
        EXPECT_EQ(sim->random_seed, p.random_seed);
        EXPECT_EQ(sim->triangular, p.triangular);
      }
      EXPECT_EQ(named->map->columns, positional->map->columns);
      EXPECT_EQ(named->map->filepath, positional->map->filepath);
      // Equal engines mean the same seeding and the same number of draws taken during
      // construction.
      EXPECT_TRUE(named->generator == positional->generator);
    }
  }
}

TEST(Construction, StepRefusedBeforeReset) {
  const auto sim = from_matrix(Eigen::MatrixXi::Ones(3, 3));
  EXPECT_TRUE(test_support::step_refused(*sim));
}

// Zero is the smallest number of sources accepted and gives a matrix with two rows and no columns.
TEST(Construction, NoSources) {
  const auto sim = from_matrix(Eigen::MatrixXi::Ones(3, 3), 7, 0);
  EXPECT_EQ(sim->source_points.rows(), 2);
  EXPECT_EQ(sim->source_points.cols(), 0);
}

TEST(Construction, NegativeSourcesRefused) {
  const std::string path = kDataDir + "/grid_comma.csv";
  // INT_MIN has no positive counterpart in an int, so the check and the message must work without
  // negating the count.
  for (int sources : {-1, -7, INT_MIN}) {
    const std::string expected =
        "number of sources must not be negative, got " + std::to_string(sources);
    for (bool file : {false, true}) {
      SCOPED_TRACE(testing::Message() << sources << (file ? " file" : " matrix"));
      // The message is compared in full, and any exception not derived from std::runtime_error
      // escapes and fails the test.
      try {
        if (file) {
          from_file(path, 7, sources);
        } else {
          from_matrix(Eigen::MatrixXi::Ones(2, 2), 7, sources);
        }
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    }
  }
}

TEST(Construction, NonFiniteCoefficientsRefused) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int index;  // 0 dt, 1 kw, 2 kc, 3 gamma, 4 flow
    double value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, inf, "_dt must be a finite number, got inf"},
      {1, -inf, "_kw must be a finite number, got -inf"},
      {2, nan, "_kc must be a finite number, got nan"},
      {3, nan, "_gamma must be a finite number, got nan"},
      {4, inf, "_flow must be a finite number, got inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // All five defaults are acceptable and one is replaced per case, so the message has to name
    // that very argument, with its leading underscore.
    double args[5] = {1.0, 0.5, 1.0, 1.0, 50.0};
    args[c.index] = c.value;
    try {
      SIMULATOR sim(Eigen::MatrixXi::Ones(3, 3), args[0], args[1], args[2], args[3], args[4], 1, 5,
                    10, 7, false);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Zero and negative values stay allowed.
  EXPECT_NO_THROW(
      SIMULATOR(Eigen::MatrixXi::Ones(3, 3), 0.0, -1.0, 0.0, -2.0, 0.0, 1, 5, 10, 7, false));
}

TEST(Construction, SeedMessageOnlyForMinusOne) {
  const std::string path = kDataDir + "/grid_comma.csv";
  // -2 and INT_MIN show that -1 alone is special, not every negative seed.
  for (int seed : {-1, 0, 7, -2, INT_MIN, INT_MAX}) {
    for (bool file : {false, true}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (file ? " file" : " matrix"));
      // The capture surrounds nothing but the construction, and it has to be closed by
      // GetCapturedStdout before the next round starts another one.
      testing::internal::CaptureStdout();
      const auto sim =
          file ? from_file(path, seed) : from_matrix(Eigen::MatrixXi::Ones(2, 2), seed);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), seed == -1 ? kSeedMessage : "");
      // The stored seed stays -1 even though the engine was then seeded with a random value.
      EXPECT_EQ(sim->random_seed, seed);
    }
  }
}

// A seed other than -1 seeds the engine with its 32-bit two's-complement pattern.
TEST(Construction, SeedsEngineWithBitPattern) {
  // The pattern adds 2^32 to a negative seed: -2 becomes 4294967294 and INT_MIN becomes
  // 2147483648.
  const struct {
    int seed;
    std::uint32_t engine_seed;
  } cases[] = {{0, 0u},
               {7, 7u},
               {5489, 5489u},
               {-2, 4294967294u},
               {INT_MIN, 2147483648u},
               {INT_MAX, 2147483647u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto sim = from_matrix(Eigen::MatrixXi::Ones(2, 2), c.seed);
    // Equality with a freshly seeded engine also shows that construction draws no numbers from it.
    EXPECT_TRUE(sim->generator == MT19937(c.engine_seed));
  }
  // The reference first output of MT19937 seeded with 5489.
  EXPECT_EQ(from_matrix(Eigen::MatrixXi::Ones(2, 2), 5489)->generator(), 3499211612u);
}

// The two maps differ in size and origin, so equal engines show that the map has no influence on
// the seeding.
TEST(Construction, SameSeedSameEngine) {
  const auto a = from_matrix(Eigen::MatrixXi::Ones(2, 2), 123);
  const auto b = from_file(kDataDir + "/grid_comma.csv", 123);
  EXPECT_TRUE(a->generator == b->generator);
}

TEST(Construction, GaussianKernel) {
  const auto sim = from_matrix(Eigen::MatrixXi::Ones(2, 2));
  // Offsets run from -2 to 2 and are stored with 2 added, so the centre is [2][2] and [4][4] is
  // the corner, exp(-4) / (2 pi), about 0.002915.
  const auto& k = sim->gaussian_kernel;
  EXPECT_EQ(k[2][2], 0.15915494309189535);  // 1 / (2 pi)
  EXPECT_NEAR(k[2][3], 0.0965323526301, 1e-13);
  EXPECT_NEAR(k[4][4], 0.00291502446503, 1e-14);
  // The sum stays below 1 because the kernel is cut off at two cells and its weights are not
  // scaled up to make up for it.
  EXPECT_NEAR(sim->gaussian_kernel_sum, 0.981814761054, 1e-12);

  constexpr double pi = 3.141592653589793;
  double sum = 0.0;
  for (int a = -2; a <= 2; ++a) {
    for (int b = -2; b <= 2; ++b) {
      SCOPED_TRACE(testing::Message() << a << "," << b);
      const double w = k[a + 2][b + 2];
      // Swapping the offsets and flipping the sign of one of them generate all the mirror images,
      // so these two checks cover the kernel's full symmetry.
      EXPECT_EQ(w, k[b + 2][a + 2]);
      EXPECT_EQ(w, k[-a + 2][b + 2]);
      const double exact = std::exp(-(a * a + b * b) / 2.0) / (2.0 * pi);
      // The standard library's exponential may differ in the last bits, so it is compared with a
      // relative tolerance. The exact comparison further down uses detmath::exp and the same order
      // of operations.
      EXPECT_NEAR(w, exact, 2e-15 * exact);
      // The exponent squares the rounded root: for (1, 1) that is 2.0000000000000004, not 2.
      const double d = std::sqrt(static_cast<double>(a * a + b * b));
      EXPECT_EQ(w, detmath::exp(-(d * d) / 2.0) / (pi * 2.0));
      // Floating-point addition depends on its order, so the loops must keep this one for the sum
      // to match exactly.
      sum += w;
    }
  }
  // Summed in row-offset, then column-offset order from 0, with no rescaling.
  EXPECT_EQ(sim->gaussian_kernel_sum, sum);
}

// printed is the whole standard output expected, empty when nothing may appear, and out_of_range
// tells which of the two exception types is expected.
struct FileErrorCase {
  std::string name;
  std::string path;
  std::string printed;
  std::string message;
  bool out_of_range;
};

// The reader's errors leave the constructor unchanged; the map is built before the engine is
// seeded, so a failing map prints no seed message even for seed -1.
TEST(Construction, FileErrorsPropagate) {
  // The missing file is the one case that prints: its name without the directories, in bold red
  // terminal codes. The line with too many values is the one case that raises std::out_of_range;
  // the others raise std::runtime_error.
  const FileErrorCase cases[] = {
      {"missing", kDataDir + "/no/such/grid.csv",
       "\x1b[1;31mmap \"grid.csv\" does not exist\x1b[0m\n", "Could not open file", false},
      {"header", kDataDir + "/bad_header.csv", "", "Could not recognise delimiter in map", false},
      {"ragged", kDataDir + "/ragged.csv", "", "map line 3 has 2 values, expected 3", false},
      {"extra_value", kDataDir + "/extra_value.csv", "", "map line 2 has more than 3 values", true},
  };
  for (const auto& c : cases) {
    for (int seed : {-1, 7}) {
      SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
      testing::internal::CaptureStdout();
      // Stays empty if nothing is thrown, which fails the comparison below because every case
      // expects some text.
      std::string message;
      bool out_of_range = false;
      try {
        from_file(c.path, seed);
      } catch (const std::out_of_range& e) {
        // std::out_of_range derives from std::logic_error and not from std::runtime_error, so it
        // needs its own handler, and the flag records which one ran.
        message = e.what();
        out_of_range = true;
      } catch (const std::runtime_error& e) {
        message = e.what();
      }
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(out_of_range, c.out_of_range);
    }
  }
}

}  // namespace
