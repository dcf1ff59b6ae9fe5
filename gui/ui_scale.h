// The UI scale: handlers give sizes in logical units, the toolkit draws in
// pixels. One integer n (1..4) converts between them; it is set once at
// start and read from any thread afterwards.
#pragma once

#include <cstdint>

// Sets the scale; a value outside 1..4 is a programming error and stops.
void set_ui_scale(int32_t n);
// The scale n.
int32_t ui_scale();

// Pixels from logical units: v x n.
int32_t scale_length(int32_t v);
// Logical units from pixels, symmetric around 0: (v x mult) >> shift for
// v >= 0, its negation of -v otherwise. At n = 3 the fraction 10923 / 2^15
// is the defined inverse (one more than v / 3 at 32768).
int32_t unscale_length(int32_t v);
