// Scroll controls under the mouse, the keys and the wheel. The stored
// position counts from 1; handlers see position - 1, 0 .. total - page, in
// both words of kind 22. Not a public header of the toolkit.
#pragma once

#include <cstdint>

#include "gui/controls.h"

// A press at p pixels along the bar: arrow boxes step, the track pages,
// the thumb is grabbed.
void scroll_mouse_down(control_record& bar, int32_t p);
// The left button held: a grabbed thumb follows p.
void scroll_thumb_drag(control_record& bar, int32_t p);
// The left button released: a thumb drag ends.
void scroll_mouse_up(control_record& bar);
// True when the key moved (or would move) the position.
bool scroll_key(control_record& bar, uint32_t code);
void scroll_decrease(control_record& bar, int64_t amount);
void scroll_increase(control_record& bar, int64_t amount);
void scroll_to_first(control_record& bar);
void scroll_to_last(control_record& bar);
// The behaviour table entry of kind 7.
void install_scroll_behaviour();
