// kelvane_lab._native.read_map: a map file's cell codes, read by the simulator's own reader.

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "map/map_codes.hpp"
#include "native_module/bindings.hpp"

namespace py = pybind11;

void bind_maps(py::module_& m) {
  m.def("read_map", &read_map_codes, py::arg("path"),
        "The (R, C) int32 cell codes of a map file, read by the simulator's reader.");
}
