// Read-only views of a spill-map task's whole state for kelvane_lab._envs: the normalised
// density of every map cell (the multi-agent env's global state) and the mask of cells sensed
// so far. Each call returns a new array owned by the caller; nothing here changes the task.

#include "envs_module/state_bindings.hpp"

#include <pybind11/numpy.h>

#include <cstddef>
#include <stdexcept>

#include "envs/spill_map_task.hpp"

namespace py = pybind11;

namespace {

void require_episode(const SpillMapTask& task) {
  if (!task.started()) throw std::logic_error("no episode yet");
}

}  // namespace

void bind_task_state(py::module_& m) {
  auto task = py::reinterpret_borrow<py::class_<SpillMapTask>>(m.attr("SpillMapTask"));
  task.def(
      "density",
      [](const SpillMapTask& self) {
        require_episode(self);
        py::array_t<float, py::array::c_style> out(
            {static_cast<py::ssize_t>(self.rows()), static_cast<py::ssize_t>(self.cols())});
        auto view = out.mutable_unchecked<2>();
        for (int r = 0; r < self.rows(); ++r) {
          for (int c = 0; c < self.cols(); ++c) view(r, c) = self.concentration(r, c);
        }
        return out;
      },
      "The (R, C) float32 concentration min(1, count / cap) of every cell of the episode's map "
      "now.");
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
