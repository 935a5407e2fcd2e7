// kelvane_call_floor: the cheapest calls pybind11 and NumPy allow, for call_overhead.py to set
// kelvane's own calls against. Built from benchmarks/ only; never part of the package.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>

namespace py = pybind11;

namespace {

struct Floor {
  std::array<double, 4> values{};
};

}  // namespace

PYBIND11_MODULE(kelvane_call_floor, m) {
  py::class_<Floor>(m, "Floor")
      .def(py::init<>())
      // A method that takes nothing, does nothing and returns None.
      .def("noop", [](Floor&) {})
      // A property that returns a Python int.
      .def_property_readonly("number", [](const Floor& f) { return static_cast<int>(f.values[0]); })
      // A property that returns a read-only 2 x 2 view of the object's own storage, kept alive
      // by the object itself (pybind11's reference_internal): the least a view can cost.
      .def_property_readonly("view", [](py::object self) {
        auto& f = self.cast<Floor&>();
        py::array array(py::dtype::of<double>(), {2, 2}, {8, 16}, f.values.data(), self);
        py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
        return array;
      });
}
