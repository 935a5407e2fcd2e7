// kelvane_lab._native.Simulator: the scenario layer's simulator (ScenarioSimulator), on its own
// fields or on a drift set between steps. Arrays are checked and converted under the GIL; the
// work runs with the GIL released under the instance's mutex, so calls from several Python
// threads take turns. Every array returned is a new copy owned by the caller.

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "native_module/bindings.hpp"
#include "scenarios/scenario_simulator.hpp"

namespace py = pybind11;

namespace {

using Field = py::array_t<double, py::array::c_style | py::array::forcecast>;

using Steps = py::array_t<std::int32_t, py::array::c_style>;

DriftSource drift_source(const std::string& name) {
  if (name == "own") return DriftSource::own_fields;
  if (name == "set") return DriftSource::set_by_caller;
  throw py::value_error("drift must be 'own' or 'set', got '" + name + "'");
}

class PySimulator {
 public:
  PySimulator(Eigen::MatrixXi codes, const SimulatorParameters& parameters, DriftSource source)
      : simulator_(std::move(codes), parameters, source) {}

  void reset(int seed, Eigen::MatrixXi source_points) {
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    simulator_.reset(seed, std::move(source_points));
  }

  void set_drift(const Field& row, const Field& column) {
    check(row, "row");
    check(column, "column");
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    simulator_.set_drift(row.data(), column.data());
  }

  void set_records(const Field& row_earlier, const Field& column_earlier, const Field& row_later,
                   const Field& column_later) {
    check(row_earlier, "row_earlier");
    check(column_earlier, "column_earlier");
    check(row_later, "row_later");
    check(column_later, "column_later");
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    simulator_.set_records(row_earlier.data(), column_earlier.data(), row_later.data(),
                           column_later.data());
  }

  void interpolate(double weight) {
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    simulator_.interpolate(weight);
  }

  void step() {
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    simulator_.step();
  }

  void mark_arrivals(Steps& first, std::int32_t step) {
    if (first.ndim() != 1 || first.shape(0) != static_cast<py::ssize_t>(simulator_.cells()))
      throw py::value_error("first must be a 1-D array of rows * cols steps");
    if (!first.writeable()) throw py::value_error("first must be writeable");
    std::int32_t* steps = first.mutable_data();
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    simulator_.mark_arrivals(steps, step);
  }

  Eigen::MatrixXd normalized_density(bool gaussian) {
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    return simulator_.simulator().get_normalized_density(gaussian);
  }

  Eigen::MatrixXd positions() {
    std::scoped_lock lock(mutex_);
    return simulator_.simulator().contamination_position.view();
  }

  Eigen::MatrixXi density() {
    std::scoped_lock lock(mutex_);
    return simulator_.simulator().density.view();
  }

  Eigen::MatrixXi source_points() {
    std::scoped_lock lock(mutex_);
    return simulator_.simulator().source_points.view();
  }

  // The number of each particle (0, 1, 2... in the order of release), in the order of
  // `positions`.
  py::array_t<std::int64_t> particle_ids() {
    std::scoped_lock lock(mutex_);
    const std::vector<std::int64_t>& ids = simulator_.simulator().tracking.ids;
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(ids.size()));
    std::copy(ids.begin(), ids.end(), out.mutable_data());
    return out;
  }

  // Whether each particle's last move was refused by a cell it may not enter.
  py::array_t<bool> stopped() {
    std::scoped_lock lock(mutex_);
    const std::vector<std::uint8_t>& stops = simulator_.simulator().tracking.stopped;
    py::array_t<bool> out(static_cast<py::ssize_t>(stops.size()));
    std::transform(stops.begin(), stops.end(), out.mutable_data(),
                   [](std::uint8_t s) { return s != 0; });
    return out;
  }

  std::int64_t released() {
    std::scoped_lock lock(mutex_);
    return simulator_.simulator().tracking.next_id;
  }

  Eigen::VectorXd wind() {
    std::scoped_lock lock(mutex_);
    return simulator_.simulator().wind_speed.view();
  }

  // The drift along the rows (component 0) or the columns (1), R x C.
  Eigen::MatrixXd drift(int component) {
    std::scoped_lock lock(mutex_);
    const SIMULATOR& sim = simulator_.simulator();
    return (component == 0 ? sim.v : sim.u).view().transpose();
  }

  int rows() const { return simulator_.rows(); }
  int cols() const { return simulator_.cols(); }

 private:
  void check(const Field& field, const char* name) const {
    if (field.ndim() != 2 || field.shape(0) != rows() || field.shape(1) != cols()) {
      throw py::value_error(std::string(name) + " must have the map's shape (" +
                            std::to_string(rows()) + ", " + std::to_string(cols()) + "), got " +
                            std::string(py::str(py::getattr(field, "shape"))));
    }
  }

  ScenarioSimulator simulator_;
  std::mutex mutex_;
};

}  // namespace

void bind_simulator(py::module_& m) {
  py::class_<PySimulator> cls(
      m, "Simulator",
      "The scenario layer's simulator: the kelvane simulator with its particles tracked, "
      "drifting on its own seeded fields (drift='own', the kelvane module's history draw for "
      "draw) or on a drift set between steps (drift='set': currents and winds combined per "
      "cell, in cells per time unit along the rows and the columns).");
  cls.def(py::init([](Eigen::MatrixXi codes, double dt, double kw, double kc, double gamma,
                      double flow, int number_of_sources, int max_contamination_value,
                      int source_fuel, int random_seed, bool triangular, const std::string& drift) {
            return std::make_unique<PySimulator>(
                std::move(codes),
                SimulatorParameters{.dt = dt,
                                    .kw = kw,
                                    .kc = kc,
                                    .gamma = gamma,
                                    .flow = flow,
                                    .number_of_sources = number_of_sources,
                                    .max_contamination_value = max_contamination_value,
                                    .source_fuel = source_fuel,
                                    .random_seed = random_seed,
                                    .triangular = triangular},
                drift_source(drift));
          }),
          py::arg("codes"), py::kw_only(), py::arg("dt"), py::arg("kw"), py::arg("kc"),
          py::arg("gamma"), py::arg("flow"), py::arg("number_of_sources"),
          py::arg("max_contamination_value"), py::arg("source_fuel"), py::arg("random_seed"),
          py::arg("triangular"), py::arg("drift"));
  cls.def("reset", &PySimulator::reset, py::arg("seed"), py::arg("source_points"),
          "Places the sources (2 x N cells, or an empty matrix to draw them) with one particle "
          "on each; on a set drift the drift is then zero.");
  cls.def("set_drift", &PySimulator::set_drift, py::arg("row"), py::arg("column"),
          "Sets the drift of every cell from two (R, C) arrays.");
  cls.def("set_records", &PySimulator::set_records, py::arg("row_earlier"),
          py::arg("column_earlier"), py::arg("row_later"), py::arg("column_later"),
          "Keeps two records of the drift, (R, C) arrays each, for interpolate.");
  cls.def("interpolate", &PySimulator::interpolate, py::arg("weight"),
          "Sets the drift to earlier + weight * (later - earlier) of the records, cell by cell, "
          "0 <= weight <= 1.");
  cls.def("step", &PySimulator::step);
  cls.def("mark_arrivals", &PySimulator::mark_arrivals, py::arg("first").noconvert(),
          py::arg("step"),
          "Writes step into first (int32, rows * cols, row-major) for the cell of every particle "
          "unless the cell holds a smaller step; the GIL is released meanwhile.");
  cls.def("normalized_density", &PySimulator::normalized_density, py::arg("gaussian") = true);
  cls.def_property_readonly("positions", &PySimulator::positions);
  cls.def_property_readonly("density", &PySimulator::density);
  cls.def_property_readonly("source_points", &PySimulator::source_points);
  cls.def_property_readonly("particle_ids", &PySimulator::particle_ids,
                            "The number of each particle, in the order of positions: 0, 1, 2... "
                            "in the order of release since the reset.");
  cls.def_property_readonly("stopped", &PySimulator::stopped,
                            "Whether each particle's last move was refused by a coast (the "
                            "particle stayed where it was).");
  cls.def_property_readonly("released", &PySimulator::released,
                            "How many particles were released since the reset.");
  cls.def_property_readonly("wind", &PySimulator::wind,
                            "The wind (row and column component) drawn at the reset; zero on a "
                            "set drift.");
  cls.def_property_readonly("drift_row", [](PySimulator& self) { return self.drift(0); });
  cls.def_property_readonly("drift_column", [](PySimulator& self) { return self.drift(1); });
  cls.def_property_readonly("rows", &PySimulator::rows);
  cls.def_property_readonly("cols", &PySimulator::cols);
}
