// kelvane_lab._native.mark_arrivals: the first-arrival bookkeeping of a scenario run, over the
// particles' positions with the GIL released.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

#include "native_module/bindings.hpp"
#include "scenarios/arrival_steps.hpp"

namespace py = pybind11;

namespace {

using Positions = py::array_t<double, py::array::f_style>;
using Steps = py::array_t<std::int32_t, py::array::c_style>;

// Checks the shapes while the GIL is held, then scans the positions without it. The positions are
// in Fortran order, so the two coordinates of particle i lie side by side at data[2 * i] and
// data[2 * i + 1]. M may be 0.
void mark_arrivals(const Positions& positions, Steps& first, int rows, int cols,
                   std::int32_t step) {
  if (positions.ndim() != 2 || positions.shape(0) != 2)
    throw py::value_error("positions must have shape (2, M)");
  // Negative sizes are refused first, since -2 * -3 would match an array of 6. The product is
  // taken in py::ssize_t because 50000 * 50000 does not fit in a 32-bit int.
  if (rows < 0 || cols < 0 || first.ndim() != 1 ||
      first.shape(0) != static_cast<py::ssize_t>(rows) * cols)
    throw py::value_error("first must be a 1-D array of rows * cols steps");
  if (!first.writeable()) throw py::value_error("first must be writeable");
  // The pointers are fetched before the GIL is released, as that uses the Python objects; the
  // call's arguments keep the arrays alive meanwhile.
  const double* data = positions.data();
  std::int32_t* steps = first.mutable_data();
  const auto count = static_cast<std::size_t>(positions.shape(1));
  py::gil_scoped_release release;
  mark_first_arrivals(data, count, rows, cols, step, steps);
}

}  // namespace

void bind_scenarios(py::module_& m) {
  // noconvert on first is essential: a converted copy would receive the steps and be thrown away,
  // leaving the caller's array unchanged. On positions it refuses another dtype instead of copying
  // the data on every call.
  m.def("mark_arrivals", &mark_arrivals, py::arg("positions").noconvert(),
        py::arg("first").noconvert(), py::arg("rows"), py::arg("cols"), py::arg("step"),
        "Writes step into first (int32, rows * cols, row-major) for every cell holding one of "
        "the (2, M) float64 positions unless the cell holds a smaller step; the GIL is released "
        "meanwhile.");
}
