#include "numerics/mt19937_block.hpp"

namespace numerics {

void mt19937_block_scalar(std::uint32_t* state, std::uint32_t* output) {
  constexpr std::size_t n = mt19937_state_size;
  constexpr std::size_t m = mt19937_shift_size;
  std::uint32_t* const s = state;
  // Each loop is free of loop-carried dependences, so the compiler vectorises it with whatever
  // the target offers (SSE2 on baseline x86-64, NEON on aarch64).
  for (std::size_t i = 0; i < n - m; ++i) s[i] = mt19937_twist(s[i], s[i + 1], s[i + m]);
  for (std::size_t i = n - m; i < n - 1; ++i) s[i] = mt19937_twist(s[i], s[i + 1], s[i + m - n]);
  s[n - 1] = mt19937_twist(s[n - 1], s[0], s[m - 1]);
  for (std::size_t i = 0; i < n; ++i) output[i] = mt19937_temper(s[i]);
}

}  // namespace numerics
