#pragma once

// Elementary functions whose results are the same bits on every machine.
//
// The simulator promises that one seed gives one history, bit for bit, whatever the computer.
// The C library's sin, cos, exp and pow cannot keep that promise: glibc alone picks between
// FMA and non-FMA code paths at run time depending on the CPU, and other C libraries, versions
// and architectures round a small fraction of results differently. The functions here are built
// only from operations that IEEE 754 rounds correctly (+, -, *, /, sqrt) and from exact ones
// (integer and bit operations, ldexp, frexp, nearbyint, fmod), so any IEEE 754 machine and
// compiler that does not contract or reorder floating-point expressions (the core is compiled
// with -ffp-contract=off, without fast-math, and double arithmetic must not carry excess
// precision) computes the same results.
//
// Accuracy: every result is within one unit in the last place of the exact value. Internally
// the functions carry about 100 bits (double-double arithmetic), so the result is the correctly
// rounded one except when the exact value lies extremely close to halfway between two doubles;
// on almost all arguments they therefore agree with a good C library.
//
// Domains and special values:
// - sin, cos: NaN and +-inf give NaN. Full accuracy for |x| <= 2^30. Larger |x| are first
//   reduced exactly by fmod(|x|, P), P = 2*pi rounded to double, then evaluated as usual:
//   deterministic, but only as accurate as P is as a period (the error grows like |x| * 2^-54).
//   sin is odd and cos is even exactly; sin(+-0) = +-0, cos(0) = 1.
// - exp: exp(NaN) = NaN, exp(+inf) = +inf, exp(-inf) = +0, exp(0) = 1 exactly. Overflows to
//   +inf above about 709.78; results below 2^-1022 are rounded once onto the subnormal grid;
//   +0 below about -745.13.
// - pow: follows C's pow for every special case: pow(x, +-0) = 1 and pow(1, y) = 1 even for NaN,
//   pow(-1, +-inf) = 1, NaN in, NaN out otherwise; zeros and infinities of either sign give the
//   signed zero or infinity that C prescribes; a negative x gives NaN for a non-integer y and
//   +-pow(|x|, y) for an integer y (negative for odd y). Overflow gives +-inf, underflow +-0.
namespace detmath {

double sin(double x);
double cos(double x);
double exp(double x);
double pow(double x, double y);

}  // namespace detmath
