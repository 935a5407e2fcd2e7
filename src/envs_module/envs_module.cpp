// The kelvane_lab._envs module: registers the spill-map task and its config. It allocates the
// arrays the task writes into (new ones on every call, owned by the caller) and converts
// arguments; no task logic lives here. Calls hold the GIL: one task is not meant to be stepped
// from several threads at once.

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "envs/arrival_steps.hpp"
#include "envs/map_codes.hpp"
#include "envs/spill_map_task.hpp"
#include "envs_module/batch_bindings.hpp"
#include "envs_module/state_bindings.hpp"

namespace py = pybind11;

namespace {

using Observations = py::array_t<float, py::array::c_style>;

// The array is created from a shape alone, so its elements are uninitialised until the task writes
// them. C order without gaps lets the task fill it through one flat pointer.
Observations new_observations(const SpillMapTask& task) {
  return Observations(
      {static_cast<py::ssize_t>(task.n_agents()), static_cast<py::ssize_t>(task.channels()),
       static_cast<py::ssize_t>(task.window()), static_cast<py::ssize_t>(task.window())});
}

using Positions = py::array_t<double, py::array::f_style>;
using Steps = py::array_t<std::int32_t, py::array::c_style>;

// Every check comes before the raw pointers are taken, because mark_first_arrivals receives only
// pointers and sizes. The column-major layout of positions puts the two coordinates of position k
// side by side, at data[2k] and data[2k + 1].
void mark_arrivals(const Positions& positions, Steps& first, int rows, int cols,
                   std::int32_t step) {
  if (positions.ndim() != 2 || positions.shape(0) != 2)
    throw py::value_error("positions must have shape (2, M)");
  // Negative sizes are refused first: -2 and -3 would otherwise multiply to 6 and match an array
  // of 6 steps. The cast widens the product, since 50000 * 50000 does not fit a 32-bit int.
  if (rows < 0 || cols < 0 || first.ndim() != 1 ||
      first.shape(0) != static_cast<py::ssize_t>(rows) * cols)
    throw py::value_error("first must be a 1-D array of rows * cols steps");
  if (!first.writeable()) throw py::value_error("first must be writeable");
  const double* data = positions.data();
  std::int32_t* steps = first.mutable_data();
  const auto count = static_cast<std::size_t>(positions.shape(1));
  // From here on no Python object may be touched, which is why the pointers and the count were
  // read above. The destructor takes the GIL back on return or on an exception.
  py::gil_scoped_release release;
  mark_first_arrivals(data, count, rows, cols, step, steps);
}

// Leaves out terminated and truncated, which step returns as tuple items of their own.
py::dict status_dict(const SpillMapStatus& status) {
  py::dict info;
  info["coverage"] = status.coverage;
  info["iou"] = status.iou;
  info["episode_step"] = status.episode_step;
  return info;
}

}  // namespace

PYBIND11_MODULE(_envs, m) {
  m.doc() = "The C++ tasks behind kelvane_lab's environments.";

  // pybind11 turns the reader's std::runtime_error into RuntimeError and its std::out_of_range,
  // for a line with too many values, into IndexError.
  m.def("read_map", &read_map_codes, py::arg("path"),
        "The (R, C) int32 cell codes of a map file, read by the simulator's reader.");
  // Without noconvert, an array of another dtype or memory order would be converted into a
  // temporary, and the steps written to first would never reach the caller's array.
  m.def("mark_arrivals", &mark_arrivals, py::arg("positions").noconvert(),
        py::arg("first").noconvert(), py::arg("rows"), py::arg("cols"), py::arg("step"),
        "Writes step into first (int32, rows * cols, row-major) for every cell holding one of "
        "the (2, M) float64 positions unless the cell holds a smaller step; the GIL is released "
        "meanwhile.");

  py::class_<SpillMapConfig> config(m, "SpillMapConfig");
  config.def(py::init<>());
// One token gives both the Python attribute and the C++ member, so the two names cannot differ.
// Assignment checks the type but no range; that is left to validate.
#define KELVANE_FIELD(name) config.def_readwrite(#name, &SpillMapConfig::name)
  KELVANE_FIELD(n_agents);
  KELVANE_FIELD(view_radius);
  KELVANE_FIELD(sensor_radius);
  KELVANE_FIELD(num_sources);
  KELVANE_FIELD(start_distance);
  KELVANE_FIELD(wind_strength);
  KELVANE_FIELD(warmup_steps);
  KELVANE_FIELD(max_episode_steps);
  KELVANE_FIELD(coverage_goal);
  KELVANE_FIELD(step_cost);
  KELVANE_FIELD(land_penalty);
  KELVANE_FIELD(team_weight);
  KELVANE_FIELD(source_edge_margin);
  KELVANE_FIELD(dt);
  KELVANE_FIELD(kw);
  KELVANE_FIELD(kc);
  KELVANE_FIELD(gamma);
  KELVANE_FIELD(flow);
  KELVANE_FIELD(max_contamination_value);
  KELVANE_FIELD(source_fuel);
  KELVANE_FIELD(triangular);
#undef KELVANE_FIELD
  config.def("validate", &SpillMapConfig::validate);

  py::class_<SpillMapTask> task(m, "SpillMapTask");
  task.def(py::init<std::vector<Eigen::MatrixXi>, SpillMapConfig>(), py::arg("maps"),
           py::arg("config"));
  task.def(
      "reset",
      [](SpillMapTask& self, std::optional<std::uint32_t> seed, std::optional<int> start_distance,
         std::optional<int> num_sources, std::optional<double> wind_strength) {
        Observations observations = new_observations(self);
        SpillMapStatus status;
        // The braces fill the overrides by position, so their order matters: swapping the two
        // optional ints would still compile. An argument left as None arrives as an empty
        // optional.
        self.reset(seed, {start_distance, num_sources, wind_strength}, observations.mutable_data(),
                   status);
        return py::make_tuple(std::move(observations), status_dict(status));
      },
      py::arg("seed") = py::none(), py::arg("start_distance") = py::none(),
      py::arg("num_sources") = py::none(), py::arg("wind_strength") = py::none());
  task.def(
      "step",
      [](SpillMapTask& self, const py::array_t<int, py::array::c_style>& actions) {
        // step gets a bare pointer without a length, so the count has to be checked here.
        if (actions.ndim() != 1 || actions.shape(0) != self.n_agents()) {
          throw py::value_error("actions must be a 1-D array of " +
                                std::to_string(self.n_agents()) + " integers");
        }
        Observations observations = new_observations(self);
        py::array_t<float> rewards(static_cast<py::ssize_t>(self.n_agents()));
        SpillMapStatus status;
        self.step(actions.data(), observations.mutable_data(), rewards.mutable_data(), status);
        // The order is that of Gymnasium's step: observations, rewards, terminated, truncated,
        // info.
        return py::make_tuple(std::move(observations), std::move(rewards), status.terminated,
                              status.truncated, status_dict(status));
      },
      py::arg("actions"));
  task.def_property_readonly("n_agents", &SpillMapTask::n_agents);
  task.def_property_readonly("channels", &SpillMapTask::channels);
  task.def_property_readonly("window", &SpillMapTask::window);
  task.def_property_readonly("map_count", &SpillMapTask::map_count);
  task.def_property_readonly("config", &SpillMapTask::config);
  // The guard runs before any episode state is read; pybind11 raises the std::logic_error as
  // RuntimeError in Python.
  task.def_property_readonly("positions", [](const SpillMapTask& self) {
    if (!self.started()) throw std::logic_error("no episode yet");
    return self.positions();
  });
  task.def_property_readonly("own_shares", [](const SpillMapTask& self) {
    if (!self.started()) throw std::logic_error("no episode yet");
    return self.own_shares();
  });
  task.def_property_readonly("team_share", [](const SpillMapTask& self) {
    if (!self.started()) throw std::logic_error("no episode yet");
    return self.team_share();
  });
  task.def_property_readonly("map_index", [](const SpillMapTask& self) {
    if (!self.started()) throw std::logic_error("no episode yet");
    return self.map_index();
  });
  // Has to follow the class registration above, because it looks up SpillMapTask as an attribute
  // of m.
  bind_task_state(m);
  bind_batch(m);
}
