#pragma once

#include <pybind11/pybind11.h>

// Registers SpillMapBatch, the batched spill-map tasks behind the vector env, in module `m` (see
// batch_bindings.cpp).
void bind_batch(pybind11::module_& m);
