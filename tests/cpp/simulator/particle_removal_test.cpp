// removeColumn on both matrix kinds it accepts: the column goes, the others keep their order
// and the row count stays.

#include <gtest/gtest.h>

#include <vector>

#include <Eigen/Dense>

#include "simulator/simulator.hpp"

namespace {

// Runs one table of removals through both overloads of removeColumn, then chains removals on a
// single shared matrix. Each case pairs a matrix with the index to drop and the exact matrix
// expected back. The simulator only supplies the member function: it is never reset or stepped,
// and the matrices are built by the tests.
struct RemovalCase {
  const char* name;
  Eigen::MatrixXd before;
  unsigned int index;
  Eigen::MatrixXd after;
};

// Each inner vector becomes one matrix column, so the literals read particle by particle. An inner
// vector needs at least `rows` entries, since the indexing is unchecked.
Eigen::MatrixXd columns(std::vector<std::vector<double>> cols, Eigen::Index rows = 2) {
  Eigen::MatrixXd m(rows, static_cast<Eigen::Index>(cols.size()));
  for (Eigen::Index c = 0; c < m.cols(); ++c) {
    for (Eigen::Index r = 0; r < rows; ++r) {
      m(r, c) = cols[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)];
    }
  }
  return m;
}

// Column values differ within a case, so dropping the wrong column or reordering the rest shows up
// in the comparison.
std::vector<RemovalCase> removal_cases() {
  const std::vector<double> a{1.5, -0.25}, b{2.0, 7.75}, c{-0.5, 3.0};
  return {
      {"first of three", columns({a, b, c}), 0, columns({b, c})},
      {"middle of three", columns({a, b, c}), 1, columns({a, c})},
      {"last of three", columns({a, b, c}), 2, columns({a, b})},
      {"single column", columns({a}), 0, Eigen::MatrixXd(2, 0)},
      {"three rows", columns({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}, 3), 1,
       columns({{1, 2, 3}, {7, 8, 9}, {10, 11, 12}}, 3)},
  };
}

SIMULATOR small_simulator() {
  return SIMULATOR(Eigen::MatrixXi::Ones(3, 3), {.dt = 1.0,
                                                 .kw = 0.0,
                                                 .kc = 0.0,
                                                 .gamma = 0.0,
                                                 .flow = 0.0,
                                                 .number_of_sources = 0,
                                                 .max_contamination_value = 5,
                                                 .source_fuel = 0,
                                                 .random_seed = 1});
}

TEST(RemoveColumn, EigenMatrix) {
  auto sim = small_simulator();
  for (const auto& c : removal_cases()) {
    SCOPED_TRACE(c.name);
    // The cases are const and removeColumn changes its argument, so it works on a copy.
    Eigen::MatrixXd m = c.before;
    sim.removeColumn(m, c.index);
    // Sizes come first because Eigen's == requires equal dimensions; for the 2 x 0 result they are
    // the whole check.
    ASSERT_EQ(m.rows(), c.after.rows());
    ASSERT_EQ(m.cols(), c.after.cols());
    EXPECT_EQ(m, c.after);
  }
}

TEST(RemoveColumn, SharedMatrix) {
  auto sim = small_simulator();
  for (const auto& c : removal_cases()) {
    SCOPED_TRACE(c.name);
    auto m = SharedMatrix<double>::from(c.before);
    sim.removeColumn(m, c.index);
    ASSERT_EQ(m.rows(), c.after.rows());
    ASSERT_EQ(m.cols(), c.after.cols());
    EXPECT_EQ(Eigen::MatrixXd(m.view()), c.after);
  }
}

// Removing one particle after another, as a step does with several leaving particles.
TEST(RemoveColumn, RepeatedRemovalsKeepOrder) {
  auto sim = small_simulator();
  auto m = SharedMatrix<double>::from(columns({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  sim.removeColumn(m, 1);
  // Indices refer to the already shortened matrix: after column 1 goes, 0 2 3 4 remain, so index 2
  // drops 3, and index 0 then leaves 2 4.
  sim.removeColumn(m, 2);
  sim.removeColumn(m, 0);
  EXPECT_EQ(Eigen::MatrixXd(m.view()), columns({{2, 2}, {4, 4}}));
  sim.removeColumn(m, 1);
  sim.removeColumn(m, 0);
  // An emptied matrix still has its two rows.
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.cols(), 0);
}

}  // namespace
