// kelvane_lab._native's environment classes: the spill-map task and its config, and read-only
// views of a task's whole state (the normalised density of every map cell, the multi-agent env's
// global state, and the mask of cells sensed so far). The arrays the task writes into are new on
// every call and owned by the caller; no task logic lives here. Calls hold the GIL: one task is
// not meant to be stepped from several threads at once.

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

#include "envs/spill_map_task.hpp"
#include "native_module/bindings.hpp"

namespace py = pybind11;

namespace {

using Observations = py::array_t<float, py::array::c_style>;

// Allocates an (agents, channels, window, window) float32 array in C order, so the task can write
// it through one plain pointer. NumPy leaves the memory uninitialised, and reset and step rely on
// the task to fill it. A new array per call means observations a caller kept from an earlier step
// are not overwritten.
Observations new_observations(const SpillMapTask& task) {
  return Observations(
      {static_cast<py::ssize_t>(task.n_agents()), static_cast<py::ssize_t>(task.channels()),
       static_cast<py::ssize_t>(task.window()), static_cast<py::ssize_t>(task.window())});
}

// Builds the info dict that reset and step share. The terminated and truncated flags are left out:
// step returns them as separate tuple items and reset does not return them.
py::dict status_dict(const SpillMapStatus& status) {
  py::dict info;
  info["coverage"] = status.coverage;
  info["iou"] = status.iou;
  info["episode_step"] = status.episode_step;
  return info;
}

// Guards the accessors that read episode state, which have nothing to show before the first reset.
// pybind11 turns std::logic_error into a Python RuntimeError.
void require_episode(const SpillMapTask& task) {
  if (!task.started()) throw std::logic_error("no episode yet");
}

}  // namespace

void bind_envs(py::module_& m) {
  py::class_<SpillMapConfig> config(
      m, "SpillMapConfig",
      "Every constant of the spill-map task, with its default; fields() lists them.");
  config.def(py::init<>());
  // One attribute per field of the C++ field list (envs/spill_map_config.hpp), its doc the
  // field's.
#define KELVANE_FIELD(type, name, default_value, range, unit, doc) \
  config.def_readwrite(#name, &SpillMapConfig::name, doc);
  // The field list calls the macro once per field, so a field added to the list becomes a Python
  // attribute without an edit here. The macro uses name and doc and ignores the type, default,
  // range and unit, which fields() reports instead. Attributes are plain read-write members:
  // assigning one does not check its range, validate() does.
  KELVANE_SPILL_MAP_CONFIG_FIELDS(KELVANE_FIELD)
#undef KELVANE_FIELD
  config.def("validate", &SpillMapConfig::validate,
             "Raises ValueError naming the first field out of its range.");
  config.def("__repr__", [](const SpillMapConfig& self) { return describe(self); });
  // Makes a new list of new dicts on every call, so a caller may change the result without
  // affecting the field table.
  config.def_static(
      "fields",
      [] {
        py::list fields;
        for (const ConfigField& field : spill_map_config_fields()) {
          fields.append(py::dict(py::arg("name") = field.name, py::arg("type") = field.type,
                                 py::arg("default") = field.default_value,
                                 py::arg("range") = field.range, py::arg("unit") = field.unit,
                                 py::arg("doc") = field.doc));
        }
        return fields;
      },
      "The fields in declaration order: dicts of name, type (the C++ type: int, double or "
      "bool), default, range (\"\" for any value), unit (\"\" for none) and doc.");

  py::class_<SpillMapTask> task(m, "SpillMapTask");
  // Two constructors share the argument names maps and config, and pybind11 picks one by type. A
  // list of integer matrices matches this one; a ProceduralLevels object is no sequence, so it
  // falls through to the next.
  task.def(py::init<std::vector<Eigen::MatrixXi>, SpillMapConfig>(), py::arg("maps"),
           py::arg("config"));
  // The levels are wrapped in a TaskMaps together with the config's source_edge_margin, so the
  // margin used for the maps and the config given to the task come from the same object.
  task.def(py::init([](const ProceduralLevels& levels, const SpillMapConfig& task_config) {
             return SpillMapTask(TaskMaps(levels, task_config.source_edge_margin), task_config);
           }),
           py::arg("maps"), py::arg("config"));
  // None for an argument reaches the task as an empty optional, which keeps "not given" distinct
  // from a value such as 0. The three options are passed by position in braces, so their order
  // here must match the struct the task takes.
  task.def(
      "reset",
      [](SpillMapTask& self, std::optional<std::uint32_t> seed, std::optional<int> start_distance,
         std::optional<int> num_sources, std::optional<double> wind_strength) {
        // The array is sized before the reset runs, so the agent count, channels and window must
        // not depend on the episode about to start.
        Observations observations = new_observations(self);
        SpillMapStatus status;
        self.reset(seed, {start_distance, num_sources, wind_strength}, observations.mutable_data(),
                   status);
        return py::make_tuple(std::move(observations), status_dict(status));
      },
      py::arg("seed") = py::none(), py::arg("start_distance") = py::none(),
      py::arg("num_sources") = py::none(), py::arg("wind_strength") = py::none());
  // Returns (observations, rewards, terminated, truncated, info), with one reward per agent. The
  // actions type lacks forcecast, so NumPy converts an array only where the cast is safe: an array
  // of floats is refused with a TypeError instead of being truncated to integers.
  task.def(
      "step",
      [](SpillMapTask& self, const py::array_t<int, py::array::c_style>& actions) {
        // The task gets a bare pointer without a length, so the count has to be checked here. With
        // 3 agents, shape (3,) passes, while (2,) and (3, 1) raise ValueError.
        if (actions.ndim() != 1 || actions.shape(0) != self.n_agents()) {
          throw py::value_error("actions must be a 1-D array of " +
                                std::to_string(self.n_agents()) + " integers");
        }
        Observations observations = new_observations(self);
        py::array_t<float> rewards(static_cast<py::ssize_t>(self.n_agents()));
        SpillMapStatus status;
        self.step(actions.data(), observations.mutable_data(), rewards.mutable_data(), status);
        return py::make_tuple(std::move(observations), std::move(rewards), status.terminated,
                              status.truncated, status_dict(status));
      },
      py::arg("actions"));
  task.def_property_readonly("n_agents", &SpillMapTask::n_agents);
  task.def_property_readonly("channels", &SpillMapTask::channels);
  task.def_property_readonly("window", &SpillMapTask::window);
  task.def_property_readonly("map_count", &SpillMapTask::map_count);
  task.def_property_readonly("config", &SpillMapTask::config);
  // The started() test here and in the next three properties does the same as require_episode,
  // with the same message.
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
  task.def_property_readonly(
      "level",
      [](const SpillMapTask& self) {
        require_episode(self);
        return self.level();
      },
      "The episode's level: its seed with procedural levels, else the index of its map.");
  task.def_property_readonly(
      "first_detection_step",
      [](const SpillMapTask& self) {
        require_episode(self);
        return self.first_detection_step();
      },
      "The episode step at which a drone's sensor first saw contamination (0: at the reset), "
      "or -1 while none has.");
  // The explicit return type forces an owned matrix whatever map_codes() itself returns, so the
  // array Python gets does not refer to the task's memory.
  task.def_property_readonly(
      "map_codes",
      [](const SpillMapTask& self) -> Eigen::MatrixXi {
        require_episode(self);
        return self.map_codes();
      },
      "The (R, C) cell codes of the episode's map (a copy).");
  // Reads the whole map one cell at a time through concentration(r, c), so the cost grows with the
  // map's area and not with the agents' windows.
  task.def(
      "density",
      [](const SpillMapTask& self) {
        require_episode(self);
        py::array_t<float, py::array::c_style> out(
            {static_cast<py::ssize_t>(self.rows()), static_cast<py::ssize_t>(self.cols())});
        // The unchecked view skips the bounds test on every write. That holds because the loops
        // run over the same rows() and cols() that gave the array its shape.
        auto view = out.mutable_unchecked<2>();
        for (int r = 0; r < self.rows(); ++r) {
          for (int c = 0; c < self.cols(); ++c) view(r, c) = self.concentration(r, c);
        }
        return out;
      },
      "The (R, C) float32 concentration min(1, count / cap) of every cell of the episode's map "
      "now.");
  // Built like density, with one bool per cell. It is a snapshot: later steps do not update an
  // array already returned.
  task.def(
      "sensed",
      [](const SpillMapTask& self) {
        require_episode(self);
        py::array_t<bool, py::array::c_style> out(
            {static_cast<py::ssize_t>(self.rows()), static_cast<py::ssize_t>(self.cols())});
        auto view = out.mutable_unchecked<2>();
        for (int r = 0; r < self.rows(); ++r) {
          for (int c = 0; c < self.cols(); ++c) view(r, c) = self.sensed(r, c);
        }
        return out;
      },
      "The (R, C) bool mask of the cells any drone has sensed this episode.");
}
