// The dialog window procedure: hit tests, the routing of the mouse and the
// keys to the controls, focus order, painting and the caret, the position
// hand-shake and opacity.
#include "gui/window_procedures.h"

#include <algorithm>
#include <cstdlib>

#include "gui/canvas.h"
#include "gui/client_input.h"
#include "gui/control_painters.h"
#include "gui/list_behaviour.h"
#include "gui/toolkit_state.h"
#include "gui/ui_scale.h"

namespace {

constexpr int32_t OUTSIDE = static_cast<int32_t>(0x80000000u);

control_behaviour behaviours[11];

const wsys_backend& ws() { return wsys_current(); }

// A control event with +24 x, +28 y (pixels of the inner area made logical
// and relative to the control, or both OUTSIDE).
void notify_position(int32_t kind, const control_record& c, int32_t ix, int32_t iy,
                     bool outside = false) {
  dialog_event e{};
  e.payload[3] = outside ? OUTSIDE : unscale_length(ix - c.x);
  e.payload[4] = outside ? OUTSIDE : unscale_length(iy - c.y);
  notify_dialog(kind, e, c);
}

void notify_plain(int32_t kind, const control_record& c, int32_t word0 = 0) {
  dialog_event e{};
  e.payload[0] = word0;
  notify_dialog(kind, e, c);
}

bool contains(const control_record& c, int32_t ix, int32_t iy) {
  return ix >= c.x && ix < c.x + c.x_size && iy >= c.y && iy < c.y + c.y_size;
}

bool in_open_list(const control_record& c, int32_t ix, int32_t iy) {
  return c.kind == CONTROL_COMBO && c.open && ix >= c.x && ix < c.x + c.x_size &&
         iy >= c.drop_top && iy < c.drop_top + c.drop_height;
}

// The combo's text field ends where its arrow box starts (inner x).
int32_t combo_arrow_left(const control_record& c) {
  return c.x + c.x_size - c.list.arrow_box_width;
}

void hand_mouse(dialog_record& d, control_record& c, control_mouse_action action, int32_t x,
                int32_t y, bool flag = false) {
  const control_behaviour& b = behaviours[c.kind];
  if (b.mouse) b.mouse(d, c, action, x, y, flag);
}

bool hand_key(dialog_record& d, control_record& c, uint32_t code) {
  const control_behaviour& b = behaviours[c.kind];
  return b.key && b.key(d, c, code);
}

void close_combo_list(dialog_record& d, control_record& c) {
  if (c.kind != CONTROL_COMBO || !c.open) return;
  invalidate_control(d, c);
  c.open = 0;
}

// The focus left an edit or a combo: its text selection ends (and a
// combo's list closes).
void text_field_focus_left(dialog_record& d, control_record& c) {
  if (c.kind != CONTROL_EDIT && c.kind != CONTROL_COMBO) return;
  close_combo_list(d, c);
  hand_mouse(d, c, CONTROL_FOCUS_LOST, 0, 0);
}

void toggle(dialog_record& d, control_record& c) {
  c.checked = !c.checked;
  invalidate_control(d, c);
  notify_plain(DIALOG_EVENT_CHECKBOX, c);
}

bool is_list(const control_record& c) {
  return c.kind == CONTROL_LISTBOX || c.kind == CONTROL_TREE;
}

// Mouse routing; (ix, iy) are pixels of the dialog's inner area.
void mouse_left_down(dialog_record& d, control_record* c, int32_t ix, int32_t iy, bool dbl,
                     uint32_t held) {
  control_record* f = d.focused_control;
  if (f && f != c) {
    invalidate_control(d, *f);
    close_combo_list(d, *f);
    if (f->kind == CONTROL_EDIT || f->kind == CONTROL_COMBO)
      hand_mouse(d, *f, CONTROL_FOCUS_LOST, 0, 0);
  }
  if (!c) return;
  if (control_focusable(*c) && f != c) {
    d.focused_control = c;
    notify_plain(DIALOG_EVENT_FOCUS, *c, 0);
  }
  switch (c->kind) {
    case CONTROL_EDIT:
      hand_mouse(d, *c, CONTROL_MOUSE_DOWN, ix, iy, dbl);
      invalidate_control(d, *c);
      break;
    case CONTROL_CHECKBOX:
      if (c->editable) toggle(d, *c);
      break;
    case CONTROL_RADIOBUTTON:
      hand_mouse(d, *c, CONTROL_MOUSE_DOWN, ix, iy, dbl);
      break;
    case CONTROL_BUTTON:
      c->pressed = 1;
      invalidate_control(d, *c);
      break;
    case CONTROL_WINDOW:
      notify_position(DIALOG_EVENT_WINDOW_PRESS, *c, ix, iy);
      break;
    case CONTROL_LISTBOX:
    case CONTROL_TREE:
    case CONTROL_SCROLL:
      hand_mouse(d, *c, CONTROL_MOUSE_DOWN, ix, iy, dbl);
      break;
    case CONTROL_COMBO:
      if (contains(*c, ix, iy) && ix < combo_arrow_left(*c)) {
        close_combo_list(d, *c);
        hand_mouse(d, *c, CONTROL_MOUSE_DOWN, ix, iy, dbl);
      } else if (contains(*c, ix, iy)) {
        invalidate_control(d, *c);
        c->open = !c->open;
        invalidate_control(d, *c);
      } else if (c->open) {
        hand_mouse(d, *c, CONTROL_MOUSE_DOWN, ix, iy, dbl);
      }
      break;
    case CONTROL_EDITBOX:
      // The editbox reads Shift (extend the selection) from the modifier
      // snapshot; the flag tells a double click.
      note_key_modifiers(held);
      hand_mouse(d, *c, CONTROL_MOUSE_DOWN, ix, iy, dbl);
      break;
    default:
      break;
  }
  d.drag_source = c;
}

// leaving: the mouse left the window (no position, no kind 7).
void mouse_left_up(dialog_record& d, control_record* c, int32_t ix, int32_t iy, bool leaving) {
  if (toolkit().drag_active && c) {
    if (c->kind == CONTROL_TEXT || c->kind == CONTROL_EDIT || c->kind == CONTROL_WINDOW)
      control_drop(d, *c);
    else if (is_list(*c))
      hand_mouse(d, *c, CONTROL_MOUSE_DROP, ix, iy);
  }
  if (control_record* f = d.focused_control) {
    switch (f->kind) {
      case CONTROL_BUTTON:
        if (f->pressed) {
          f->pressed = 0;
          invalidate_control(d, *f);
          if (!leaving) notify_plain(DIALOG_EVENT_BUTTON, *f);
        }
        break;
      case CONTROL_WINDOW:
        notify_position(DIALOG_EVENT_WINDOW_RELEASE, *f, ix, iy, leaving || !contains(*f, ix, iy));
        break;
      case CONTROL_LISTBOX:
      case CONTROL_TREE:
      case CONTROL_COMBO:
      case CONTROL_SCROLL:
        hand_mouse(d, *f, CONTROL_MOUSE_UP, ix, iy);
        break;
      default:
        break;
    }
  }
  if (!c && !leaving && iy >= -d.title_height && iy <= -1 && d.close_box) close_dialog(d.id);
}

void mouse_drag(dialog_record& d, int32_t ix, int32_t iy, control_record* under) {
  if (control_record* f = d.focused_control) {
    switch (f->kind) {
      case CONTROL_EDIT:
        hand_mouse(d, *f, CONTROL_MOUSE_DRAG, ix, iy, true);
        invalidate_control(d, *f);
        break;
      case CONTROL_LISTBOX:
      case CONTROL_TREE:
      case CONTROL_SCROLL:
      case CONTROL_EDITBOX:
        hand_mouse(d, *f, CONTROL_MOUSE_DRAG, ix, iy, true);
        break;
      case CONTROL_COMBO:
        if (!f->open || in_open_list(*f, ix, iy)) hand_mouse(d, *f, CONTROL_MOUSE_DRAG, ix, iy, true);
        break;
      default:
        break;
    }
  }
  if (under && under->kind == CONTROL_WINDOW)
    notify_position(DIALOG_EVENT_WINDOW_DRAG, *under, ix, iy);
}

void mouse_hover(dialog_record& d, int32_t ix, int32_t iy, control_record* under) {
  control_record* f = d.focused_control;
  if (f && in_open_list(*f, ix, iy)) hand_mouse(d, *f, CONTROL_MOUSE_HOVER, ix, iy);
  if (under && under->kind == CONTROL_WINDOW)
    notify_position(DIALOG_EVENT_WINDOW_HOVER, *under, ix, iy);
}

void mouse_right_down(dialog_record& d, control_record& c, int32_t ix, int32_t iy) {
  control_record* f = d.focused_control;
  const bool moved = control_focusable(c) && f != &c;
  if (moved) {
    d.focused_control = &c;
    notify_plain(DIALOG_EVENT_FOCUS, c, 0);
  }
  switch (c.kind) {
    case CONTROL_EDIT:
      hand_mouse(d, c, CONTROL_MOUSE_RIGHT_DOWN, ix, iy);
      invalidate_control(d, c);
      break;
    case CONTROL_CHECKBOX:
    case CONTROL_RADIOBUTTON:
    case CONTROL_BUTTON:
      invalidate_control(d, c);
      break;
    case CONTROL_WINDOW:
      notify_position(DIALOG_EVENT_WINDOW_RIGHT_PRESS, c, ix, iy);
      break;
    case CONTROL_LISTBOX:
    case CONTROL_TREE:
      hand_mouse(d, c, CONTROL_MOUSE_RIGHT_DOWN, ix, iy);
      break;
    case CONTROL_COMBO:
      if (contains(c, ix, iy) && ix < combo_arrow_left(c)) {
        close_combo_list(d, c);
        hand_mouse(d, c, CONTROL_MOUSE_RIGHT_DOWN, ix, iy);
      } else {
        invalidate_control(d, c);
      }
      break;
    default:
      break;
  }
  if (moved && f) {
    invalidate_control(d, *f);
    text_field_focus_left(d, *f);
  }
}

void mouse_right_up(dialog_record& d, control_record* c, int32_t ix, int32_t iy) {
  if (c && c->kind == CONTROL_WINDOW)
    notify_position(DIALOG_EVENT_WINDOW_RIGHT_RELEASE, *c, ix, iy);
  control_record* f = d.focused_control;
  if (!f) return;
  dialog_event e{};
  e.payload[3] = unscale_length(ix - f->x);
  e.payload[4] = unscale_length(iy - f->y);
  if (is_list(*f)) {
    const int32_t px = ix - f->x, py = iy - f->y;
    const list_state& l = f->list;
    if (px >= 2 && px < f->x_size - l.arrow_box_width - 2 && py >= 2 && py < f->y_size - 2 &&
        l.line_height > 0) {
      const int32_t item = l.top + (py - 2) / l.line_height;
      if (item <= static_cast<int32_t>(l.items.size())) e.payload[2] = item;
    }
  }
  notify_dialog(DIALOG_EVENT_RIGHT_RELEASE, e, *f);
}

void mouse_wheel(dialog_record& d, int32_t steps) {
  control_record* f = d.focused_control;
  if (!f) return;
  if (is_list(*f) || f->kind == CONTROL_SCROLL || (f->kind == CONTROL_COMBO && f->open))
    hand_mouse(d, *f, CONTROL_MOUSE_WHEEL, steps, 0);
}

// A key the window procedure keeps for the dialog.
void dialog_key(dialog_record& d, uint32_t c) {
  control_record* f = d.focused_control;
  // Code 0: the dialog lost its keyboard input, as a release of every key.
  if ((c & 0x100000) || c == 0) {
    if (f && f->kind == CONTROL_BUTTON && f->pressed && (c == 0x180020 || c == 0)) {
      f->pressed = 0;
      invalidate_control(d, *f);
      notify_plain(DIALOG_EVENT_BUTTON, *f);
    }
    return;
  }
  bool used = false;
  if (f) {
    switch (f->kind) {
      case CONTROL_EDIT:
      case CONTROL_LISTBOX:
      case CONTROL_TREE:
      case CONTROL_SCROLL:
      case CONTROL_EDITBOX:
        used = hand_key(d, *f, c);
        break;
      case CONTROL_CHECKBOX:
        if (c == 32) {
          used = true;
          if (f->editable) toggle(d, *f);
        }
        break;
      case CONTROL_RADIOBUTTON:
        if (c == 32) {
          used = true;
          hand_key(d, *f, c);
        }
        break;
      case CONTROL_BUTTON:
        if (c == 32) {
          used = true;
          f->pressed = 1;
          invalidate_control(d, *f);
        }
        break;
      case CONTROL_COMBO:
        used = hand_key(d, *f, c);
        if (!used && !f->open && (c == 0x80021 || c == 0x80022)) {
          f->open = 1;
          invalidate_control(d, *f);
          used = true;
        }
        break;
      default:
        break;
    }
  }
  if (used) return;
  int forward = -1;
  switch (c) {
    case 0x80009: case 0x8000D: case 0x9000D: case 0xA000D: case 0x80027: case 0x80028:
      forward = 1;
      break;
    case 0x90009: case 0x80025: case 0x80026:
      forward = 0;
      break;
    default:
      return;
  }
  control_record* before = d.focused_control;
  focus_next_control(d, forward == 1);
  if (d.focused_control && d.focused_control != before)
    notify_plain(DIALOG_EVENT_FOCUS, *d.focused_control,
                 c == 0x8000D ? 13 : static_cast<int32_t>(c));
}

bool forwarded_to_client(const dialog_record& d, uint32_t c) {
  const uint32_t bare = c & 0x8FFFF;
  return d.pass_keys || c == 27 || (bare >= 0x80070 && bare <= 0x80087) || bare == 0x80010 ||
         bare == 0x80011 || bare == 0x80012;
}

bool is_key_message(uint32_t kind) {
  return kind == WSYS_KEY_DOWN || kind == WSYS_KEY_UP || kind == WSYS_CHAR ||
         kind == WSYS_SYSKEY_DOWN || kind == WSYS_SYSKEY_UP;
}

void paint_window(dialog_record& d, const wsys_rect& asked) {
  const int32_t w = width_of(d.rect), h = height_of(d.rect);
  if (w <= 0 || h <= 0) return;
  d.picture.resize(static_cast<size_t>(w) * h);
  canvas c;
  init_canvas(c, d.picture, w, h);
  paint_rect r{std::max(0, asked.left), std::max(0, asked.top), std::min(w, asked.right),
               std::min(h, asked.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return;
  paint_dialog(c, d, r);
  ws().present(d.window, d.picture.data(), w, h, {r.left, r.top, r.right, r.bottom});
  update_caret(d);
}

// The position hand-shake: the request becomes what the handler answers.
void position_changing(dialog_record& d, wsys_message& m) {
  toolkit_state& t = toolkit();
  if ((m.flags & WSYS_NO_MOVE) && (m.flags & WSYS_NO_SIZE)) return;
  wsys_rect requested = limit_window_size(m.rect);
  if (m.flags & WSYS_NO_MOVE) {
    requested.right = d.rect.left + width_of(requested);
    requested.bottom = d.rect.top + height_of(requested);
    requested.left = d.rect.left;
    requested.top = d.rect.top;
  }
  if (m.flags & WSYS_NO_SIZE) {
    requested.right = requested.left + width_of(d.rect);
    requested.bottom = requested.top + height_of(d.rect);
  }
  wsys_rect pending = d.rect;
  const bool held = t.display_change_until != 0 && gui_now_ms() < t.display_change_until;
  if (!held && !t.moving_dialogs) {
    const wsys_rect& main = main_window_rect();
    const wsys_frame off = dialog_frame_offset();
    wsys_rect* saved = t.pending_window_pos;
    t.pending_window_pos = &pending;
    dialog_event e{};
    e.payload[3] = unscale_length(requested.left - (main.left + off.border_x));
    e.payload[4] = unscale_length(requested.top - (main.top + off.border_y + off.caption));
    e.kind = DIALOG_EVENT_POSITION;
    call_dialog_handler(d, e);
    if (width_of(requested) != width_of(d.rect) || height_of(requested) != height_of(d.rect)) {
      dialog_event s{};
      s.payload[5] = unscale_length(width_of(requested));
      s.payload[6] = unscale_length(height_of(requested));
      s.kind = DIALOG_EVENT_SIZE;
      call_dialog_handler(d, s);
    }
    t.pending_window_pos = saved;
  }
  pending = limit_window_size(pending);
  const bool resized = width_of(pending) != width_of(d.rect) || height_of(pending) != height_of(d.rect);
  d.rect = pending;
  m.rect = pending;
  m.flags = 0;
  if (resized) repaint_dialog(d);
}

int64_t hit_test(dialog_record& d, int32_t sx, int32_t sy) {
  toolkit_state& t = toolkit();
  const wsys_rect& r = d.rect;
  const int32_t rb = d.resize_border;
  t.cursor = WSYS_CURSOR_ARROW;
  set_drop_accepted(false);  // only the 3D view takes drops
  int row = 1, column = 1;
  if (rb > 0) {
    if (sy <= r.top + rb - 1) row = 0;
    else if (sy >= r.bottom - rb) row = 2;
    if (sx <= r.left + rb - 1) column = 0;
    else if (sx >= r.right - rb) column = 2;
  }
  static const int32_t zones[3][3] = {
      {WSYS_HIT_TOP_LEFT, WSYS_HIT_TOP, WSYS_HIT_TOP_RIGHT},
      {WSYS_HIT_LEFT, WSYS_HIT_CLIENT, WSYS_HIT_RIGHT},
      {WSYS_HIT_BOTTOM_LEFT, WSYS_HIT_BOTTOM, WSYS_HIT_BOTTOM_RIGHT}};
  if (row != 1 || column != 1) return zones[row][column];
  const int32_t x = sx - r.left, y = sy - r.top;
  if (y < rb + d.title_height && x >= width_of(r) - rb - d.title_height) return WSYS_HIT_CLIENT;
  control_record* c = control_at(d, x, y);
  if (!c || !control_focusable(*c)) {
    if (c && t.drag_active && t.drag_moved) notify_plain(DIALOG_EVENT_DRAG_OVER_TEXT, *c);
    return WSYS_HIT_CAPTION;
  }
  const int32_t ix = x - d.border;
  if (c->kind == CONTROL_EDIT || (c->kind == CONTROL_COMBO && ix < combo_arrow_left(*c) &&
                                  contains(*c, ix, y - d.border - d.title_height)))
    t.cursor = WSYS_CURSOR_IBEAM;
  if (t.drag_active && t.drag_moved) {
    if (c->kind == CONTROL_EDIT || c->kind == CONTROL_WINDOW)
      notify_plain(DIALOG_EVENT_DRAG_OVER_TEXT, *c);
    else if (is_list(*c))
      notify_plain(DIALOG_EVENT_DRAG_OVER_LIST, *c);
  }
  return WSYS_HIT_CLIENT;
}

void activate(dialog_record& d, const wsys_message& m) {
  dialog_record* other = dialog_of_window(m.other);
  dialog_event e{};
  e.payload[7] = other ? other->id : 0;
  e.kind = m.active ? DIALOG_EVENT_ACTIVATED : DIALOG_EVENT_DEACTIVATED;
  call_dialog_handler(d, e);
  if (!other && m.other != ws().main_window()) {
    current_scope none(nullptr);
    send_main_event_kind(MAIN_EVENT_ACTIVATION, m.active ? 1 : 0);
  }
}

void destroy_caret() {
  toolkit_state& t = toolkit();
  if (t.caret_window) ws().set_caret(t.caret_window, {});
  t.caret_window = 0;
  t.caret_height = 0;
}

// The client is asked to close (as the main window's close command).
void ask_client_to_close() {
  current_scope none(nullptr);
  send_main_event_kind(MAIN_EVENT_CLOSE);
}

}  // namespace

void set_control_behaviour(int32_t kind, const control_behaviour& behaviour) {
  if (kind >= 0 && kind <= CONTROL_EDITBOX) behaviours[kind] = behaviour;
}

key_modifiers current_key_modifiers() { return toolkit().modifiers; }

void note_key_modifiers(uint32_t held) {
  key_modifiers& k = toolkit().modifiers;
  k.shift = (held & WSYS_HELD_SHIFT) != 0;
  k.ctrl = (held & WSYS_HELD_CTRL) != 0;
  k.alt = (held & WSYS_HELD_ALT) != 0;
}

void clear_alt_modifier() { toolkit().modifiers.alt = false; }

uint32_t make_key_code(const wsys_message& m) {
  if (m.kind >= WSYS_MOUSE_MOVE && m.kind <= WSYS_SYSKEY_UP) note_key_modifiers(m.held);
  if (m.kind == WSYS_CHAR) return m.key & 0xFFFF;
  if (m.kind != WSYS_KEY_DOWN && m.kind != WSYS_KEY_UP && m.kind != WSYS_SYSKEY_DOWN &&
      m.kind != WSYS_SYSKEY_UP)
    return 0;
  uint32_t code = 0x80000 + (m.key & 0xFF);
  if (m.held & WSYS_HELD_SHIFT) code += 0x10000;
  if (m.held & WSYS_HELD_CTRL) code += 0x20000;
  if (m.held & WSYS_HELD_ALT) code += 0x40000;
  if (m.kind == WSYS_KEY_UP || m.kind == WSYS_SYSKEY_UP) code += 0x100000;
  return code;
}

control_record* control_at(dialog_record& d, int32_t x, int32_t y) {
  const int32_t ix = x - d.border, iy = y - d.border - d.title_height;
  for (auto& c : d.controls)
    if (!c->disabled && in_open_list(*c, ix, iy)) return c.get();
  for (auto& c : d.controls)
    if (!c->disabled && contains(*c, ix, iy)) return c.get();
  return nullptr;
}

void focus_next_control(dialog_record& d, bool forward) {
  const int32_t n = static_cast<int32_t>(d.controls.size());
  if (n == 0) return;
  control_record* start_control = d.focused_control;
  int32_t start = 0;
  if (start_control) {
    for (int32_t i = 0; i < n; i++)
      if (d.controls[i].get() == start_control) start = i;
  } else {
    start = forward ? n - 1 : std::min(1, n - 1);
  }
  int32_t i = start;
  for (;;) {
    i = forward ? (i + 1) % n : (i + n - 1) % n;
    control_record& c = *d.controls[i];
    if (control_focusable(c) && !c.disabled) {
      if (&c != start_control) {
        d.focused_control = &c;
        invalidate_control(d, c);
        if (start_control) {
          invalidate_control(d, *start_control);
          text_field_focus_left(d, *start_control);
        }
      }
      return;
    }
    if (i == start) return;
  }
}

void invalidate_control(const dialog_record& d, const control_record& c) {
  if (!d.window) return;
  const int32_t x = d.border + c.x, y = d.border + d.title_height + c.y;
  ws().invalidate(d.window, {x, y, x + c.x_size, y + c.y_size});
  if (c.kind == CONTROL_COMBO && c.open) {
    const int32_t ly = d.border + d.title_height + c.drop_top;
    ws().invalidate(d.window, {x, ly, x + c.x_size, ly + c.drop_height});
  }
}

void update_caret(dialog_record& d) {
  if (!d.has_focus) return;
  toolkit_state& t = toolkit();
  const control_record* f = d.focused_control;
  if (f && (f->kind == CONTROL_EDIT || f->kind == CONTROL_COMBO || f->kind == CONTROL_EDITBOX)) {
    const caret_geometry g = get_caret_geometry();
    if (t.caret_window && (t.caret_window != d.window || t.caret_height != g.height))
      destroy_caret();
    const bool made = t.caret_window == 0;
    if (made || g.x != t.caret_x || g.y != t.caret_y) {
      wsys_caret caret;
      caret.shown = 1;
      caret.x = g.x;
      caret.y = g.y;
      caret.width = 2 * ui_scale();
      caret.height = g.height;
      ws().set_caret(d.window, caret);
      t.caret_window = d.window;
      t.caret_height = g.height;
      t.caret_x = g.x;
      t.caret_y = g.y;
    }
  } else if (t.caret_window == d.window) {
    destroy_caret();
  }
}

void finish_dialog_creation(dialog_record& d) {
  if (d.focused_control == nullptr) focus_next_control(d, true);
  ws().set_window_rect(d.window, d.rect);
  repaint_dialog(d);
  if (d.show_command != 0) ws().show_window(d.window, true);
}

void forget_dialog_window(dialog_record& d) {
  toolkit_state& t = toolkit();
  if (t.caret_window == d.window) destroy_caret();
  if (t.pending_window_pos && current_dialog() == &d) t.pending_window_pos = nullptr;
}

int64_t gui_window_proc(wsys_window window, wsys_message& m) {
  if (dialog_of_window(window)) return dialog_window_proc(window, m);
  if (window != 0 && window == ws().main_window()) return main_window_proc(window, m);
  return 0;
}

int64_t dialog_window_proc(wsys_window window, wsys_message& m) {
  dialog_record* found = dialog_of_window(window);
  if (!found) return 0;
  dialog_record& d = *found;
  current_scope scope(&d);
  toolkit_state& t = toolkit();
  const int32_t ix = m.x - d.border, iy = m.y - d.border - d.title_height;
  if (m.kind >= WSYS_MOUSE_MOVE && m.kind <= WSYS_SYSKEY_UP) note_key_modifiers(m.held);
  switch (m.kind) {
    case WSYS_CLOSE:
      ask_client_to_close();
      return 0;
    case WSYS_PAINT:
      paint_window(d, m.rect);
      return 0;
    case WSYS_SET_FOCUS:
      refresh_dialog_alpha(d, d.focused_alpha);
      d.has_focus = 1;
      if (d.focused_control) invalidate_control(d, *d.focused_control);
      return 0;
    case WSYS_KILL_FOCUS:
      d.has_focus = 0;
      if (t.caret_window == window) destroy_caret();
      if (d.focused_control) {
        invalidate_control(d, *d.focused_control);
        close_combo_list(d, *d.focused_control);
      }
      dialog_key(d, 0);
      return 0;
    case WSYS_ACTIVATE:
      activate(d, m);
      return 0;
    case WSYS_POSITION_CHANGING:
      position_changing(d, m);
      return 0;
    case WSYS_DISPLAY_CHANGE:
      t.display_change_until = gui_now_ms() + 3000;
      return 0;
    case WSYS_HIT_TEST: {
      const int64_t zone = hit_test(d, m.x, m.y);
      update_cursor(window);
      return zone;
    }
    case WSYS_NC_LBUTTON_DOWN:
      mouse_left_down(d, nullptr, 0, 0, false, m.held);
      return 0;
    case WSYS_NC_LBUTTON_UP:
      t.drag_active = false;
      update_cursor(window);
      return 0;
    case WSYS_MOUSE_MOVE: {
      d.mouse_tracked = 1;
      const bool left = (m.held & WSYS_HELD_LEFT) != 0;
      if (!left) {
        t.drag_active = false;
        update_cursor(window);
      }
      if (static_cast<int16_t>(m.x) == d.mouse_x && static_cast<int16_t>(m.y) == d.mouse_y)
        return 0;
      d.mouse_x = static_cast<int16_t>(m.x);
      d.mouse_y = static_cast<int16_t>(m.y);
      control_record* under = control_at(d, m.x, m.y);
      if (left) mouse_drag(d, ix, iy, under);
      else mouse_hover(d, ix, iy, under);
      t.drag_moved = true;
      return 0;
    }
    case WSYS_LBUTTON_DOWN:
    case WSYS_LBUTTON_DOUBLE: {
      control_record* c = control_at(d, m.x, m.y);
      ws().set_capture(window);
      mouse_left_down(d, c, ix, iy, m.kind == WSYS_LBUTTON_DOUBLE, m.held);
      return 0;
    }
    case WSYS_LBUTTON_UP: {
      control_record* c = control_at(d, m.x, m.y);
      mouse_left_up(d, c, ix, iy, false);
      ws().set_capture(0);
      t.drag_active = false;
      update_cursor(window);
      return 0;
    }
    case WSYS_RBUTTON_DOWN:
      if (control_record* c = control_at(d, m.x, m.y)) mouse_right_down(d, *c, ix, iy);
      return 0;
    case WSYS_RBUTTON_UP:
      mouse_right_up(d, control_at(d, m.x, m.y), ix, iy);
      return 0;
    case WSYS_MOUSE_WHEEL:
      if (d.pass_keys) {
        current_scope none(nullptr);
        send_main_event_kind(MAIN_EVENT_WHEEL, 0, 0, m.wheel / 120);
      } else {
        mouse_wheel(d, m.wheel / 120);
      }
      return 0;
    case WSYS_MOUSE_LEAVE:
      d.mouse_tracked = 0;
      mouse_left_up(d, nullptr, 0, 0, true);
      return 0;
    default:
      break;
  }
  if (is_key_message(m.kind)) {
    const uint32_t c = make_key_code(m);
    for (int32_t i = 0; i < std::max(1, m.repeat & 0x7FFF); i++) {
      if (!dialog_of_window(window)) break;
      if (forwarded_to_client(d, c)) {
        main_event e{};
        e.kind = MAIN_EVENT_KEY;
        e.code = c;
        e.scan_code = m.scan & 0xFF;
        send_main_event(e);
      } else {
        dialog_key(d, c);
      }
    }
    // Alt+F4 asks the client to close, as in the main window.
    if (m.kind == WSYS_SYSKEY_DOWN && (m.key & 0xFF) == 0x73) ask_client_to_close();
  }
  return 0;
}
