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

// The bare class name, such as "float" or "list", for the error messages below.
std::string type_name(const py::handle& value) {
  return py::str(py::type::of(value).attr("__name__"));
}

// A Python integer (or anything with __index__) as a 64-bit one; anything else is a TypeError,
// an integer beyond 64 bits a ValueError.
std::int64_t integer(const py::object& value, const char* name) {
  // PyNumber_Index returns a new reference, hence the steal. It accepts NumPy integers and refuses
  // floats, even a whole one such as 3.0.
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) {
    // Drops the error Python has set, so that the one raised is the message naming the argument.
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an integer, got " + type_name(value));
  }
  int overflow = 0;
  // Overflow is reported through the flag and not by an exception: 2**63 sets it to 1 and a value
  // below -2**63 sets it to -1. A result of -1 with the flag at 0 is simply the number -1.
  const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0) {
    throw py::value_error(std::string(name) + " must fit in 64 bits, got " +
                          std::string(py::str(index)));
  }
  return result;
}

// A Python real number (anything with __float__ or __index__); anything else is a TypeError.
double real(const py::object& value, const char* name) {
  const double result = PyFloat_AsDouble(value.ptr());
  // -1.0 is both the error result and a legal value, so the pending Python error tells them apart.
  // NaN and infinities pass through here; this function checks the type and not the range.
  if (result == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be a real number, got " + type_name(value));
  }
  return result;
}

// `given` as a NumPy array (a list or any other sequence is taken as NumPy takes it) of
// `dimensions` dimensions holding numbers of the kinds given ('i', 'u', 'f': dtype kinds); an
// empty array may have any dtype.
py::array numbers(const py::object& given, const char* name, int dimensions, const char* kinds) {
  // An existing array is used as it is; a list or other sequence becomes a new one.
  const py::array values = py::array::ensure(given);
  if (!values) {
    PyErr_Clear();
    throw py::value_error(std::string(name) + " must be an array of numbers, got a " +
                          type_name(given) + " NumPy cannot read as one");
  }
  if (values.ndim() != dimensions) {
    throw py::value_error(std::string(name) + " must be a " + std::to_string(dimensions) +
                          "-D array, got " + std::to_string(values.ndim()) + " dimensions");
  }
  // Booleans have kind 'b' and are refused, so a mask passed as indices is not read as the numbers
  // 0 and 1. Empty arrays are exempt because NumPy gives an empty list the dtype float64, which
  // would otherwise fail where integers are wanted.
  if (values.size() != 0 && std::string(kinds).find(values.dtype().kind()) == std::string::npos) {
    throw py::value_error(std::string(name) + " must hold " +
                          (std::string(kinds) == "iu" ? "integers" : "numbers") + ", got dtype " +
                          std::string(py::str(values.dtype())));
  }
  return values;
}

// A 1-D array of integers as 64-bit integers.
std::vector<std::int64_t> integers(const py::object& given, const char* name) {
  // numbers() has already vetted the dtype kind, so forcecast here merely changes the width, for
  // example int32 to int64. The result is copied into a vector that callers can use without the
  // GIL.
  const auto converted = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>(
      numbers(given, name, 1, "iu"));
  return {converted.data(), converted.data() + converted.size()};
}

// A 2-D array of integers or reals as a matrix of doubles of the same shape.
Eigen::MatrixXd reals(const py::object& given, const char* name) {
  // Brings any accepted dtype and memory layout to C-ordered doubles, which the map below depends
  // on.
  const auto converted = py::array_t<double, py::array::c_style | py::array::forcecast>(
      numbers(given, name, 2, "iuf"));
  using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  // NumPy's rows are contiguous while Eigen stores columns by default, so the buffer has to be
  // read as row-major. Read column-major, [[1, 2, 3], [4, 5, 6]] would come out with 1, 3, 5 as
  // its first row. The return copies the data into an owned matrix before converted is destroyed.
  return Eigen::Map<const RowMajor>(converted.data(), converted.shape(0), converted.shape(1));
}

// Matches the two names exactly, case included; anything else is a ValueError.
DriftSource drift_source(const std::string& name) {
  if (name == "own") return DriftSource::own_fields;
  if (name == "set") return DriftSource::set_by_caller;
  throw py::value_error("drift must be 'own' or 'set', got '" + name + "'");
}

// Wraps one ScenarioSimulator with a mutex. Methods that do longer work convert their arguments
// under the GIL, release it, then take the mutex; short getters and setters keep the GIL
// throughout. The two styles can mix because no method waits for the GIL while it holds the mutex.
// Any new method has to keep that order.
class PySimulator {
 public:
  PySimulator(Eigen::MatrixXi codes, const SimulatorParameters& parameters, DriftSource source)
      : simulator_(std::move(codes), parameters, source) {}

  // The points arrive as an owned matrix, so no Python memory is read once the GIL is gone. The
  // guards are undone in reverse, here and in the methods below: the mutex is unlocked before the
  // GIL is taken back. Declared the other way round, this thread could hold the mutex while
  // waiting for the GIL, and a getter holding the GIL while waiting for the mutex would never let
  // it go.
  void reset(int seed, Eigen::MatrixXi source_points) {
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    simulator_.reset(seed, std::move(source_points));
  }

  // Both shapes are checked before the simulator is touched, so a bad column does not leave a new
  // row drift behind. The checks stay ahead of the GIL release because a failing one builds its
  // message from Python objects. The simulator gets plain pointers to C-ordered data, with cell
  // (r, c) at r * cols + c.
  void set_drift(const Field& row, const Field& column) {
    check(row, "row");
    check(column, "column");
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    simulator_.set_drift(row.data(), column.data());
  }

  // Works as set_drift does, for two records at once. The four arrays have the same type, so the
  // compiler would not notice a swap: the order is row then column, earlier then later.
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

  // Blends the two records kept by set_records, so a caller can move the drift in time without
  // passing arrays again. With 2 in the earlier record and 4 in the later, a weight of 0.25 gives
  // 2.5.
  void interpolate(double weight) {
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    simulator_.interpolate(weight);
  }

  // Takes no data from Python: the drift and settings used are those left by earlier calls on this
  // instance. Other Python threads can run during the step, but calls that need this simulator's
  // mutex wait for it to end.
  void step() {
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    simulator_.step();
  }

  // Writes straight into the caller's array while the GIL is released, so no other thread should
  // use first until the call returns.
  void mark_arrivals(Steps& first, std::int32_t step) {
    // The length is checked here because the simulator receives a bare pointer and could not tell
    // that the array is too short.
    if (first.ndim() != 1 || first.shape(0) != static_cast<py::ssize_t>(simulator_.cells()))
      throw py::value_error("first must be a 1-D array of rows * cols steps");
    if (!first.writeable()) throw py::value_error("first must be writeable");
    std::int32_t* steps = first.mutable_data();
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    simulator_.mark_arrivals(steps, step);
  }

  // The returned matrix is complete before the lock is dropped and the GIL is taken back; pybind11
  // wraps it for Python after that.
  Eigen::MatrixXd normalized_density(bool gaussian) {
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    return simulator_.simulator().get_normalized_density(gaussian);
  }

  // The return type copies the view into an owned matrix while the lock is held, so a later step
  // does not alter what the caller got. The GIL is kept, as the work is a single copy. density and
  // source_points do the same.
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
    // The reference avoids a second copy of the ids. It must not be used after the lock is gone,
    // since a step may grow the vector and move its storage.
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
    // The flags are stored as bytes; any nonzero one becomes True.
    std::transform(stops.begin(), stops.end(), out.mutable_data(),
                   [](std::uint8_t s) { return s != 0; });
    return out;
  }

  // Ids are handed out from 0 upwards, so the next id is also the number released: after five
  // releases the ids are 0 to 4 and next_id is 5. It is not the number of particles present, since
  // take_particles may have removed some.
  std::int64_t released() {
    std::scoped_lock lock(mutex_);
    return simulator_.simulator().tracking.next_id;
  }

  // Runs in three stages: read the indices with the GIL, remove the particles without it, then
  // build the Python result with it again.
  py::tuple take_particles(const py::object& indices) {
    std::vector<std::int64_t> taken = integers(indices, "indices");
    // Declared outside the block so that the result survives both guards.
    SIMULATOR::TakenParticles out;
    {
      py::gil_scoped_release release;
      std::scoped_lock lock(mutex_);
      out = simulator_.simulator().take_particles(taken);
    }
    // Creating NumPy arrays needs the GIL, so this has to come after the inner block has ended.
    py::array_t<std::int64_t> ids(static_cast<py::ssize_t>(out.ids.size()));
    std::copy(out.ids.begin(), out.ids.end(), ids.mutable_data());
    // The move policy hands the positions over to Python instead of copying them; out is not used
    // again.
    return py::make_tuple<py::return_value_policy::move>(std::move(out.positions), std::move(ids));
  }

  // The counterpart of take_particles, whose returned pair can be passed back as the two
  // arguments. Both are converted into owned C++ storage first, so a bad dtype or number of
  // dimensions raises before the simulation changes, and nothing of Python's is read once the GIL
  // is released.
  void put_particles(const py::object& positions, const py::object& ids) {
    const Eigen::MatrixXd where = reals(positions, "positions");
    std::vector<std::int64_t> given = integers(ids, "ids");
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    simulator_.simulator().put_particles(where, given);
  }

  int cap() {
    std::scoped_lock lock(mutex_);
    return simulator_.simulator().max_contamination_value;
  }
  // Takes a plain object and not an int so that a wrong type gives a message naming the property:
  // 1.5 raises "cap must be an integer, got float". The value is kept in 64 bits, so it is not
  // narrowed at this point. Parsing comes before the lock, so a refused value does not wait for a
  // running step.
  void set_cap(const py::object& cap) {
    const std::int64_t value = integer(cap, "cap");
    std::scoped_lock lock(mutex_);
    simulator_.simulator().set_cap(value);
  }

  double flow() {
    std::scoped_lock lock(mutex_);
    return simulator_.simulator().flow;
  }
  // Goes through real(), so a Python int such as 2 is accepted as 2.0 and a string is a TypeError.
  void set_flow(const py::object& flow) {
    const double value = real(flow, "flow");
    std::scoped_lock lock(mutex_);
    simulator_.simulator().set_flow(value);
  }

  int fuel() {
    std::scoped_lock lock(mutex_);
    return simulator_.simulator().source_fuel;
  }
  // Parsed like cap, as a 64-bit integer with errors that name fuel.
  void set_fuel(const py::object& fuel) {
    const std::int64_t value = integer(fuel, "fuel");
    std::scoped_lock lock(mutex_);
    simulator_.simulator().set_fuel(value);
  }

  Eigen::VectorXd wind() {
    std::scoped_lock lock(mutex_);
    return simulator_.simulator().wind_speed.view();
  }

  // The drift along the rows (component 0) or the columns (1), R x C.
  Eigen::MatrixXd drift(int component) {
    std::scoped_lock lock(mutex_);
    const SIMULATOR& sim = simulator_.simulator();
    // Component 0 selects v and any other value selects u. The simulator stores both with the
    // map's columns first, so the transpose is what gives Python the (R, C) shape that set_drift
    // takes. The choice is between two members of the same type and copies neither; the one copy
    // is made on return.
    return (component == 0 ? sim.v : sim.u).view().transpose();
  }

  // Both sizes are read without the mutex, also by check(), so a shape can be refused without
  // waiting for a running step.
  int rows() const { return simulator_.rows(); }
  int cols() const { return simulator_.cols(); }

 private:
  // The match is exact and nothing is broadcast: on a 64 x 48 map, shapes (1, 48) and (48, 64) are
  // refused. The message reads the array's shape through Python, so callers must still hold the
  // GIL.
  void check(const Field& field, const char* name) const {
    if (field.ndim() != 2 || field.shape(0) != rows() || field.shape(1) != cols()) {
      throw py::value_error(std::string(name) + " must have the map's shape (" +
                            std::to_string(rows()) + ", " + std::to_string(cols()) + "), got " +
                            std::string(py::str(py::getattr(field, "shape"))));
    }
  }

  ScenarioSimulator simulator_;
  // Guards simulator_. Its presence makes the class neither copyable nor movable, which is why the
  // constructor binding returns a unique_ptr.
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
  // Everything after codes is keyword-only and has no default, so a caller has to state every
  // parameter. The drift name is translated while the arguments are built, so a wrong one raises
  // before a simulator is constructed. The designated initialisers must follow the order in which
  // SimulatorParameters declares its members.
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
  // Conversion is allowed here, unlike for first in mark_arrivals: these arrays are only read, so
  // a converted temporary of a float32 array or a nested list serves as well.
  cls.def("set_drift", &PySimulator::set_drift, py::arg("row"), py::arg("column"),
          "Sets the drift of every cell from two (R, C) arrays.");
  cls.def("set_records", &PySimulator::set_records, py::arg("row_earlier"),
          py::arg("column_earlier"), py::arg("row_later"), py::arg("column_later"),
          "Keeps two records of the drift, (R, C) arrays each, for interpolate.");
  cls.def("interpolate", &PySimulator::interpolate, py::arg("weight"),
          "Sets the drift to earlier + weight * (later - earlier) of the records, cell by cell, "
          "0 <= weight <= 1.");
  cls.def("step", &PySimulator::step);
  // noconvert makes an array of another dtype a TypeError. Converting it would put the steps into
  // a temporary that the caller never sees.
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
  cls.def("take_particles", &PySimulator::take_particles, py::arg("indices"),
          "Takes out the particles at indices (int, strictly increasing, into the columns of "
          "positions) and returns their positions (float64, 2 x M) and ids (int64, M): their "
          "cells' counts fall by one each and the particles left keep their order. Draws no "
          "random numbers.");
  cls.def("put_particles", &PySimulator::put_particles, py::arg("positions"), py::arg("ids"),
          "Appends particles at positions (2 x M, inside the map on cells of code 1) with ids "
          "(M, each released in this episode, 0 <= id < released, and held by no particle of "
          "the simulation), not stopped, counted in their cells. A particle whose cell holds "
          "cap particles goes through the free-cell search emission uses, and that is the only "
          "draw: particle by particle in the order given, each seeing the counts of those "
          "before it, one uniform integer over the free cells of the nearest ring that has one "
          "(none when no ring within the search's reach has one: the particle then stays on its "
          "full cell).");
  cls.def_property("cap", &PySimulator::cap, &PySimulator::set_cap,
                   "The most particles a cell takes (max_contamination_value), an int >= 1, set "
                   "between steps: particles already above it stay, later moves and arrivals "
                   "into a cell holding cap particles search for a free cell, and "
                   "normalized_density divides by it. A reset keeps it.");
  cls.def_property("flow", &PySimulator::flow, &PySimulator::set_flow,
                   "The particles each source emits per step on average, finite and >= 0, set "
                   "between steps. Each source in turn adds it to an accumulator shared by the "
                   "sources and spawns while accumulator * dt > 1, taking 1 per spawn; a new "
                   "flow starts from the remainder the previous steps left, at most 1 / dt "
                   "after a step that ended with fuel left (a flow of 0 then emits nothing), "
                   "possibly more after one that ran out of fuel (emitted once fuel is given "
                   "again, even at a flow of 0). A reset keeps it and the accumulator.");
  cls.def_property("fuel", &PySimulator::fuel, &PySimulator::set_fuel,
                   "The particles the sources may still emit (source_fuel), an int >= 0, set "
                   "between steps: emission stops at 0 and resumes when it is raised. A reset "
                   "does not refill it.");
  cls.def_property_readonly("wind", &PySimulator::wind,
                            "The wind (row and column component) drawn at the reset; zero on a "
                            "set drift.");
  // Both drift properties return new arrays, so writing into one does not change the simulator's
  // drift; set_drift does that.
  cls.def_property_readonly("drift_row", [](PySimulator& self) { return self.drift(0); });
  cls.def_property_readonly("drift_column", [](PySimulator& self) { return self.drift(1); });
  cls.def_property_readonly("rows", &PySimulator::rows);
  cls.def_property_readonly("cols", &PySimulator::cols);
}
