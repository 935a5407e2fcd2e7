// kelvane_lab._native's levels: the procedural map generator and the level sets the spill-map
// task and batch take in place of a list of maps.

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "envs/task_maps.hpp"
#include "levels/map_generator.hpp"
#include "native_module/bindings.hpp"

namespace py = pybind11;

void bind_levels(py::module_& m) {
  // Arguments after seed are keyword-only, since two ints and two doubles in a row would be easy
  // to swap unnoticed. The seed is unsigned 32-bit, so pybind11 refuses a negative one with a
  // TypeError.
  m.def(
      "generate_map",
      [](std::uint32_t seed, int rows, int cols, double land_fraction, double roughness) {
        // Filled by position, so the order must follow the struct's declaration; swapping rows
        // with cols would still compile.
        const MapGeneratorSettings settings{rows, cols, land_fraction, roughness};
        // Generation needs no Python objects, so other Python threads may run meanwhile. The
        // result is built before this guard takes the GIL back, and pybind11 converts it to a
        // Python object after that.
        py::gil_scoped_release release;
        return generate_map(seed, settings);
      },
      py::arg("seed"), py::kw_only(), py::arg("rows") = 64, py::arg("cols") = 64,
      py::arg("land_fraction") = 0.35, py::arg("roughness") = 0.5,
      "The procedural map of `seed`: (rows, cols) cell codes, 1 water, 0 land.");

  py::class_<ProceduralLevels> levels(
      m, "ProceduralLevels",
      "Procedural levels: level k is the generated map of seed first + k, k in 0..count-1.");
  // The object is filled in and then validated before Python sees it, so bad settings raise at
  // construction. The properties below are read-only, so Python cannot change the settings after
  // that check. With first=10 and count=3 the levels are the maps of seeds 10, 11 and 12.
  levels.def(py::init([](int rows, int cols, double land_fraction, double roughness,
                         std::uint32_t first, std::uint32_t count) {
               ProceduralLevels made;
               made.generator = {rows, cols, land_fraction, roughness};
               made.first = first;
               made.count = count;
               made.validate();
               return made;
             }),
             py::kw_only(), py::arg("rows") = 64, py::arg("cols") = 64,
             py::arg("land_fraction") = 0.35, py::arg("roughness") = 0.5, py::arg("first") = 0,
             py::arg("count") = 1);
  levels.def_property_readonly("rows",
                               [](const ProceduralLevels& self) { return self.generator.rows; });
  levels.def_property_readonly("cols",
                               [](const ProceduralLevels& self) { return self.generator.cols; });
  levels.def_property_readonly(
      "land_fraction", [](const ProceduralLevels& self) { return self.generator.land_fraction; });
  levels.def_property_readonly(
      "roughness", [](const ProceduralLevels& self) { return self.generator.roughness; });
  levels.def_readonly("first", &ProceduralLevels::first);
  levels.def_readonly("count", &ProceduralLevels::count);
}
