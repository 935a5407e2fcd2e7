#pragma once

#include <cstdint>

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
