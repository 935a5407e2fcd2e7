// First-arrival bookkeeping: the cell of a position is both coordinates truncated toward zero,
// a cell keeps the smallest step it was marked with, positions off the map are refused whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "scenarios/arrival_steps.hpp"

namespace {

// Checks mark_first_arrivals on a 3 by 4 map whose cells all start at the largest int32, a value
// no test uses as a step. The first suite marks with step 7 and compares the whole map, so a stray
// write fails as surely as a missing one. A plain test then calls the function three times on one
// buffer, and the second suite puts a bad particle behind a good one and expects an exception and
// an untouched buffer.
constexpr int rows = 3;
constexpr int cols = 4;
constexpr std::int32_t unreached = std::numeric_limits<std::int32_t>::max();

struct Case {
  const char* name;
  std::vector<double> positions;  // row, column of each particle
  std::size_t cell;               // the row-major cell they mark
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ArrivalCell : public testing::TestWithParam<Case> {};

TEST_P(ArrivalCell, MarksTheTruncatedCell) {
  std::vector<std::int32_t> first(rows * cols, unreached);
  const Case& c = GetParam();
  // Each particle takes two doubles, so half the vector's size is the particle count.
  mark_first_arrivals(c.positions.data(), c.positions.size() / 2, rows, cols, 7, first.data());
  for (std::size_t k = 0; k < first.size(); ++k)
    EXPECT_EQ(first[k], k == c.cell ? 7 : unreached) << "cell " << k;
}

// For example, (1.99, 2.5) truncates to row 1, column 2, which is cell 1 * 4 + 2 = 6. (-0.7, -0.2)
// truncates to (0, 0), where rounding down would have put it off the map.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArrivalCell,
    testing::Values(Case{"origin", {0.0, 0.0}, 0}, Case{"inside", {1.99, 2.5}, 6},
                    Case{"just_below_zero", {-0.7, -0.2}, 0}, Case{"last_cell", {2.999, 3.999}, 11},
                    Case{"two_in_one_cell", {1.5, 0.5, 1.2, 0.9}, 4}),
    [](const testing::TestParamInfo<Case>& case_info) { return case_info.param.name; });

TEST(ArrivalSteps, KeepsTheEarliestStep) {
  std::vector<std::int32_t> first(rows * cols, unreached);
  const std::vector<double> a{1.5, 1.5};
  const std::vector<double> b{1.5, 1.5, 2.5, 3.5};
  mark_first_arrivals(a.data(), 1, rows, cols, 4, first.data());
  mark_first_arrivals(b.data(), 2, rows, cols, 9, first.data());
  // Steps arrive out of order on purpose: 9 must not replace the 4 in cell 5, but the smaller 2
  // must.
  mark_first_arrivals(a.data(), 1, rows, cols, 2, first.data());
  EXPECT_EQ(first[5], 2);
  EXPECT_EQ(first[11], 9);
}

class OffTheMap : public testing::TestWithParam<std::vector<double>> {};

TEST_P(OffTheMap, RefusesAllAndChangesNothing) {
  std::vector<std::int32_t> first(rows * cols, unreached);
  std::vector<double> positions{0.5, 0.5};  // a good particle first
  positions.insert(positions.end(), GetParam().begin(), GetParam().end());
  EXPECT_THROW(mark_first_arrivals(positions.data(), 2, rows, cols, 1, first.data()),
               std::out_of_range);
  // Cell 0 would hold 1 here if the good particle were written before the bad one was checked.
  EXPECT_EQ(first, std::vector<std::int32_t>(rows * cols, unreached));
}

// -1.0 is the first value below zero that does not truncate to 0; 3.0 and 4.0 are one past the
// last row and column.
INSTANTIATE_TEST_SUITE_P(
    Cases, OffTheMap,
    testing::Values(std::vector<double>{3.0, 0.0}, std::vector<double>{0.0, 4.0},
                    std::vector<double>{-1.0, 0.0}, std::vector<double>{0.0, -1.5},
                    std::vector<double>{std::numeric_limits<double>::quiet_NaN(), 0.0},
                    std::vector<double>{0.0, std::numeric_limits<double>::infinity()}));

}  // namespace
