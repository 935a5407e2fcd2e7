#include "numerics/random_draws.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// pi rounded to a 64-bit significand: 0xC90FDAA22168C235 * 2^-62.
constexpr std::uint64_t pi_significand = 0xC90FDAA22168C235ull;
constexpr int pi_exponent = -62;

}  // namespace

double pi_over_extended_emulated(double w) {
  if (!(w > 0.0) || !std::isfinite(w)) {
    return static_cast<double>(3.141592653589793) / w;  // outside the draw's range [3, 100)
  }
  int w_exponent = 0;
  const double w_fraction = std::frexp(w, &w_exponent);  // w = w_fraction * 2^w_exponent
  // w's significand as a 53-bit integer: w = w_int * 2^(w_exponent - 53).
  const auto w_int = static_cast<std::uint64_t>(std::ldexp(w_fraction, 53));

  // The quotient's 64-bit significand, rounded to nearest, ties to even.
  // pi / w = (P / W) * 2^(pi_exponent - w_exponent + 53); scale P so the quotient has 64 bits.
  __extension__ typedef unsigned __int128 u128;
  const u128 numerator = static_cast<u128>(pi_significand) << 64;
  u128 quotient = numerator / w_int;
  u128 remainder = numerator % w_int;
  int exponent = pi_exponent - 64 - (w_exponent - 53);
  // Bring the quotient to exactly 64 significant bits, keeping the shifted-out bits for rounding.
  int shift = 0;
  for (u128 q = quotient; q >> 64; q >>= 1) ++shift;
  const u128 dropped = quotient & ((static_cast<u128>(1) << shift) - 1);
  quotient >>= shift;
  exponent += shift;
  const u128 half = shift > 0 ? static_cast<u128>(1) << (shift - 1) : 0;
  bool round_up = false;
  if (shift > 0) {
    if (dropped > half) {
      round_up = true;
    } else if (dropped == half) {
      round_up = remainder != 0 || (quotient & 1) != 0;
    }
  } else {
    // The bits below the quotient are remainder / w_int.
    const u128 twice = remainder * 2;
    round_up = twice > w_int || (twice == w_int && (quotient & 1) != 0);
  }
  if (round_up) {
    ++quotient;
    if (quotient >> 64) {
      quotient >>= 1;
      ++exponent;
    }
  }
  // Round the 64-bit significand to 53 bits (nearest, ties to even): the second rounding that
  // storing an extended-precision quotient into a double performs.
  auto significand = static_cast<std::uint64_t>(quotient);
  const std::uint64_t low_bits = significand & 0x7FF;
  significand >>= 11;
  exponent += 11;
  if (low_bits > 0x400 || (low_bits == 0x400 && (significand & 1) != 0)) {
    ++significand;
    if (significand >> 53) {
      significand >>= 1;
      ++exponent;
    }
  }
  return std::ldexp(static_cast<double>(significand), exponent);
}

double pi_over_extended(double w) {
#if LDBL_MANT_DIG == 64
  constexpr long double pi_extended = 3.141592653589793238462643383279502884L;
  return static_cast<double>(pi_extended / static_cast<long double>(w));
#else
  return pi_over_extended_emulated(w);
#endif
}
