// Move proposals two particles at a time (four coordinates in one 256-bit register) with the
// AVX2 instructions. Only the functions marked with the avx2 target use them: the file is
// compiled for the baseline target like the rest, and the dispatch calls it only on processors
// that have them. Every floating-point operation is the one the portable version
// (move_proposals.cpp) performs on the same lane, in the same order, so the bits are the same.

#include "simulator/move_proposals.hpp"

#if KELVANE_X86_64

#include <immintrin.h>

#define KELVANE_AVX2 __attribute__((target("avx2")))

KELVANE_AVX2 void propose_moves_avx2(const MoveInputs& in, std::size_t n, double* drift, double* q,
                                     std::size_t* old_cell, std::size_t* target) {
  // Lanes alternate row and column coordinate, particle by particle, as the positions do.
  const __m256d wind = _mm256_setr_pd(in.wind[0], in.wind[1], in.wind[0], in.wind[1]);
  const __m256d extent = _mm256_setr_pd(in.extent[0], in.extent[1], in.extent[0], in.extent[1]);
  const __m256d minus_one = _mm256_set1_pd(-1.0);
  const __m256d spread = _mm256_set1_pd(in.spread);
  const __m256d factor = _mm256_set1_pd(in.current_factor);
  const __m256d dt = _mm256_set1_pd(in.dt);
  // Row lanes are multiplied by C (current index r * C + c), column lanes by R (cell c * R + r).
  const __m256i strides = _mm256_setr_epi64x(in.cols, in.rows, in.cols, in.rows);
  const __m256i row_strides = _mm256_set1_epi64x(in.rows);
  const __m256i low_half = _mm256_set1_epi64x(0xffffffffll);
  const __m256i two_52_bits = _mm256_set1_epi64x(0x4330000000000000ll);
  const __m256d two_52 = _mm256_set1_pd(0x1p52);
  const __m256d two_32 = _mm256_set1_pd(0x1p32);
  const __m256d two_minus_64 = _mm256_set1_pd(0x1p-64);
  const __m256d below_one = _mm256_set1_pd(0x1.fffffffffffffp-1);
  const __m256d four = _mm256_set1_pd(4.0);  // b - a on [-2, 2)
  const __m256d minus_two = _mm256_set1_pd(-2.0);
  // Gather masks: the row lanes, the column lanes (the sign bit of each 64-bit lane).
  const __m256d row_lanes = _mm256_castsi256_pd(_mm256_setr_epi64x(-1, 0, -1, 0));
  const __m256d col_lanes = _mm256_castsi256_pd(_mm256_setr_epi64x(0, -1, 0, -1));
  constexpr int swap_pairs = 0xb1;  // lanes 1, 0, 3, 2

  // The currents of the particles `ahead` places further on are fetched into the cache while
  // this run is settled, so that a spill spread over a large map does not wait for memory.
  constexpr std::size_t ahead = 64;
  alignas(32) std::int64_t upcoming[4];
  alignas(32) std::int64_t cells[4];

  std::size_t j = 0;
  for (; j + 2 <= n; j += 2) {
    if (j + ahead + 2 <= in.particles_left) {
      const __m256i later = _mm256_cvtepi32_epi64(
          _mm256_cvttpd_epi32(_mm256_loadu_pd(in.positions + 2 * (j + ahead))));
      _mm256_store_si256(reinterpret_cast<__m256i*>(upcoming),
                         _mm256_add_epi64(_mm256_mul_epu32(later, strides),
                                          _mm256_permute4x64_epi64(later, swap_pairs)));
      for (int k = 0; k < 4; k += 2) {
        _mm_prefetch(reinterpret_cast<const char*>(in.row_current + upcoming[k]), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(in.col_current + upcoming[k]), _MM_HINT_T0);
      }
    }
    const __m256d p = _mm256_loadu_pd(in.positions + 2 * j);
    // Cells: (r, c) of each particle in two 64-bit lanes.
    const __m256i cell = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(p));
    const __m256i swapped = _mm256_permute4x64_epi64(cell, swap_pairs);
    // Row lanes r * C + c (the current's index), column lanes c * R + r (the cell's index).
    const __m256i index = _mm256_add_epi64(_mm256_mul_epu32(cell, strides), swapped);
    const __m256i current_index = _mm256_permute4x64_epi64(index, swap_pairs);
    __m256d current =
        _mm256_mask_i64gather_pd(_mm256_setzero_pd(), in.row_current, index, row_lanes, 8);
    current = _mm256_mask_i64gather_pd(current, in.col_current, current_index, col_lanes, 8);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cells), index);
    old_cell[j] = static_cast<std::size_t>(cells[1]);
    old_cell[j + 1] = static_cast<std::size_t>(cells[3]);

    // Dispersion: lane 2k from outputs 4k, 4k + 1, lane 2k + 1 from outputs 4k + 2, 4k + 3.
    const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.outputs + 4 * j));
    const __m256d low = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(words, low_half), two_52_bits)),
        two_52);
    const __m256d high = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(words, 32), two_52_bits)), two_52);
    __m256d c = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(high, two_32), low), two_minus_64);
    c = _mm256_min_pd(c, below_one);
    const __m256d e = _mm256_mul_pd(spread, _mm256_add_pd(_mm256_mul_pd(c, four), minus_two));

    const __m256d a = _mm256_add_pd(_mm256_mul_pd(factor, current), wind);
    const __m256d d = _mm256_mul_pd(a, dt);
    _mm256_storeu_pd(drift + 2 * j, d);
    const __m256d proposed = _mm256_add_pd(_mm256_add_pd(d, e), p);
    _mm256_storeu_pd(q + 2 * j, proposed);

    // Inside when both lanes of a particle are.
    const int lanes_inside =
        _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(proposed, minus_one, _CMP_GT_OQ),
                                         _mm256_cmp_pd(proposed, extent, _CMP_LT_OQ)));
    // Row lanes c * R + r of the proposed cell (lanes of particles outside are not used).
    const __m256i target_cell = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(proposed));
    const __m256i target_index = _mm256_add_epi64(
        _mm256_mul_epu32(_mm256_permute4x64_epi64(target_cell, swap_pairs), row_strides),
        target_cell);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cells), target_index);
    target[j] = (lanes_inside & 0x3) == 0x3 ? static_cast<std::size_t>(cells[0]) : leaves_the_map;
    target[j + 1] =
        (lanes_inside & 0xc) == 0xc ? static_cast<std::size_t>(cells[2]) : leaves_the_map;
  }
  if (j < n) {
    MoveInputs rest = in;
    rest.positions += 2 * j;
    rest.outputs += 4 * j;
    propose_moves(rest, n - j, drift + 2 * j, q + 2 * j, old_cell + j, target + j);
  }
}

#undef KELVANE_AVX2

#endif
