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

// A number field whose new value is checked before it counts: the window
// puts the typed value aside as pending (state 3) until the check answers;
// refused, the field stays in its error colours (state 4).
enum number_field_state : uint8_t {
  NUMBER_FIELD_SETTLED = 0,
  NUMBER_FIELD_PENDING = 3,
  NUMBER_FIELD_REFUSED = 4,
};
struct checked_number_field {
  number_field field;
  double value = 0;
  double pending_value = 0;
  uint8_t state = NUMBER_FIELD_SETTLED;
};

double number_field_value(const checked_number_field& field);
// The field's normal colours, or its error colours (in a handler of its window).
void set_number_field_colors(number_field& field, bool error);
