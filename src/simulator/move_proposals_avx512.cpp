// Move proposals four particles at a time (eight coordinates in one 512-bit register) with the
// AVX-512 Foundation instructions. Only the functions marked with the avx512f target use them:
// the file is compiled for the baseline target like the rest, and the dispatch calls it only on
// processors that have them. Every floating-point operation is the one the portable version
// (move_proposals.cpp) performs on the same lane, in the same order, so the bits are the same.

#include "simulator/move_proposals.hpp"

#if KELVANE_X86_64

// GCC 12's AVX-512 headers give the unused merge operand of many intrinsics a self-initialised
// value, which its own uninitialised-use warnings then flag (GCC bug 105593) wherever they are
// inlined: the warnings concern the headers, not this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#define KELVANE_AVX512 __attribute__((target("avx512f")))

KELVANE_AVX512 void propose_moves_avx512(const MoveInputs& in, std::size_t n, double* drift,
                                         double* q, std::size_t* old_cell, std::size_t* target) {
  // Lanes alternate row and column coordinate, particle by particle, as the positions do.
  const __m512d wind = _mm512_setr_pd(in.wind[0], in.wind[1], in.wind[0], in.wind[1], in.wind[0],
                                      in.wind[1], in.wind[0], in.wind[1]);
  const __m512d extent = _mm512_setr_pd(in.extent[0], in.extent[1], in.extent[0], in.extent[1],
                                        in.extent[0], in.extent[1], in.extent[0], in.extent[1]);
  const __m512d minus_one = _mm512_set1_pd(-1.0);
  const __m512d spread = _mm512_set1_pd(in.spread);
  const __m512d factor = _mm512_set1_pd(in.current_factor);
  const __m512d dt = _mm512_set1_pd(in.dt);
  // Row lanes are multiplied by C (current index r * C + c), column lanes by R (cell c * R + r).
  const __m512i strides =
      _mm512_setr_epi64(in.cols, in.rows, in.cols, in.rows, in.cols, in.rows, in.cols, in.rows);
  const __m512i row_strides = _mm512_set1_epi64(in.rows);
  const __m512i low_half = _mm512_set1_epi64(0xffffffffll);
  const __m512i two_52_bits = _mm512_set1_epi64(0x4330000000000000ll);
  const __m512d two_52 = _mm512_set1_pd(0x1p52);
  const __m512d two_32 = _mm512_set1_pd(0x1p32);
  const __m512d two_minus_64 = _mm512_set1_pd(0x1p-64);
  const __m512d below_one = _mm512_set1_pd(0x1.fffffffffffffp-1);
  const __m512d four = _mm512_set1_pd(4.0);  // b - a on [-2, 2)
  const __m512d minus_two = _mm512_set1_pd(-2.0);
  const __m512i leaves = _mm512_set1_epi64(-1);
  constexpr int swap_pairs = 0xb1;  // lanes 1, 0, 3, 2 in each half

  // The currents of the particles `ahead` places further on are fetched into the cache while
  // this run is settled, so that a spill spread over a large map does not wait for memory.
  constexpr std::size_t ahead = 64;
  alignas(64) std::int64_t upcoming[8];

  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    if (j + ahead + 4 <= in.particles_left) {
      const __m512i later = _mm512_cvtepi32_epi64(
          _mm512_cvttpd_epi32(_mm512_loadu_pd(in.positions + 2 * (j + ahead))));
      _mm512_store_si512(upcoming, _mm512_add_epi64(_mm512_mul_epu32(later, strides),
                                                    _mm512_permutex_epi64(later, swap_pairs)));
      for (int k = 0; k < 8; k += 2) {
        _mm_prefetch(reinterpret_cast<const char*>(in.row_current + upcoming[k]), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(in.col_current + upcoming[k]), _MM_HINT_T0);
      }
    }
    const __m512d p = _mm512_loadu_pd(in.positions + 2 * j);
    // Cells: (r, c) of each particle in two 64-bit lanes.
    const __m512i cell = _mm512_cvtepi32_epi64(_mm512_cvttpd_epi32(p));
    const __m512i swapped = _mm512_permutex_epi64(cell, swap_pairs);
    // Row lanes r * C + c (the current's index), column lanes c * R + r (the cell's index).
    const __m512i index = _mm512_add_epi64(_mm512_mul_epu32(cell, strides), swapped);
    const __m512i current_index = _mm512_permutex_epi64(index, swap_pairs);
    __m512d current = _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0x55, index, in.row_current, 8);
    current = _mm512_mask_i64gather_pd(current, 0xaa, current_index, in.col_current, 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(old_cell + j),
                        _mm512_castsi512_si256(_mm512_maskz_compress_epi64(0xaa, index)));

    // Dispersion: lane 2k from outputs 4k, 4k + 1, lane 2k + 1 from outputs 4k + 2, 4k + 3.
    const __m512i words = _mm512_loadu_si512(in.outputs + 4 * j);
    const __m512d low = _mm512_sub_pd(
        _mm512_castsi512_pd(_mm512_or_si512(_mm512_and_si512(words, low_half), two_52_bits)),
        two_52);
    const __m512d high = _mm512_sub_pd(
        _mm512_castsi512_pd(_mm512_or_si512(_mm512_srli_epi64(words, 32), two_52_bits)), two_52);
    __m512d c = _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(high, two_32), low), two_minus_64);
    c = _mm512_min_pd(c, below_one);
    const __m512d e = _mm512_mul_pd(spread, _mm512_add_pd(_mm512_mul_pd(c, four), minus_two));

    const __m512d a = _mm512_add_pd(_mm512_mul_pd(factor, current), wind);
    const __m512d d = _mm512_mul_pd(a, dt);
    _mm512_storeu_pd(drift + 2 * j, d);
    const __m512d proposed = _mm512_add_pd(_mm512_add_pd(d, e), p);
    _mm512_storeu_pd(q + 2 * j, proposed);

    // Inside when both lanes of a particle are.
    const __mmask8 lanes_inside =
        static_cast<__mmask8>(_mm512_cmp_pd_mask(proposed, minus_one, _CMP_GT_OQ) &
                              _mm512_cmp_pd_mask(proposed, extent, _CMP_LT_OQ));
    const auto particles_inside = static_cast<__mmask8>(lanes_inside & (lanes_inside >> 1) & 0x55);
    // Row lanes c * R + r of the proposed cell (lanes of particles outside are not used).
    const __m512i target_cell = _mm512_cvtepi32_epi64(_mm512_cvttpd_epi32(proposed));
    const __m512i target_index = _mm512_add_epi64(
        _mm512_mul_epu32(_mm512_permutex_epi64(target_cell, swap_pairs), row_strides), target_cell);
    const __m512i targets = _mm512_mask_mov_epi64(leaves, particles_inside, target_index);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + j),
                        _mm512_castsi512_si256(_mm512_maskz_compress_epi64(0x55, targets)));
  }
  if (j < n) {
    MoveInputs rest = in;
    rest.positions += 2 * j;
    rest.outputs += 4 * j;
    propose_moves(rest, n - j, drift + 2 * j, q + 2 * j, old_cell + j, target + j);
  }
}

#undef KELVANE_AVX512

#endif
