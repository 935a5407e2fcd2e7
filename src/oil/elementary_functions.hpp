#pragma once

// exp, log and pow for the weathering kernel: the same bits on every IEEE 754 machine, like
// detmath's (numerics/deterministic_math.hpp), but about a hundred times faster and less
// accurate. They are built from +, -, *, / and exact operations only (nearbyint, ldexp, frexp),
// evaluated in a fixed order (the code is compiled without contraction into fused multiply-adds
// and without fast-math). A weathering step takes several per pseudo-component and particle, at
// which detmath's correctly rounded functions (about 1 µs each) would dominate the run.
//
// Accuracy: exp and log within a few units in the last place; pow(x, y) = exp(y log x), whose
// relative error grows with |y log x| (about 1e-14 for the arguments of the kernel).
// Domains: exp(NaN) = NaN, exp(x) = +inf above 709.78, +0 below -745.13 (no subnormal
// results: below -708.39 the result is 0); log(x) for x > 0 finite (NaN otherwise, -inf for 0);
// pow(x, y) for x > 0 (pow(0, y) = 0 for y > 0).

namespace oil::elementary {

double exp(double x);
double log(double x);
double pow(double x, double y);

}  // namespace oil::elementary
