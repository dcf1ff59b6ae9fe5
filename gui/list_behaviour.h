// Listboxes, trees and the drop-down list of combos under the mouse, the
// wheel and the keys: the current line, the selection (single, or multiple
// with Shift and Ctrl), the scroll bar with its thumb, tree expanders,
// type-ahead, dragging an item to another control, and taking a combo item
// into its text field. Positions are pixels relative to the list's top-left
// (for a combo's open list: its drop-down rectangle) unless named client
// positions; items count from 1. Events go to the current dialog's handler.
// Main thread, inside the window procedures. Not a public header.
#pragma once

#include <cstdint>

#include "gui/controls.h"
#include "gui/dialog.h"

// The events lists send (besides kind 10 of a combo's text field).
enum : int32_t {
  LIST_EVENT_DROP_ON_CONTROL = 13,    // a dragged item released on a text, edit or window control
  LIST_EVENT_SELECTION = 14,          // +12 1 mouse, 0 keys; +20 item; +24 x, +28 y logical
  LIST_EVENT_SELECTION_CLEARED = 15,  // +20 the item; +24 x, +28 y logical
  LIST_EVENT_DRAG_STARTED = 16,       // +12 1; +20 the item or 0
  LIST_EVENT_DROP_ON_LIST = 18,       // +20 the line (count + 1: after the last item)
  LIST_EVENT_EXPAND = 19,             // +20 the tree node
  LIST_EVENT_COLLAPSE = 20,           // +20 the tree node
  LIST_EVENT_DELETE = 21,             // +20 the tree node the user wants removed
};

// A press at (x, y) in a list of that height; left false for the right
// button; (mouse_x, mouse_y) the press in the window's client area.
void list_mouse_down(dialog_record& dialog, control_record& control, int32_t x, int32_t y,
                     int32_t height, bool left, int32_t mouse_x, int32_t mouse_y);
// The current item clicked (by the mouse or Enter).
void list_click_line(dialog_record& dialog, control_record& control, bool by_mouse, bool left,
                     int32_t mouse_x, int32_t mouse_y);
// A click below the last item.
void list_click_below(dialog_record& dialog, control_record& control, bool left,
                      int32_t mouse_x, int32_t mouse_y);
// Scrolling by k lines; the current line stays shown, no event.
void list_scroll_up(dialog_record& dialog, control_record& control, int32_t k);
void list_scroll_down(dialog_record& dialog, control_record& control, int32_t k);
// A dragged item released over a listbox or tree at (x, y), or over a
// text, edit or window control.
void list_drop(dialog_record& dialog, control_record& control, int32_t x, int32_t y);
void control_drop(dialog_record& dialog, control_record& control);
// The mouse moved with the left button held (a list of that height).
void list_thumb_drag(dialog_record& dialog, control_record& control, int32_t x, int32_t y,
                     int32_t height);
// The mouse moved without a button over the open list of a focused combo.
void combo_list_hover(dialog_record& dialog, control_record& combo, int32_t x, int32_t y);
// Wheel steps, positive away from the user.
void list_wheel(dialog_record& dialog, control_record& control, int32_t steps);
// A key for the focused list, tree or open combo list; true when used.
bool list_key(dialog_record& dialog, control_record& control, uint32_t code);
// The current item into the combo's text field; the list closes.
void combo_take_item(dialog_record& dialog, control_record& combo);
