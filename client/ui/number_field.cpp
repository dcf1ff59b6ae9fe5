// Number fields.
#include "client/ui/number_field.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "gui/controls.h"
#include "gui/dialog.h"

namespace {

// Slot 3 of a control's colours is the background of its text field.
constexpr int field_color_slot = 3;

}  // namespace

void number_field_set(number_field& field, float value) {
  const double v = value;
  // NaN compares false both ways: it is no value of the range either.
  set_number_field_colors(field, !(v >= field.minimum && v <= field.maximum));
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", std::clamp(field.decimals, 0, 9), v);
  std::u16string wide(text, text + std::char_traits<char>::length(text));
  // A stored value wider than the field is cut, never a stop.
  set_edit_text(clamp_edit_text(wide, field.id), field.id);
}

void set_number_field_colors(number_field& field, bool error) {
  field.invalid = error;
  control_record& c = find_control(field.id);
  c.colors[field_color_slot] =
      error ? NUMBER_FIELD_INVALID_COLOR : assert_in_dialog_handler().default_colors[field_color_slot];
}

double number_field_value(const checked_number_field& field) { return field.value; }
