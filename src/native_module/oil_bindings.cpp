// kelvane_lab._native.Weathering: the weathering of oil parcels (oil::Weathering). Arrays are
// checked and converted under the GIL; a step runs with the GIL released under the instance's
// mutex, so calls from several Python threads take turns. Every array returned is a new copy
// owned by the caller.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "native_module/bindings.hpp"
#include "oil/weathering.hpp"

namespace py = pybind11;

namespace {

using Floats = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Ids = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// A 1-D array of numbers (kinds in `kinds`) as a contiguous array of T, or ValueError.
template <typename Array>
Array one_dimensional(const py::handle& value, const char* name, const std::string& kinds,
                      const char* what) {
  // Takes whatever NumPy can read as an array, lists included, and gives a null array instead of
  // an exception when it cannot.
  py::array array = py::array::ensure(value);
  // The dtype kind is tested before the conversion below because forcecast would convert nearly
  // anything silently: 1.7 would become id 1. Booleans (kind 'b') and complex numbers are refused
  // too. An empty Python list reads as float64, so empty ids need an explicit integer dtype.
  if (!array || kinds.find(array.dtype().kind()) == std::string::npos)
    throw py::value_error(std::string(name) + " must be a 1-D array of " + what);
  if (array.ndim() != 1)
    throw py::value_error(std::string(name) + " must be 1-D, got " + std::to_string(array.ndim()) +
                          " dimensions");
  // An array that already has the right dtype and is contiguous is returned without a copy and
  // shares the caller's memory; otherwise this makes a converted one.
  return Array::ensure(array);
}

// Accepts float, signed and unsigned integer kinds and widens or narrows them to double.
Floats floats(const py::handle& value, const char* name) {
  return one_dimensional<Floats>(value, name, "fiu", "numbers");
}

Ids ids(const py::handle& value) { return one_dimensional<Ids>(value, "ids", "iu", "integers"); }

// Copies the numbers into a vector, because the oil's properties are kept by the weathering object
// after the Python array may be gone.
std::vector<double> values(const py::handle& value, const char* name) {
  Floats array = floats(value, name);
  // The two pointers pick the vector's range constructor, not a list of two elements, as a pointer
  // does not convert to double.
  return {array.data(), array.data() + array.shape(0)};
}

// A view without ownership: the array must outlive the span, which step ensures by holding its
// arrays as locals.
std::span<const double> span(const Floats& array) {
  return {array.data(), static_cast<std::size_t>(array.shape(0))};
}

py::array_t<double> copy(const std::vector<double>& v) {
  py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), out.mutable_data());
  return out;
}

// Wraps one oil::Weathering with the mutex that serialises access to its parcels. Python values
// are converted first, while the GIL is held, and then the lock is taken. Methods other than step
// keep the GIL while they wait for the lock; this cannot deadlock with step, which never needs the
// GIL while it holds the mutex.
class PyWeathering {
 public:
  // The count passes through checked() inside the initialiser, before any storage could be sized
  // from it.
  PyWeathering(std::int64_t particles, oil::OilProperties properties, oil::Processes processes,
               double terminal_thickness, int threads)
      : weathering_(checked(particles), std::move(properties), processes, terminal_thickness,
                    threads) {}

  // The ids are converted before the lock, so a bad argument raises without touching the parcels
  // or waiting for a running step.
  void release(const py::handle& ids_value, double mass, double spill_volume) {
    Ids id = ids(ids_value);
    std::scoped_lock lock(mutex_);
    weathering_.release({id.data(), static_cast<std::size_t>(id.shape(0))}, mass, spill_volume);
  }

  // The arrays are locals declared before the GIL is released, so they are destroyed after it is
  // taken back, as their reference counts require. They may share the caller's memory, so no other
  // thread should write to them during the step.
  void step(const py::handle& ids_value, const py::handle& wind_speed,
            const py::handle& wave_height, const py::handle& water_temperature,
            const py::handle& water_density, double dt) {
    Ids id = ids(ids_value);
    Floats wind = floats(wind_speed, "wind_speed");
    Floats waves = floats(wave_height, "wave_height");
    Floats temperature = floats(water_temperature, "water_temperature");
    Floats density = floats(water_density, "water_density");
    // The order of these two guards matters. They are undone in reverse: the mutex is unlocked
    // first, then the GIL is taken back. Swapped, this thread would wait for the GIL while holding
    // the mutex, and a thread in mean_volume, holding the GIL and waiting for the mutex, would
    // block it for good.
    py::gil_scoped_release release;
    std::scoped_lock lock(mutex_);
    weathering_.step({id.data(), static_cast<std::size_t>(id.shape(0))}, span(wind), span(waves),
                     span(temperature), span(density), dt);
  }

  double mean_volume(const py::handle& ids_value) {
    Ids id = ids(ids_value);
    std::scoped_lock lock(mutex_);
    return weathering_.mean_volume({id.data(), static_cast<std::size_t>(id.shape(0))});
  }

  // Shared body of the per-parcel properties: get is a pointer to the oil::Weathering getter to
  // call. The lock keeps it from reading parcels halfway through another thread's step, and copy()
  // gives the caller an array of its own.
  py::array_t<double> values_of(std::vector<double> (oil::Weathering::*get)() const) {
    std::scoped_lock lock(mutex_);
    return copy((weathering_.*get)());
  }

  // The getter returns a flat vector that is copied straight into a C-ordered (particles,
  // components) array, so it must list the components of one particle next to each other. With 3
  // components, element 4 lands at particle 1, component 1.
  py::array_t<double> component_mass() {
    std::scoped_lock lock(mutex_);
    const std::vector<double> m = weathering_.component_mass();
    py::array_t<double> out({static_cast<py::ssize_t>(weathering_.particles()),
                             static_cast<py::ssize_t>(weathering_.components())});
    std::copy(m.begin(), m.end(), out.mutable_data());
    return out;
  }

  // The flags are stored as bytes, and any nonzero byte becomes True. The reference to them is
  // used under the lock, so a release cannot change them during the copy.
  py::array_t<bool> released() {
    std::scoped_lock lock(mutex_);
    const std::vector<std::uint8_t>& r = weathering_.released();
    py::array_t<bool> out(static_cast<py::ssize_t>(r.size()));
    std::transform(r.begin(), r.end(), out.mutable_data(), [](std::uint8_t b) { return b != 0; });
    return out;
  }

  // These three are read without the mutex, so they do not wait for a running step. That relies on
  // the values staying as they were at construction.
  std::size_t particles() const { return weathering_.particles(); }
  std::size_t components() const { return weathering_.components(); }
  int threads() const { return weathering_.threads(); }

 private:
  // Takes a signed count so that a negative one can be reported. Cast directly, -1 would become
  // the largest std::size_t.
  static std::size_t checked(std::int64_t particles) {
    if (particles < 0)
      throw py::value_error("particles must be non-negative, got " + std::to_string(particles));
    return static_cast<std::size_t>(particles);
  }

  oil::Weathering weathering_;
  // A mutex can be neither copied nor moved, so neither can this class; the constructor binding
  // therefore builds it in place on the heap.
  std::mutex mutex_;
};

}  // namespace

void bind_oil(py::module_& m) {
  py::class_<PyWeathering> cls(
      m, "Weathering",
      "The weathering of the oil parcels of `particles` particles, all of one oil given as "
      "pseudo-components: evaporation, emulsification, natural dispersion and spreading, per "
      "particle and per step (docs/oil.md, 'Weathering methods'). Results are the same bits for "
      "any number of threads and any order or batching of the ids.");
  // The four component arrays are converted while the arguments are built, before PyWeathering's
  // constructor runs, so a bad array is reported ahead of a negative particle count. Braced
  // members are evaluated in order, so the first bad array is the one named. The designated
  // initialisers must keep the order in which the structs declare their members.
  cls.def(py::init([](std::int64_t particles, const py::handle& boiling_points,
                      const py::handle& molecular_weights, const py::handle& component_densities,
                      const py::handle& mass_fractions, double density,
                      double reference_temperature, double density_expansion, double viscosity,
                      double andrade_constant, double max_water_fraction, double emulsion_onset,
                      double interfacial_tension, bool evaporation, bool emulsification,
                      bool dispersion, bool spreading, double terminal_thickness, int threads) {
            return std::make_unique<PyWeathering>(
                particles,
                oil::OilProperties{
                    .boiling_points = values(boiling_points, "boiling_points"),
                    .molecular_weights = values(molecular_weights, "molecular_weights"),
                    .component_densities = values(component_densities, "component_densities"),
                    .mass_fractions = values(mass_fractions, "mass_fractions"),
                    .density = density,
                    .reference_temperature = reference_temperature,
                    .density_expansion = density_expansion,
                    .viscosity = viscosity,
                    .andrade_constant = andrade_constant,
                    .max_water_fraction = max_water_fraction,
                    .emulsion_onset = emulsion_onset,
                    .interfacial_tension = interfacial_tension},
                oil::Processes{.evaporation = evaporation,
                               .emulsification = emulsification,
                               .dispersion = dispersion,
                               .spreading = spreading},
                terminal_thickness, threads);
          }),
          py::arg("particles"), py::arg("boiling_points"), py::arg("molecular_weights"),
          py::arg("component_densities"), py::arg("mass_fractions"), py::kw_only(),
          py::arg("density"), py::arg("reference_temperature"), py::arg("density_expansion"),
          py::arg("viscosity"), py::arg("andrade_constant"), py::arg("max_water_fraction"),
          py::arg("emulsion_onset"), py::arg("interfacial_tension"), py::arg("evaporation") = true,
          py::arg("emulsification") = true, py::arg("dispersion") = true,
          py::arg("spreading") = true, py::arg("terminal_thickness") = 1e-4,
          py::arg("threads") = 1);
  cls.def("release", &PyWeathering::release, py::arg("ids"), py::arg("mass"),
          py::arg("spill_volume"),
          "Gives each of `ids` (distinct, not yet released) `mass` kg of fresh oil at age 0, as "
          "part of a spill of `spill_volume` m3.");
  cls.def("step", &PyWeathering::step, py::arg("ids"), py::arg("wind_speed"),
          py::arg("wave_height"), py::arg("water_temperature"), py::arg("water_density"),
          py::arg("dt"),
          "Advances the released particles `ids` by dt seconds in the conditions at their index: "
          "wind at 10 m (m/s), significant wave height (m; NaN: the fully developed sea of the "
          "wind), sea temperature (K), sea-water density (kg/m3), on the instance's `threads`. The "
          "GIL is released meanwhile.");
  cls.def("mean_volume", &PyWeathering::mean_volume, py::arg("ids"),
          "The mean emulsion volume (m3) of the released particles `ids` (distinct, at least "
          "one), summed in the order given.");
  // Registers one read-only property that goes through values_of. The outer lambda may hold cls by
  // reference because it is used only inside this function; the inner one must capture get by
  // value because Python calls it long after this function has returned. It takes a non-const self
  // since values_of locks the mutex.
  const auto property = [&cls](const char* name,
                               std::vector<double> (oil::Weathering::*get)() const,
                               const char* doc) {
    cls.def_property_readonly(name, [get](PyWeathering& self) { return self.values_of(get); }, doc);
  };
  property("mass", &oil::Weathering::mass, "Oil mass left in each parcel (kg, water excluded).");
  property("evaporated", &oil::Weathering::evaporated, "Mass evaporated so far (kg).");
  property("dispersed", &oil::Weathering::dispersed,
           "Mass dispersed into the water column so far (kg).");
  property("water_fraction", &oil::Weathering::water_fraction,
           "Volume fraction of water in the emulsion.");
  property("density", &oil::Weathering::density, "Emulsion density (kg/m3).");
  property("viscosity", &oil::Weathering::viscosity, "Emulsion kinematic viscosity (m2/s).");
  property("thickness", &oil::Weathering::thickness,
           "Film thickness (m); NaN from release to the first step when the oil spreads.");
  property("volume", &oil::Weathering::volume, "Emulsion volume of each parcel (m3).");
  cls.def_property_readonly("component_mass", &PyWeathering::component_mass,
                            "Mass of each component in each parcel (kg), particles x components.");
  cls.def_property_readonly("released", &PyWeathering::released,
                            "Whether each particle has been released.");
  cls.def_property_readonly("particles", &PyWeathering::particles, "The number of particles.");
  cls.def_property_readonly("components", &PyWeathering::components,
                            "The number of pseudo-components.");
  cls.def_property_readonly("threads", &PyWeathering::threads,
                            "The threads a step runs on (at most one per 1024 particles).");
}
