#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The x86-64 vector paths are compiled only for x86-64 targets.
#if defined(__x86_64__) || defined(_M_X64)
#define KELVANE_X86_64 1
#else
#define KELVANE_X86_64 0
#endif

// The one place that looks at the processor: which vector instructions it offers, and which
// implementation of each vectorised kernel runs on it. The processor is examined once, on first
// use; every kernel gives the same bits on every path, so the choice only changes the speed.
namespace numerics {

// Code paths, from the portable one to the widest. The x86-64 paths exist only in x86-64 builds;
// a build for the baseline x86-64 target carries them all and picks one at run time.
enum class SimdPath { scalar, avx2, avx512 };

// "scalar", "avx2", "avx512".
std::string_view simd_path_name(SimdPath path);
// The path of that name, or nothing for an unknown name.
std::optional<SimdPath> simd_path_from_name(std::string_view name);

// True when this build carries the path and this processor (and its operating system) can run
// it: AVX2 needs the AVX2 instructions, AVX-512 the AVX-512 Foundation instructions.
bool simd_path_supported(SimdPath path);

// The widest supported path: the one in use unless a test forces another.
SimdPath best_simd_path();

// The path in use.
SimdPath simd_path();

// Makes every later kernel call use `path` (tests and benchmarks compare the paths this way).
// Throws std::invalid_argument when the path is not supported here. Not to be called while
// another thread uses the kernels.
void force_simd_path(SimdPath path);

// MT19937 block generation: regenerates the 624 state words in place (the standard recurrence)
// and writes their 624 tempered outputs to `output`, in order.
using Mt19937BlockFunction = void (*)(std::uint32_t* state, std::uint32_t* output);

// The block generation of the path in use.
Mt19937BlockFunction mt19937_block_function();

}  // namespace numerics
