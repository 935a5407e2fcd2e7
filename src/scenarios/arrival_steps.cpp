#include "scenarios/arrival_steps.hpp"

#include <stdexcept>
#include <string>

namespace {

// The cell index along one axis of a coordinate, or -1 when it lies outside 0 .. size - 1. The
// conversion truncates toward zero (no call into libm, unlike std::trunc on baseline x86-64).
long cell_of(double coordinate, int size) {
  if (!(coordinate > -1.0 && coordinate < static_cast<double>(size))) return -1;
  return static_cast<long>(coordinate);
}

}  // namespace

void mark_first_arrivals(const double* positions, std::size_t count, int rows, int cols,
                         std::int32_t step, std::int32_t* first) {
  for (std::size_t k = 0; k < count; ++k) {
    if (cell_of(positions[2 * k], rows) < 0 || cell_of(positions[2 * k + 1], cols) < 0) {
      throw std::out_of_range("particle " + std::to_string(k) + " at " +
                              std::to_string(positions[2 * k]) + "," +
                              std::to_string(positions[2 * k + 1]) + " lies outside the " +
                              std::to_string(rows) + " x " + std::to_string(cols) + " map");
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    const long cell = cell_of(positions[2 * k], rows) * cols + cell_of(positions[2 * k + 1], cols);
    std::int32_t& slot = first[static_cast<std::size_t>(cell)];
    if (step < slot) slot = step;
  }
}
