// The kelvane_lab._native module: kelvane_lab's compiled helpers beside the kelvane module, one
// binding file per area (maps, scenarios, levels, envs, batch, simulator, oil). No logic lives in
// the bindings.

#include <pybind11/pybind11.h>

#include "native_module/bindings.hpp"

PYBIND11_MODULE(_native, m) {
  m.doc() =
      "Compiled helpers of kelvane_lab: map files, scenario bookkeeping, the tasks behind the "
      "environments, the scenario layer's simulator and the weathering of oil.";
  bind_maps(m);
  bind_scenarios(m);
  bind_levels(m);
  bind_envs(m);
  bind_batch(m);
  bind_simulator(m);
  bind_oil(m);
  m.attr("__version__") = KELVANE_VERSION;
}
