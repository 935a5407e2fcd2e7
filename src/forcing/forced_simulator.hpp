#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/Dense>

#include "simulator/simulator.hpp"

// The settings of a forced simulation: those of SIMULATOR but the current and wind
// coefficients, which the forcing's drift already carries.
struct ForcingParameters {
  double dt = 1.0;
  double gamma = 1.0;
  double flow = 4.0;
  int number_of_sources = 3;
  int max_contamination_value = 5;
  int source_fuel = 3000;
  int random_seed = -1;
};

// A simulation driven by a drift field that changes between steps: ocean currents and winds
// from forcing files, combined by the caller into one drift per cell, in cells per time unit
// along the row and the column coordinate.
//
// It is a SIMULATOR built with kc = 1 and kw = 0 whose current field is replaced by the drift,
// so every step is the simulator's own: the drift read at a particle's cell is
// 1 * drift + 0 * wind, which is the drift exactly. Given the fields kc * v + kw * wind[0] and
// kc * u + kw * wind[1] of a simulator with the same map, seed, sources and other settings,
// it reproduces that simulator's history bit for bit.
//
// Its particles are tracked (SIMULATOR::tracking): each keeps a number from its release on,
// for trajectories.
//
// Until a drift is set after a reset the drift is zero everywhere. Drift values must be finite
// and at most `largest_drift` in magnitude (no interpolation between two records can then
// overflow): anything else is refused before anything changes. One instance is used by one
// thread at a time.
class ForcedSimulator {
 public:
  static constexpr double largest_drift = 1e300;

  ForcedSimulator(Eigen::MatrixXi codes, const ForcingParameters& parameters);

  // The simulator's reset (seed, given or drawn sources, one particle on each); the drift is
  // then zero.
  void reset(int seed, Eigen::MatrixXi source_points);

  // The drift of every cell: `row` and `column` each hold R x C values in row-major order
  // (cell (r, c) at r * C + c), which is the layout of the simulator's C x R current blocks.
  void set_drift(const double* row, const double* column);

  // Two records of the drift (the same layout as set_drift's), kept for `interpolate`: checked
  // and copied once per pair of records rather than once per step.
  void set_records(const double* row_earlier, const double* column_earlier, const double* row_later,
                   const double* column_later);

  // The drift between the two records, `earlier + weight * (later - earlier)` cell by cell and
  // component by component, 0 <= weight <= 1: the per-step work of a forced run, one pass that
  // reads the records and writes the drift.
  void interpolate(double weight);

  void step();

  int rows() const { return simulator_.map->number_of_rows; }
  int cols() const { return simulator_.map->number_of_columns; }
  std::size_t cells() const;

  const SIMULATOR& simulator() const { return simulator_; }
  SIMULATOR& simulator() { return simulator_; }

 private:
  // Fresh blocks for the drift when someone else holds the current ones (a view in Python),
  // so that held arrays keep the values they were read with.
  void prepare_drift();

  SIMULATOR simulator_;
  // The records of set_records, row then column component: the earlier values and the
  // differences later - earlier; empty until records are set.
  std::vector<double> earlier_;
  std::vector<double> difference_;
};
