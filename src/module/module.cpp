// The Python module: registers the simulator class, its constructors, methods and read-only
// array properties. No simulation logic lives here.

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "simulator/simulator.hpp"

namespace py = pybind11;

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
// whether or not the simulator object still exists.
template <typename Scalar>
py::array view(const SharedMatrix<Scalar>& matrix, bool as_vector = false) {
  auto holder = std::make_unique<std::shared_ptr<Scalar[]>>(matrix.storage());
  py::capsule base(holder.get(),
                   [](void* p) { delete static_cast<std::shared_ptr<Scalar[]>*>(p); });
  holder.release();  // the capsule owns it now
  const auto item = static_cast<py::ssize_t>(sizeof(Scalar));
  py::array array;
  if (as_vector) {
    array = py::array(py::dtype::of<Scalar>(), {static_cast<py::ssize_t>(matrix.rows())}, {item},
                      matrix.data(), base);
  } else {
    array = py::array(
        py::dtype::of<Scalar>(),
        {static_cast<py::ssize_t>(matrix.rows()), static_cast<py::ssize_t>(matrix.cols())},
        {item, item * static_cast<py::ssize_t>(matrix.rows())}, matrix.data(), base);
  }
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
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
  cls.def(py::init([](Eigen::MatrixXi base_matrix, double dt, double kw, double kc, double gamma,
                      double flow, int sources, int cap, int fuel, int seed, bool triangular) {
            return std::make_unique<Instance>(std::move(base_matrix), dt, kw, kc, gamma, flow,
                                              sources, cap, fuel, seed, triangular);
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
      [](Instance& self, int seed, Eigen::MatrixXi source_points) {
        std::lock_guard<std::mutex> lock(self.mutex);
        self.simulator.reset(seed, std::move(source_points));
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

  m.attr("__version__") = "0.0.2";
}
