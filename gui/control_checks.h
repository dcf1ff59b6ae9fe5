// The kind checks of the control operations, shared by the files that
// implement them (not a public header of the toolkit).
#pragma once

#include <cstdint>

#include "gui/controls.h"
#include "gui/gui_fatal.h"
#include "gui/window_procedures.h"

inline void check_kind(const control_record& c, int32_t kind) {
  if (c.kind != kind) gui_fatal("control id %d must denote %s", c.id, control_kind_text(kind));
}

inline void check_kinds(const control_record& c, int32_t a, int32_t b) {
  if (c.kind != a && c.kind != b)
    gui_fatal("control id %d must denote %s or %s", c.id, control_kind_text(a),
              control_kind_text(b));
}

inline void check_kinds(const control_record& c, int32_t a, int32_t b, int32_t d) {
  if (c.kind != a && c.kind != b && c.kind != d)
    gui_fatal("control id %d must denote %s, %s or %s", c.id, control_kind_text(a),
              control_kind_text(b), control_kind_text(d));
}

inline void check_kinds(const control_record& c, const int32_t (&k)[5]) {
  for (int32_t kind : k)
    if (c.kind == kind) return;
  gui_fatal("control id %d must denote %s, %s, %s, %s or %s", c.id, control_kind_text(k[0]),
            control_kind_text(k[1]), control_kind_text(k[2]), control_kind_text(k[3]),
            control_kind_text(k[4]));
}

// The control is painted again at the next paint of the current dialog.
inline void repaint_control(const control_record& c) {
  if (const dialog_record* d = current_dialog()) invalidate_control(*d, c);
}
