// The number fields of the client windows: an edit or a combo whose text is
// a number with a fixed count of decimals and a range. Set from a stored
// value, a field shows it even when it lies outside the range, in its
// invalid colours, so that the user sees what to correct. Main thread,
// inside the handler of the field's window.
#pragma once

#include <cstdint>

// The field's background while its value lies outside minimum..maximum.
inline constexpr int32_t NUMBER_FIELD_INVALID_COLOR = 0xFF9090;

struct number_field {
  int32_t id = 0;  // the edit or combo showing the value
  double minimum = 0;
  double maximum = 0;
  int32_t decimals = 0;  // 0 .. 9
  uint8_t invalid = 0;   // the value shown lies outside the range
};

// Shows value rounded to the field's decimals and marks the field invalid
// (its invalid colours) or valid again (the dialog's field colour).
void number_field_set(number_field& field, float value);
