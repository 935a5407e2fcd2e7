#include "numerics/cpu_dispatch.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

#include "numerics/mt19937_block.hpp"

namespace numerics {
namespace {

struct Features {
  bool avx2 = false;
  bool avx512 = false;
};

// __builtin_cpu_supports reports a feature only when the operating system also saves the
// registers it needs, so a reported path can run.
Features detect() {
  Features found;
#if KELVANE_X86_64
  __builtin_cpu_init();
  found.avx2 = __builtin_cpu_supports("avx2");
  found.avx512 = __builtin_cpu_supports("avx512f");
#endif
  return found;
}

const Features& features() {
  static const Features found = detect();
  return found;
}

Mt19937BlockFunction block_function(SimdPath path) {
  switch (path) {
#if KELVANE_X86_64
    case SimdPath::avx512:
      return mt19937_block_avx512;
    case SimdPath::avx2:
      return mt19937_block_avx2;
#endif
    default:
      return mt19937_block_scalar;
  }
}

// The path in use and its kernels. Atomics so that a thread that regenerates an engine block
// while a test switches paths reads one whole pointer; relaxed, because any kernel gives the
// same words.
struct Selection {
  std::atomic<SimdPath> path;
  std::atomic<Mt19937BlockFunction> mt19937_block;

  explicit Selection(SimdPath chosen) : path(chosen), mt19937_block(block_function(chosen)) {}
};

Selection& selection() {
  static Selection chosen(best_simd_path());
  return chosen;
}

}  // namespace

std::string_view simd_path_name(SimdPath path) {
  switch (path) {
    case SimdPath::avx512:
      return "avx512";
    case SimdPath::avx2:
      return "avx2";
    default:
      return "scalar";
  }
}

std::optional<SimdPath> simd_path_from_name(std::string_view name) {
  for (const SimdPath path : {SimdPath::scalar, SimdPath::avx2, SimdPath::avx512}) {
    if (name == simd_path_name(path)) return path;
  }
  return std::nullopt;
}

bool simd_path_supported(SimdPath path) {
  switch (path) {
    case SimdPath::avx512:
      return features().avx512;
    case SimdPath::avx2:
      return features().avx2;
    default:
      return true;
  }
}

SimdPath best_simd_path() {
  if (simd_path_supported(SimdPath::avx512)) return SimdPath::avx512;
  if (simd_path_supported(SimdPath::avx2)) return SimdPath::avx2;
  return SimdPath::scalar;
}

SimdPath simd_path() { return selection().path.load(std::memory_order_relaxed); }

void force_simd_path(SimdPath path) {
  if (!simd_path_supported(path)) {
    throw std::invalid_argument("the " + std::string(simd_path_name(path)) +
                                " code path cannot run on this processor or build");
  }
  Selection& chosen = selection();
  chosen.mt19937_block.store(block_function(path), std::memory_order_relaxed);
  chosen.path.store(path, std::memory_order_relaxed);
}

Mt19937BlockFunction mt19937_block_function() {
  return selection().mt19937_block.load(std::memory_order_relaxed);
}

}  // namespace numerics
