#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "numerics/double_double.hpp"

// The reduction of a sine or cosine argument modulo pi/2, one implementation for detmath's sin
// and cos and for the wave values (wave_trig.hpp): the wave values promise detmath's bits, and a
// second copy of the reduction could drift from the first.

namespace detmath {

inline constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// pi/2 as the sum of chunks of at most 23 significant bits each, truncated one after another
// (error below 2^-197). For an integer |n| < 2^30 every product n * chunk is exact.
inline constexpr double kPiOver2Chunks[] = {
    0x1.921fb4p+0,  0x1.4442d0p-24,  0x1.846988p-48,  0x1.8cc514p-72,
    0x1.80dc1cp-95, 0x1.a25204p-120, 0x1.382228p-145, 0x1.9f31d0p-169,
};

struct ReducedArgument {
  double_double::DD r;  // ax - n * pi/2, |r| <= pi/4 + tiny
  unsigned quadrant;    // n mod 4
};

// Reduces a finite 0 <= ax < 2^30 modulo pi/2 with the first `Chunks` chunks of pi/2. Each
// product n * chunk is exact; the differences are accumulated as a double-double, so
// cancellation near multiples of pi/2 keeps the low bits. Fewer chunks are cheaper and enough
// for small arguments: four leave an error of about 2^-78 for ax up to 2^13.
template <std::size_t Chunks>
inline ReducedArgument reduce_pi_over_2(double ax) {
  static_assert(Chunks >= 1 && Chunks <= std::size(kPiOver2Chunks));
  const double n = std::nearbyint(ax * kTwoOverPi);
  double_double::DD acc = {ax, 0.0};
  for (std::size_t i = 0; i < Chunks; ++i) {
    double_double::DD s = double_double::two_sum(acc.hi, -(n * kPiOver2Chunks[i]));
    s.lo += acc.lo;
    acc = double_double::two_sum(s.hi, s.lo);
  }
  return {acc, static_cast<unsigned>(static_cast<std::int64_t>(n) & 3)};
}

}  // namespace detmath
