// MT19937 block generation, eight words at a time with AVX2. Only the functions marked with the
// avx2 target use those instructions: the file is compiled for the baseline target like the
// rest, and the dispatch calls it only on processors that have AVX2.

#include "numerics/mt19937_block.hpp"

#if KELVANE_X86_64

namespace numerics {
namespace {

#define KELVANE_AVX2 __attribute__((target("avx2")))

// Eight words in one 256-bit register; the operators act lane by lane.
typedef std::uint32_t Words __attribute__((vector_size(32)));

KELVANE_AVX2 inline Words load(const std::uint32_t* p) {
  Words v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

KELVANE_AVX2 inline void store(std::uint32_t* p, Words v) { __builtin_memcpy(p, &v, sizeof v); }

KELVANE_AVX2 inline Words twist(Words a, Words b, Words far) {
  const Words y = (a & 0x80000000u) | (b & 0x7fffffffu);
  return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
}

KELVANE_AVX2 inline Words temper(Words y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

// Words [i, i + 8): twisted with the partners at `far` and written out with their outputs.
KELVANE_AVX2 inline void words(std::uint32_t* s, std::uint32_t* output, std::size_t i,
                               const std::uint32_t* far) {
  const Words word = twist(load(s + i), load(s + i + 1), load(far));
  store(s + i, word);
  store(output + i, temper(word));
}

}  // namespace

KELVANE_AVX2 void mt19937_block_avx2(std::uint32_t* state, std::uint32_t* output) {
  constexpr std::size_t n = mt19937_state_size;
  constexpr std::size_t m = mt19937_shift_size;
  constexpr std::size_t lanes = 8;
  std::uint32_t* const s = state;
  // Words below n - m, with partners not yet rewritten (up to word i + m + 7, below n); a vector
  // reads one word past its own, still the old one.
  std::size_t i = 0;
  for (; i + lanes <= n - m; i += lanes) words(s, output, i, s + i + m);
  mt19937_words(s, output, i, n - m);
  // Words from n - m on, with partners rewritten n - m places back (more than a vector's width,
  // so every partner is already new); the word past each vector must exist.
  for (i = n - m; i + lanes < n; i += lanes) words(s, output, i, s + i + m - n);
  mt19937_words(s, output, i, n);
}

#undef KELVANE_AVX2

}  // namespace numerics

#endif
