// The settings a caller may change between steps: the cap per cell, the flow and the fuel left.
// Each is read where it is used (the move and emission phases of step.cpp, the free-cell search,
// the normalized density), so a new value holds from the next use on.

#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "simulator/number_text.hpp"
#include "simulator/simulator.hpp"

void SIMULATOR::set_cap(std::int64_t cap) {
  if (cap < 1 || cap > INT_MAX) {
    throw std::invalid_argument("cap must be an integer from 1 to " + std::to_string(INT_MAX) +
                                ", got " + std::to_string(cap));
  }
  max_contamination_value = static_cast<int>(cap);
}

void SIMULATOR::set_flow(double new_flow) {
  if (!std::isfinite(new_flow) || new_flow < 0.0) {
    throw std::invalid_argument("flow must be a finite number >= 0, got " + number_text(new_flow));
  }
  flow = new_flow;
}

void SIMULATOR::set_fuel(std::int64_t fuel) {
  if (fuel < 0 || fuel > INT_MAX) {
    throw std::invalid_argument("fuel must be an integer from 0 to " + std::to_string(INT_MAX) +
                                ", got " + std::to_string(fuel));
  }
  source_fuel = static_cast<int>(fuel);
}
