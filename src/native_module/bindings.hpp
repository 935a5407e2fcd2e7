#pragma once

#include <pybind11/pybind11.h>

// The areas of kelvane_lab._native, each registered into the module by its own binding file.

// maps_bindings.cpp: read_map, a map file's cell codes as the simulator reads them.
void bind_maps(pybind11::module_& m);
// scenarios_bindings.cpp: mark_arrivals, the first-arrival bookkeeping of a scenario run.
void bind_scenarios(pybind11::module_& m);
// levels_bindings.cpp: generate_map and ProceduralLevels, the procedural levels of the envs.
void bind_levels(pybind11::module_& m);
// envs_bindings.cpp: SpillMapConfig and SpillMapTask, the task behind the environments.
void bind_envs(pybind11::module_& m);
// batch_bindings.cpp: SpillMapBatch, the batched tasks behind the vector env, and SpillMapAsync,
// the same stepped asynchronously (send/recv).
void bind_batch(pybind11::module_& m);
// simulator_bindings.cpp: Simulator, the scenario layer's simulator, on its own fields or on a
// drift set between steps (currents and winds).
void bind_simulator(pybind11::module_& m);
// oil_bindings.cpp: Weathering, the weathering of the oil parcels carried by particles.
void bind_oil(pybind11::module_& m);
