#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "simulator/simulator.hpp"

// Where the drift of a scenario's particles comes from.
enum class DriftSource {
  // The simulator's own current field and wind, drawn from its seed at every reset: the history
  // is the plain simulator's, draw for draw.
  own_fields,
  // A drift per cell that the caller sets between steps (ocean currents and winds from forcing
  // files, combined into one drift per cell in cells per time unit along the row and the
  // column coordinate).
  set_by_caller,
};

// The simulator of the scenario layer: one spill run or one ensemble member, on either drift
// source, with its particles tracked (SIMULATOR::tracking: each keeps a number from its release
// on, for trajectories) and its first arrivals marked without copying the positions.
//
// On a set drift it is a SIMULATOR built with kc = 1, kw = 0 and the cellular field whose
// current field is replaced by the drift, so every step is the simulator's own: the drift read
// at a particle's cell is 1 * drift + 0 * wind, which is the drift exactly. Given the fields
// kc * v + kw * wind[0] and kc * u + kw * wind[1] of a simulator with the same map, seed,
// sources and other settings, it reproduces that simulator's history bit for bit. Other
// coefficients are refused rather than silently replaced.
//
// Until a drift is set after a reset the drift is zero everywhere. Drift values must be finite
// and at most `largest_drift` in magnitude (no interpolation between two records can then
// overflow): anything else is refused before anything changes. One instance is used by one
// thread at a time.
class ScenarioSimulator {
 public:
  static constexpr double largest_drift = 1e300;

  ScenarioSimulator(Eigen::MatrixXi codes, const SimulatorParameters& parameters,
                    DriftSource source);

  DriftSource source() const { return source_; }

  // The simulator's reset (seed, given or drawn sources, one particle on each); on a set drift
  // the drift is then zero.
  void reset(int seed, Eigen::MatrixXi source_points);

  // The drift of every cell: `row` and `column` each hold R x C values in row-major order
  // (cell (r, c) at r * C + c), which is the layout of the simulator's C x R current blocks.
  // Only on a set drift.
  void set_drift(const double* row, const double* column);

  // Two records of the drift (the same layout as set_drift's), kept for `interpolate`: checked
  // and copied once per pair of records rather than once per step. Only on a set drift.
  void set_records(const double* row_earlier, const double* column_earlier, const double* row_later,
                   const double* column_later);

  // The drift between the two records, `earlier + weight * (later - earlier)` cell by cell and
  // component by component, 0 <= weight <= 1: the per-step work of a forced run, one pass that
  // reads the records and writes the drift.
  void interpolate(double weight);

  void step();

  // Writes `step` into `first` (rows * cols steps, row-major) for the cell of every particle
  // unless the cell holds a smaller step already (mark_first_arrivals).
  void mark_arrivals(std::int32_t* first, std::int32_t step) const;

  int rows() const { return simulator_.map->number_of_rows; }
  int cols() const { return simulator_.map->number_of_columns; }
  std::size_t cells() const;

  const SIMULATOR& simulator() const { return simulator_; }
  SIMULATOR& simulator() { return simulator_; }

 private:
  // Refuses a call that sets the drift of a simulator on its own fields.
  void require_set_drift(const char* call) const;

  // Fresh blocks for the drift when someone else holds the current ones (a view in Python),
  // so that held arrays keep the values they were read with.
  void prepare_drift();

  SIMULATOR simulator_;
  DriftSource source_;
  // The records of set_records, row then column component: the earlier values and the
  // differences later - earlier; empty until records are set.
  std::vector<double> earlier_;
  std::vector<double> difference_;
};
