#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Two doubles in one register (lane 0 first): a GNU vector, which the compiler maps to one SSE2
// register on x86-64 (the baseline target has SSE2) and one NEON register on aarch64. Every lane
// operation is the IEEE operation on that lane alone, rounded as the scalar one, so a pair
// computes bit for bit what two scalar expressions in the same order compute. Two independent
// values, unlike double_double.hpp's DD, which is one value carried in two doubles.
typedef double SimdPair __attribute__((vector_size(16)));

inline SimdPair load_pair(const double* p) {
  SimdPair pair;
  std::memcpy(&pair, p, sizeof pair);
  return pair;
}

inline void store_pair(double* p, SimdPair pair) { std::memcpy(p, &pair, sizeof pair); }

// True when both lanes of a lie strictly between the lanes of low and high.
inline bool both_between(SimdPair a, SimdPair low, SimdPair high) {
#if defined(__SSE2__)
  const __m128d x = reinterpret_cast<__m128d>(a);
  const __m128d above = _mm_cmpgt_pd(x, reinterpret_cast<__m128d>(low));
  const __m128d below = _mm_cmplt_pd(x, reinterpret_cast<__m128d>(high));
  return _mm_movemask_pd(_mm_and_pd(above, below)) == 3;
#else
  return a[0] > low[0] && a[0] < high[0] && a[1] > low[1] && a[1] < high[1];
#endif
}

// Lane by lane, a where a < b and b otherwise (also where either is NaN): one instruction on
// SSE2, which the compiler does not choose by itself for the conditional.
inline SimdPair min_pair(SimdPair a, SimdPair b) {
#if defined(__SSE2__)
  return reinterpret_cast<SimdPair>(
      _mm_min_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
#else
  return a < b ? a : b;
#endif
}
