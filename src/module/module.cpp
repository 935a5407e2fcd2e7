// The Python module: registers the simulator class, its constructors, methods and read-only
// array properties. No simulation logic lives here.

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "simulator/simulator.hpp"

namespace py = pybind11;

// Cell codes and source points: an int matrix taken from any array-like of numbers (a 1-D array
// is one column). NumPy's cast alone would turn 2**32 into 0 and 0.7 into 0, and the call would
// run on values it was never given; an array holding a value that is not exactly a 32-bit
// integer is refused instead, like an int argument that does not fit: TypeError.
struct IntMatrix {
  Eigen::MatrixXi matrix;
};

namespace pybind11::detail {

template <>
struct type_caster<IntMatrix> {
  PYBIND11_TYPE_CASTER(IntMatrix, make_caster<Eigen::MatrixXi>::name);

  bool load(handle src, bool convert) {
    // Without conversion only an int32 array is taken, whose values need no test.
    if (convert) {
      const array original = array::ensure(src);
      if (!original) {
        PyErr_Clear();
        return false;
      }
      // Other shapes are left to the matrix conversion, which refuses them.
      if (original.ndim() == 1 || original.ndim() == 2) {
        try {
          if (!holds_int32_values(original)) {
            PyErr_Clear();
            return false;
          }
        } catch (const error_already_set&) {
          return false;
        }
      }
    }
    make_caster<Eigen::MatrixXi> matrix;
    if (!matrix.load(src, convert)) return false;
    value.matrix = cast_op<Eigen::MatrixXi&&>(std::move(matrix));
    return true;
  }

 private:
  static bool fits(std::int64_t v) {
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
  }
  static bool fits(double v) {
    return std::isfinite(v) && v == std::trunc(v) && v >= std::numeric_limits<int>::min() &&
           v <= std::numeric_limits<int>::max();
  }
  static bool fits(std::uint64_t v) { return v <= std::numeric_limits<int>::max(); }

  // Every element, read as T (a widening conversion for the array's kind), fits in an int.
  template <typename T>
  static bool all_fit(const array& original) {
    const auto values = array_t<T, array::c_style | array::forcecast>::ensure(original);
    if (!values) return false;
    const T* data = values.data();
    for (py::ssize_t k = 0; k < values.size(); ++k) {
      if (!fits(data[k])) return false;
    }
    return true;
  }

  // An element of an object array: a Python or NumPy integer, or a float of integral value.
  static bool object_fits(handle item) {
    if (PyFloat_Check(item.ptr())) return fits(PyFloat_AsDouble(item.ptr()));
    object index = reinterpret_steal<object>(PyNumber_Index(item.ptr()));
    if (!index) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    return overflow == 0 && !(v == -1 && PyErr_Occurred()) && fits(static_cast<std::int64_t>(v));
  }

  static bool holds_int32_values(const array& original) {
    switch (original.dtype().kind()) {
      case 'b':
        return true;
      case 'i':
        return all_fit<std::int64_t>(original);
      case 'u':
        return all_fit<std::uint64_t>(original);
      case 'f':
        return all_fit<double>(original);
      case 'O':
        for (handle item : original.attr("ravel")()) {
          if (!object_fits(item)) return false;
        }
        return true;
      default:  // complex numbers, strings, dates, records
        return false;
    }
  }
};

}  // namespace pybind11::detail

namespace {

// One Python object: the simulator and the lock that serialises calls on it from several
// threads. Nobody waits for the lock while holding the GIL, so the lock and the GIL never
// deadlock: methods release the GIL first, property reads release it while they wait.
struct Instance {
  template <typename... Args>
  explicit Instance(Args&&... args) : simulator(std::forward<Args>(args)...) {}

  SIMULATOR simulator;
  std::mutex mutex;

  // For calls that hold the GIL.
  std::unique_lock<std::mutex> lock_holding_gil() {
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
      py::gil_scoped_release release;
      lock.lock();
    }
    return lock;
  }
};

// A read-only NumPy view of a member's current storage block. The array's base holds the
// block, so the array stays valid whatever the simulator does to the member afterwards, and
// whether or not the simulator object still exists. Built with NumPy's own calls, with no
// container or exception-translating wrapper on the way: a property read costs little more than
// creating the array.
template <typename Scalar>
void release_block(PyObject* capsule) {
  delete static_cast<std::shared_ptr<Scalar[]>*>(PyCapsule_GetPointer(capsule, nullptr));
}

template <typename Scalar>
py::array view(const SharedMatrix<Scalar>& matrix, bool as_vector = false) {
  auto holder = std::make_unique<std::shared_ptr<Scalar[]>>(matrix.storage());
  auto base = py::reinterpret_steal<py::object>(
      PyCapsule_New(holder.get(), nullptr, &release_block<Scalar>));
  if (!base) throw py::error_already_set();
  holder.release();  // the capsule owns it now

  const auto item = static_cast<Py_intptr_t>(sizeof(Scalar));
  const Py_intptr_t shape[2] = {static_cast<Py_intptr_t>(matrix.rows()),
                                static_cast<Py_intptr_t>(matrix.cols())};
  const Py_intptr_t strides[2] = {item, item * shape[0]};
  auto& api = py::detail::npy_api::get();
  // Aligned and read-only; column-major by its strides.
  auto array = py::reinterpret_steal<py::array>(api.PyArray_NewFromDescr_(
      api.PyArray_Type_,
      api.PyArray_DescrFromType_(py::detail::npy_format_descriptor<Scalar>::value),
      as_vector ? 1 : 2, shape, strides, const_cast<Scalar*>(matrix.data()),
      py::detail::npy_api::NPY_ARRAY_ALIGNED_, nullptr));
  if (!array) throw py::error_already_set();
  if (api.PyArray_SetBaseObject_(array.ptr(), base.release().ptr()) != 0) {
    throw py::error_already_set();
  }
  return array;
}

template <auto Member>
py::array property(Instance& self) {
  auto lock = self.lock_holding_gil();
  return view(self.simulator.*Member);
}

}  // namespace

PYBIND11_MODULE(kelvane, m) {
  m.doc() = "optional module docstring";

  using release_gil = py::call_guard<py::gil_scoped_release>;
  py::class_<Instance> cls(m, "kelvane");

  cls.def(py::init([](std::string path, double dt, double kw, double kc, double gamma, double flow,
                      int sources, int cap, int fuel, int seed, bool triangular) {
            return std::make_unique<Instance>(std::move(path), dt, kw, kc, gamma, flow, sources,
                                              cap, fuel, seed, triangular);
          }),
          py::arg("_filepath"), py::arg("_dt") = 10.0, py::arg("_kw") = 0.5, py::arg("_kc") = 1.0,
          py::arg("_gamma") = 1.0, py::arg("_flow") = 50.0, py::arg("_number_of_sources") = 3,
          py::arg("_max_contamination_value") = 5, py::arg("_source_fuel") = 1000,
          py::arg("_random_seed") = -1, py::arg("_triangular") = false);
  cls.def(py::init([](IntMatrix base_matrix, double dt, double kw, double kc, double gamma,
                      double flow, int sources, int cap, int fuel, int seed, bool triangular) {
            return std::make_unique<Instance>(std::move(base_matrix.matrix), dt, kw, kc, gamma,
                                              flow, sources, cap, fuel, seed, triangular);
          }),
          py::arg("base_matrix"), py::arg("_dt") = 10.0, py::arg("_kw") = 0.5, py::arg("_kc") = 1.0,
          py::arg("_gamma") = 1.0, py::arg("_flow") = 50.0, py::arg("_number_of_sources") = 3,
          py::arg("_max_contamination_value") = 5, py::arg("_source_fuel") = 1000,
          py::arg("_random_seed") = -1, py::arg("_triangular") = false);

  cls.def(
      "step",
      [](Instance& self) {
        std::lock_guard<std::mutex> lock(self.mutex);
        self.simulator.step();
      },
      release_gil());
  cls.def(
      "reset",
      [](Instance& self, int seed, IntMatrix source_points) {
        std::lock_guard<std::mutex> lock(self.mutex);
        self.simulator.reset(seed, std::move(source_points.matrix));
      },
      py::arg("_seed") = -1,
      py::arg("_source_points_pos") =
          py::array_t<int, py::array::f_style>(std::vector<py::ssize_t>{0, 0}),
      release_gil());
  cls.def(
      "get_normalized_density",
      [](Instance& self, bool gaussian) {
        std::lock_guard<std::mutex> lock(self.mutex);
        return self.simulator.get_normalized_density(gaussian);
      },
      py::arg("gaussian") = true, release_gil());

  cls.def_property_readonly("source_points", &property<&SIMULATOR::source_points>);
  cls.def_property_readonly("contamination_position",
                            &property<&SIMULATOR::contamination_position>);
  cls.def_property_readonly("density", &property<&SIMULATOR::density>);
  cls.def_property_readonly("x", &property<&SIMULATOR::x>);
  cls.def_property_readonly("y", &property<&SIMULATOR::y>);
  cls.def_property_readonly("u", &property<&SIMULATOR::u>);
  cls.def_property_readonly("v", &property<&SIMULATOR::v>);
  cls.def_property_readonly("wind_speed", [](Instance& self) {
    auto lock = self.lock_holding_gil();
    return view(self.simulator.wind_speed, true);
  });

  m.attr("__version__") = KELVANE_VERSION;
}
