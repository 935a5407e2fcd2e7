#pragma once

#include <cstddef>
#include <cstdint>

#include "numerics/cpu_dispatch.hpp"

// MT19937 block generation on each code path (cpu_dispatch.hpp chooses one). All of them compute
// the standard recurrence and tempering, so they give the same words; the vector paths only
// process several words at once.
namespace numerics {

inline constexpr std::size_t mt19937_state_size = 624;
inline constexpr std::size_t mt19937_shift_size = 397;

// One word of the recurrence: the top bit of `a`, the low 31 bits of `b`, twisted and combined
// with the word `far` (397 places ahead, cyclically).
constexpr std::uint32_t mt19937_twist(std::uint32_t a, std::uint32_t b, std::uint32_t far) {
  const std::uint32_t y = (a & 0x80000000u) | (b & 0x7fffffffu);
  return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
}

constexpr std::uint32_t mt19937_temper(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

// Words [first, last) of the recurrence, one at a time, with their outputs. Words below n - m
// read partners not yet rewritten; from there on, partners rewritten n - m places back; the last
// word reads the already rewritten word 0. The vector paths use it for the words that do not
// fill a whole vector.
inline void mt19937_words(std::uint32_t* state, std::uint32_t* output, std::size_t first,
                          std::size_t last) {
  constexpr std::size_t n = mt19937_state_size;
  constexpr std::size_t m = mt19937_shift_size;
  for (std::size_t i = first; i < last; ++i) {
    const std::uint32_t far = i < n - m ? state[i + m] : state[i + m - n];
    const std::uint32_t next = i + 1 < n ? state[i + 1] : state[0];
    state[i] = mt19937_twist(state[i], next, far);
    output[i] = mt19937_temper(state[i]);
  }
}

// Portable C++, for every platform (the compiler vectorises it for the target it builds for).
void mt19937_block_scalar(std::uint32_t* state, std::uint32_t* output);

#if KELVANE_X86_64
// Built with the AVX2 or AVX-512 Foundation instructions enabled for these functions alone: call
// them only where simd_path_supported says so.
void mt19937_block_avx2(std::uint32_t* state, std::uint32_t* output);
void mt19937_block_avx512(std::uint32_t* state, std::uint32_t* output);
#endif

}  // namespace numerics
