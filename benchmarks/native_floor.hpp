#pragma once

#include <cstddef>

// The floor the step benchmark measures the simulator against: std::mt19937 built with
// -O3 -march=native, in a library of its own (native_floor.cpp) whose copies of the standard
// library's templates stay inside it, so that the benchmark's own baseline-built std::mt19937
// does not get them, nor they the benchmark's.
//
// Best of `reps` runs of `outputs` outputs from std::mt19937 seeded with 12345, in ns per four
// outputs (what one particle draws in one step).
[[gnu::visibility("default")]] double native_mt19937_ns_per_four_outputs(std::size_t outputs,
                                                                         int reps);
