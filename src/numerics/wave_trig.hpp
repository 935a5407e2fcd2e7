#pragma once

// detmath::sin and detmath::cos, the same bits, several times faster on [0, 2^13] (the current
// field's wave arguments), where a shorter evaluation decides the rounding whenever its error
// bound allows and detmath is called otherwise.
double wave_sin(double a);
double wave_cos(double a);
