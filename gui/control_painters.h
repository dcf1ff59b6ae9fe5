// Painting a dialog and its controls onto a canvas: the frame and title,
// one painter per control kind, the open combo list and the dialog body.
// Every painter draws only inside its own rectangle; paint_dialog keeps
// what a frame, title, list or control covered away from everything else,
// so nothing is painted twice over. Main thread only, like the records.
#pragma once

#include <cstdint>
#include <string_view>

#include "gui/canvas.h"
#include "gui/controls.h"
#include "gui/dialog.h"

// A rectangle of the client area, right and bottom excluded.
struct paint_rect {
  int32_t left, top, right, bottom;
};

// Where the last painted focused field wants its caret.
struct caret_geometry {
  int32_t x, y, height;
};
void set_caret_geometry(int32_t x, int32_t y, int32_t height);
caret_geometry get_caret_geometry();

// The thumb of a scroll bar of that length with arrow boxes of size
// arrow_box: never shorter than 4n, never longer than the track.
void scroll_thumb_geometry(int32_t length, int32_t arrow_box, int32_t position, int32_t total,
                           int32_t page, int32_t& thumb, int32_t& offset);

// The title (at most 119 characters, never under the close box's "X") and
// the frame of a window of width x height at (x0, y0).
void paint_frame_and_title(canvas& c, const dialog_record& dialog, int32_t x0, int32_t y0,
                           int32_t width, int32_t height);

// The control at (x, y) of the client area, in its kind's way.
void paint_control(canvas& c, const dialog_record& dialog, const control_record& control,
                   int32_t x, int32_t y, bool focused);

// The drop-down list of the dialog's open combo, when one is open.
void paint_open_combo_list(canvas& c, const dialog_record& dialog, const paint_rect& paint);

// The whole dialog into a canvas of its window's size: what meets paint.
void paint_dialog(canvas& c, const dialog_record& dialog, const paint_rect& paint);
