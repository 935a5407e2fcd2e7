#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "numerics/simd_pair.hpp"

// The simulator's only two ways of turning MT19937 outputs into numbers. They are written out
// here instead of using the standard distributions, whose output differs between standard
// libraries: the same seed gives the same history under every compiler. Both take any engine
// of 32-bit outputs (the simulator's MT19937, or std::mt19937, which gives the same outputs).

// Uniform real on [a, b): two outputs o1 then o2, c = (o2 * 2^32 + o1) * 2^-64 clamped below 1.
template <typename Engine>
inline double uniform_real(Engine& engine, double a, double b) {
  const auto low = static_cast<std::uint32_t>(engine());
  const auto high = static_cast<std::uint32_t>(engine());
  // Both halves are exact doubles and high * 2^32 is exact, so the sum is rounded once: the same
  // value as converting the 64-bit word, without the branch on its top bit that the unsigned
  // conversion costs.
  const double word = static_cast<double>(high) * 0x1p32 + static_cast<double>(low);
  double c = word * 0x1p-64;
  if (c >= 1.0) c = 0x1.fffffffffffffp-1;  // the largest double below 1
  return c * (b - a) + a;
}

// Two uniform reals on [a, b) from four consecutive outputs: lane 0 from o[0], o[1], lane 1 from
// o[2], o[3]; the same values as two uniform_real calls drawing them, computed for both at once.
inline SimdPair uniform_real_pair(const std::array<std::uint32_t, 4>& o, double a, double b) {
  typedef std::uint64_t Words __attribute__((vector_size(16)));
  // Lane k holds o[2k] in its low half and o[2k + 1] in its high half: on a little-endian machine
  // exactly the bytes of o.
  Words words;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&words, o.data(), sizeof words);
  } else {
    words = Words{o[0] | static_cast<std::uint64_t>(o[1]) << 32,
                  o[2] | static_cast<std::uint64_t>(o[3]) << 32};
  }
  // A 32-bit integer u placed under the exponent of 2^52 reads as the double 2^52 + u exactly;
  // subtracting 2^52 leaves u, converted without rounding.
  constexpr std::uint64_t two_52 = 0x4330000000000000ull;
  const auto low = reinterpret_cast<SimdPair>((words & 0xffffffffull) | two_52) - 0x1p52;
  const auto high = reinterpret_cast<SimdPair>((words >> 32) | two_52) - 0x1p52;
  SimdPair c = (high * 0x1p32 + low) * 0x1p-64;
  // c >= 1 exactly when c is above the largest double below 1: the clamp is a minimum.
  const SimdPair below_one = {0x1.fffffffffffffp-1, 0x1.fffffffffffffp-1};
  c = min_pair(c, below_one);
  return c * (b - a) + a;
}

// Uniform integer on [a, b]: one output times n = b - a + 1 as a 64-bit product, redrawn only
// while its low half falls below (2^32 - n) mod n. An empty range (b = a - 1) gives n = 0,
// takes one output and yields a.
template <typename Engine>
inline int uniform_int(Engine& engine, int a, int b) {
  const auto n = static_cast<std::uint32_t>(static_cast<std::int64_t>(b) - a + 1);
  std::uint64_t product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(engine())) * n;
  if (static_cast<std::uint32_t>(product) < n) {
    const std::uint32_t threshold = (0u - n) % n;
    while (static_cast<std::uint32_t>(product) < threshold) {
      product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(engine())) * n;
    }
  }
  return static_cast<int>(static_cast<std::int64_t>(a) + static_cast<std::int64_t>(product >> 32));
}

// pi with a 64-bit significand divided by w with a 64-bit significand, then rounded to double:
// the quotient x87 extended precision gives, reproduced exactly on every platform.
double pi_over_extended(double w);

// The same quotient computed in integers, independent of the platform's long double; exposed
// so that tests can compare it with the hardware division where that exists.
double pi_over_extended_emulated(double w);
