// MT19937 block generation, sixteen words at a time with the AVX-512 Foundation instructions;
// the words that do not fill a vector go through the same code under a lane mask. Only the
// functions marked with the avx512f target use those instructions: the file is compiled for the
// baseline target like the rest, and the dispatch calls it only on processors that have them.

#include "numerics/mt19937_block.hpp"

#if KELVANE_X86_64

#include <immintrin.h>

namespace numerics {
namespace {

#define KELVANE_AVX512 __attribute__((target("avx512f")))

// Sixteen words in one 512-bit register; the operators act lane by lane.
typedef std::uint32_t Words __attribute__((vector_size(64)));

// Masked-off lanes are neither read (so never past the state) nor written.
KELVANE_AVX512 inline Words load(const std::uint32_t* p, __mmask16 lanes) {
  return reinterpret_cast<Words>(_mm512_maskz_loadu_epi32(lanes, p));
}

KELVANE_AVX512 inline void store(std::uint32_t* p, __mmask16 lanes, Words v) {
  _mm512_mask_storeu_epi32(p, lanes, reinterpret_cast<__m512i>(v));
}

KELVANE_AVX512 inline Words twist(Words a, Words b, Words far) {
  const Words y = (a & 0x80000000u) | (b & 0x7fffffffu);
  return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
}

KELVANE_AVX512 inline Words temper(Words y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

// The `count` (1 to 16) words from i: twisted with the partners at `far` and written out with
// their outputs.
KELVANE_AVX512 inline void words(std::uint32_t* s, std::uint32_t* output, std::size_t i,
                                 const std::uint32_t* far, std::size_t count) {
  const auto lanes = static_cast<__mmask16>((1u << count) - 1u);
  const Words word = twist(load(s + i, lanes), load(s + i + 1, lanes), load(far, lanes));
  store(s + i, lanes, word);
  store(output + i, lanes, temper(word));
}

KELVANE_AVX512 inline Words load(const std::uint32_t* p) {
  Words v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

KELVANE_AVX512 inline void store(std::uint32_t* p, Words v) { __builtin_memcpy(p, &v, sizeof v); }

// Sixteen words from i, as above without masks.
KELVANE_AVX512 inline void words(std::uint32_t* s, std::uint32_t* output, std::size_t i,
                                 const std::uint32_t* far) {
  const Words word = twist(load(s + i), load(s + i + 1), load(far));
  store(s + i, word);
  store(output + i, temper(word));
}

}  // namespace

KELVANE_AVX512 void mt19937_block_avx512(std::uint32_t* state, std::uint32_t* output) {
  constexpr std::size_t n = mt19937_state_size;
  constexpr std::size_t m = mt19937_shift_size;
  constexpr std::size_t lanes = 16;
  std::uint32_t* const s = state;
  // Words below n - m, with partners not yet rewritten; a vector reads one word past its own,
  // still the old one. Whole vectors first, then the words left under a mask.
  std::size_t i = 0;
  for (; i + lanes <= n - m; i += lanes) words(s, output, i, s + i + m);
  words(s, output, i, s + i + m, n - m - i);
  // Words n - m to n - 2, with partners rewritten n - m places back (more than a vector's width,
  // so every partner is already new); the word past each lane exists.
  for (i = n - m; i + lanes <= n - 1; i += lanes) words(s, output, i, s + i + m - n);
  words(s, output, i, s + i + m - n, n - 1 - i);
  // The last word wraps around to the rewritten word 0.
  mt19937_words(s, output, n - 1, n);
}

#undef KELVANE_AVX512

}  // namespace numerics

#endif
