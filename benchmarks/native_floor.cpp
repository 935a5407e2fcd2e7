/*
 * Times repeated runs of a freshly seeded generator and keeps the fastest.
 */
#include "native_floor.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>

namespace {

volatile std::uint64_t sink = 0;

}  // namespace

double native_mt19937_ns_per_four_outputs(std::size_t outputs, int reps) {
  using Clock = std::chrono::steady_clock;
  double best = std::numeric_limits<double>::infinity();
  for (int rep = 0; rep < reps; ++rep) {
    std::mt19937 engine(12345u);
    std::uint64_t sum = 0;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < outputs; ++i) sum += engine();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The volatile write makes the sum observable, so the compiler cannot drop the loop being
    // timed.
    sink = sink + sum;
    // 0.01 s for 10,000,000 outputs gives 4 ns.
    best = std::min(best, elapsed * 1e9 / static_cast<double>(outputs) * 4.0);
  }
  return best;
}
