#pragma once

#include <pybind11/pybind11.h>

// Adds the whole-state views (density, sensed) to the SpillMapTask class already registered in
// module `m` (see state_bindings.cpp).
void bind_task_state(pybind11::module_& m);
