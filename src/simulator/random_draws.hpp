#pragma once

#include <cstdint>
#include <random>

// The simulator's only two ways of turning MT19937 outputs into numbers. They are written out
// here instead of using the standard distributions, whose output differs between standard
// libraries: the same seed gives the same history under every compiler.

// Uniform real on [a, b): two outputs o1 then o2, c = (o2 * 2^32 + o1) * 2^-64 clamped below 1.
double uniform_real(std::mt19937& engine, double a, double b);

// Uniform integer on [a, b]: one output times n = b - a + 1 as a 64-bit product, redrawn only
// while its low half falls below (2^32 - n) mod n. An empty range (b = a - 1) gives n = 0,
// takes one output and yields a.
int uniform_int(std::mt19937& engine, int a, int b);

// pi with a 64-bit significand divided by w with a 64-bit significand, then rounded to double:
// the quotient x87 extended precision gives, reproduced exactly on every platform.
double pi_over_extended(double w);

// The same quotient computed in integers, independent of the platform's long double; exposed
// so that tests can compare it with the hardware division where that exists.
double pi_over_extended_emulated(double w);
