/*
 * Runs a simulator either on its own fields or on a drift written straight into its current
 * blocks, the row component in v and the column component in u. On a set drift, reset clears the
 * blocks, then set_drift fills them directly, or set_records stores a pair of records and
 * interpolate fills them for a given weight. step then moves the particles and mark_arrivals
 * records the cells they are in. Input is checked before any drift or record is overwritten, so a
 * refused call leaves the previous values in place.
 */
#include "scenarios/scenario_simulator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "scenarios/arrival_steps.hpp"

namespace {

// The parameters a simulator on a set drift is built with: the drift already carries the
// currents and the winds, so their coefficients must leave it as it is.
const SimulatorParameters& checked(const SimulatorParameters& p, DriftSource source) {
  // This runs inside the member initialiser, so a refusal comes before the simulator is built. A
  // NaN kc or kw differs from the required value and is refused too.
  if (source == DriftSource::set_by_caller && (p.kc != 1.0 || p.kw != 0.0 || p.triangular)) {
    throw std::invalid_argument(
        "a simulator on a set drift takes kc = 1, kw = 0 and the cellular field (the drift "
        "carries the currents and the winds), got kc = " +
        std::to_string(p.kc) + ", kw = " + std::to_string(p.kw) +
        (p.triangular ? ", triangular" : ""));
  }
  return p;
}

// Index of the first of the n values that is not a usable drift, or n when all are.
std::size_t first_unusable(const double* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // Written as a negated <= so that NaN, which fails every ordered comparison, counts as
    // unusable along with infinities.
    if (!(std::abs(values[i]) <= ScenarioSimulator::largest_drift)) return i;
  }
  return n;
}

void require_usable(const double* values, std::size_t n, const char* what, int cols) {
  const std::size_t at = first_unusable(values, n);
  // An empty map also returns here, so the divisions by the column count below never see zero.
  if (at == n) return;
  const auto c = static_cast<std::size_t>(cols);
  // The flat index is row-major: with 3 columns, index 7 is reported as cell (2, 1).
  throw std::invalid_argument(std::string(what) + " drift of cell (" + std::to_string(at / c) +
                              ", " + std::to_string(at % c) + ") is " +
                              (std::isfinite(values[at]) ? "too large" : "not finite"));
}

}  // namespace

ScenarioSimulator::ScenarioSimulator(Eigen::MatrixXi codes, const SimulatorParameters& parameters,
                                     DriftSource source)
    : simulator_(std::move(codes), checked(parameters, source)), source_(source) {
  simulator_.tracking.enabled = true;
}

void ScenarioSimulator::require_set_drift(const char* call) const {
  if (source_ != DriftSource::set_by_caller) {
    throw std::logic_error(std::string(call) +
                           ": this simulator drifts on its own fields; its drift cannot be set");
  }
}

std::size_t ScenarioSimulator::cells() const {
  // Each factor is widened before the product, which could otherwise overflow int on a large map.
  return static_cast<std::size_t>(rows()) * static_cast<std::size_t>(cols());
}

void ScenarioSimulator::reset(int seed, Eigen::MatrixXi source_points) {
  simulator_.reset(seed, std::move(source_points));
  if (source_ != DriftSource::set_by_caller) return;
  // Must follow the simulator's reset, which draws its own fields; clearing them earlier would let
  // those fields drive the particles.
  prepare_drift();
  std::fill_n(simulator_.v.data(), cells(), 0.0);
  std::fill_n(simulator_.u.data(), cells(), 0.0);
  std::fill_n(simulator_.wind_speed.data(), simulator_.wind_speed.size(), 0.0);
}

// A replaced block does not carry over its old values, so every caller must write all cells of
// both components afterwards. The shape is columns by rows, which makes the column-major storage
// match the callers' row-major order.
void ScenarioSimulator::prepare_drift() {
  const auto n = static_cast<Eigen::Index>(cells());
  for (SharedMatrix<double>* field : {&simulator_.u, &simulator_.v}) {
    if (field->reusable_for(n)) {
      field->reshape_in_place(cols(), rows());
    } else {
      *field = SharedMatrix<double>(cols(), rows());
    }
  }
}

void ScenarioSimulator::set_drift(const double* row, const double* column) {
  require_set_drift("set_drift");
  const std::size_t n = cells();
  // Both components are checked before either is copied, so a bad column value cannot leave a new
  // row component beside an old column one.
  require_usable(row, n, "row", cols());
  require_usable(column, n, "column", cols());
  prepare_drift();
  std::copy_n(row, n, simulator_.v.data());
  std::copy_n(column, n, simulator_.u.data());
}

void ScenarioSimulator::set_records(const double* row_earlier, const double* column_earlier,
                                    const double* row_later, const double* column_later) {
  require_set_drift("set_records");
  const std::size_t n = cells();
  require_usable(row_earlier, n, "earlier row", cols());
  require_usable(column_earlier, n, "earlier column", cols());
  require_usable(row_later, n, "later row", cols());
  require_usable(column_later, n, "later column", cols());
  earlier_.resize(2 * n);
  difference_.resize(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    earlier_[i] = row_earlier[i];
    earlier_[n + i] = column_earlier[i];
    // With both records within largest_drift the difference is at most 2e300, well inside the
    // range of a double. Storing it here saves a subtraction per value on every interpolate.
    difference_[i] = row_later[i] - row_earlier[i];
    difference_[n + i] = column_later[i] - column_earlier[i];
  }
}

void ScenarioSimulator::interpolate(double weight) {
  require_set_drift("interpolate");
  // A map with no cells has empty records even after set_records, so emptiness alone does not
  // prove that they are missing. Records also survive a reset and need not be set again after it.
  if (earlier_.empty() && cells() != 0) {
    throw std::logic_error("no records to interpolate between: set them first");
  }
  // The negated form refuses a NaN weight as well.
  if (!(weight >= 0.0 && weight <= 1.0)) {
    throw std::invalid_argument("the weight between two records must lie in 0..1, got " +
                                std::to_string(weight));
  }
  prepare_drift();
  const std::size_t n = cells();
  // Records bounded by largest_drift and a weight in 0..1 give values bounded by it too (up to
  // rounding), far from overflowing: nothing to check per step.
  const double* earlier = earlier_.data();
  const double* difference = difference_.data();
  double* v = simulator_.v.data();
  double* u = simulator_.u.data();
  // An earlier value of 2 and a later one of 6 are stored as 2 and 4, so a weight of 0.25 gives 2
  // + 0.25 * 4 = 3.
  for (std::size_t i = 0; i < n; ++i) v[i] = earlier[i] + weight * difference[i];
  for (std::size_t i = 0; i < n; ++i) u[i] = earlier[n + i] + weight * difference[n + i];
}

void ScenarioSimulator::step() { simulator_.step(); }

void ScenarioSimulator::mark_arrivals(std::int32_t* first, std::int32_t step) const {
  // Bound by reference, so the positions are read in place. If one lies outside the map, the call
  // throws before it writes to first.
  const auto& positions = simulator_.contamination_position;
  mark_first_arrivals(positions.data(), static_cast<std::size_t>(positions.cols()), rows(), cols(),
                      step, first);
}
