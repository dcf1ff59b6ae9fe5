// The main window procedure: client input events from the main window's
// messages, its position changes carrying the dialogs along, and its
// background picture.
#include <algorithm>
#include <vector>

#include "gui/client_input.h"
#include "gui/picture_memory.h"
#include "gui/toolkit_state.h"
#include "gui/window_procedures.h"

namespace {

main_event_callback client_procedure = nullptr;

struct background_picture {
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0;
};
background_picture background;
picture_pixels main_picture;
bool main_rendered = false;

const wsys_backend& ws() { return wsys_current(); }

// The main window's position request while kinds 1 and 2 are sent.
wsys_rect* pending_main_request = nullptr;

}  // namespace

wsys_rect* pending_main_window_request() { return pending_main_request; }

void set_main_window_rendered(bool rendered) { main_rendered = rendered; }

void send_main_event_kind(int32_t kind, uint32_t code, int32_t x, int32_t y) {
  main_event e{};
  e.kind = kind;
  e.code = code;
  e.x = x;
  e.y = y;
  send_main_event(e);
}

void set_main_event_procedure(main_event_callback procedure) { client_procedure = procedure; }

void send_main_event(main_event& event) {
  current_scope none(nullptr);
  if (client_procedure) client_procedure(&event);
}

void main_window_raw_mouse(int32_t dx, int32_t dy, uint32_t button_flags, int32_t wheel) {
  if (dx != 0 || dy != 0) send_main_event_kind(MAIN_EVENT_RAW_MOTION, 0, dx, dy);
  if (button_flags & 0x0001) send_main_event_kind(MAIN_EVENT_RAW_LEFT);
  if (button_flags & 0x0004) send_main_event_kind(MAIN_EVENT_RAW_RIGHT);
  if (button_flags & 0x0400) send_main_event_kind(MAIN_EVENT_WHEEL, 0, 0, wheel / 120);
  // Raw input reads relative moves: the pointer stays at the centre.
  centre_pointer_in_main_window();
}

void follow_main_window(const wsys_rect& new_main, const wsys_rect& limit, dialog_record& d) {
  const wsys_rect& old = main_window_rect();
  const wsys_frame off = dialog_frame_offset();
  auto client = [&](const wsys_rect& r) {
    return wsys_rect{r.left + off.border_x, r.top + off.border_y + off.caption,
                     r.right - off.border_x, r.bottom - off.border_y};
  };
  const wsys_rect oc = client(old), nc = client(new_main);
  const bool sizing = d.resize_border > 0;
  // One axis: the dialog's edges a (top or left) and b, the client's edges
  // ca, cb before and na, nb after, the limit la, lb.
  auto follow = [&](int32_t& a, int32_t& b, int32_t ca, int32_t cb, int32_t na, int32_t nb,
                    int32_t la, int32_t lb) {
    const int32_t near_a = std::min(std::abs(ca - a), std::abs(ca - b));
    const int32_t near_b = std::min(std::abs(cb - b), std::abs(cb - a));
    const int32_t shift = near_b <= near_a ? nb - cb : na - ca;
    int32_t shift_a = shift, shift_b = shift;
    const bool stretch_a = sizing && std::abs(a - ca) <= 2, stretch_b = sizing && std::abs(b - cb) <= 2;
    if (stretch_a) shift_a = na - ca;
    if (stretch_b) shift_b = nb - cb;
    auto limit_up = [&](int32_t s) { return s < 0 ? std::max(s, std::min(0, la - a)) : s; };
    auto limit_down = [&](int32_t s) { return s > 0 ? std::min(s, std::max(0, lb - b)) : s; };
    if (!stretch_a && !stretch_b) {
      shift_a = shift_b = limit_down(limit_up(shift));
    } else {
      shift_a = limit_up(shift_a);
      shift_b = limit_down(shift_b);
    }
    a += shift_a;
    b += shift_b;
  };
  wsys_rect r = d.rect;
  follow(r.top, r.bottom, oc.top, oc.bottom, nc.top, nc.bottom, limit.top, limit.bottom);
  follow(r.left, r.right, oc.left, oc.right, nc.left, nc.right, limit.left, limit.right);
  if (r.left == d.rect.left && r.top == d.rect.top && r.right == d.rect.right &&
      r.bottom == d.rect.bottom)
    return;
  const bool resized = width_of(r) != width_of(d.rect) || height_of(r) != height_of(d.rect);
  d.rect = r;
  ws().set_window_rect(d.window, r);
  if (resized) repaint_dialog(d);
}

void move_dialogs_with_main_window(const wsys_rect& new_main) {
  wsys_rect& main = main_window_rect();
  if (main.left == new_main.left && main.top == new_main.top && main.right == new_main.right &&
      main.bottom == new_main.bottom)
    return;
  const wsys_rect limit = get_monitor_work_area(new_main);
  toolkit().moving_dialogs = true;
  // a: the new main rectangle, b: the limit.
  for_each_dialog_window(
      [](dialog_record& d, intptr_t a, intptr_t b) {
        follow_main_window(*reinterpret_cast<const wsys_rect*>(a),
                           *reinterpret_cast<const wsys_rect*>(b), d);
      },
      reinterpret_cast<intptr_t>(&new_main), reinterpret_cast<intptr_t>(&limit));
  toolkit().moving_dialogs = false;
  main = new_main;
}

wsys_rect get_monitor_work_area(const wsys_rect& near) {
  wsys_rect area = near;
  if (ws().get_work_area && ws().get_work_area(near, area) != 0) area = near;
  return area;
}

void set_main_background_picture(std::vector<uint32_t> pixels, int32_t width, int32_t height) {
  const bool fits = width > 0 && height > 0 &&
                    pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height);
  background.pixels = fits ? std::move(pixels) : std::vector<uint32_t>{};
  background.width = fits ? width : 0;
  background.height = fits ? height : 0;
  if (wsys_window main = ws().main_window()) {
    const wsys_rect& r = main_window_rect();
    ws().invalidate(main, {0, 0, width_of(r), height_of(r)});
  }
}

wsys_rect background_source_rect(int32_t bw, int32_t bh, int32_t cw, int32_t ch) {
  if (cw <= 0 || ch <= 0 || bw <= 0 || bh <= 0) return {0, 0, bw, bh};
  int64_t ew = bw - static_cast<int64_t>(bh) * cw / ch;
  int64_t eh = bh - static_cast<int64_t>(bw) * ch / cw;
  ew = std::clamp<int64_t>(ew, 0, bw - 1);
  eh = std::clamp<int64_t>(eh, 0, bh - 1);
  return {static_cast<int32_t>(ew / 2), static_cast<int32_t>(eh / 2),
          static_cast<int32_t>(bw - ew), static_cast<int32_t>(bh - eh)};
}

int64_t main_window_proc(wsys_window window, wsys_message& m) {
  current_scope none(nullptr);
  toolkit_state& t = toolkit();
  wsys_rect& main = main_window_rect();
  switch (m.kind) {
    case WSYS_KEY_DOWN:
    case WSYS_KEY_UP:
    case WSYS_CHAR:
    case WSYS_SYSKEY_DOWN:
    case WSYS_SYSKEY_UP: {
      const uint32_t c = make_key_code(m);
      for (int32_t i = 0; i < std::max(1, m.repeat & 0x7FFF); i++) {
        main_event e{};
        e.kind = MAIN_EVENT_KEY;
        e.code = c;
        e.scan_code = m.scan & 0xFF;
        send_main_event(e);
      }
      if (m.kind == WSYS_SYSKEY_DOWN && (m.key & 0xFF) == 0x73) send_main_event_kind(MAIN_EVENT_CLOSE);
      return 0;
    }
    case WSYS_ACTIVATE:
      if (!dialog_of_window(m.other)) send_main_event_kind(MAIN_EVENT_ACTIVATION, m.active ? 1 : 0);
      if (!m.active && !dialog_of_window(m.other)) clear_alt_modifier();
      if (!m.active) send_main_event_kind(MAIN_EVENT_KEY, 0);
      return 0;
    case WSYS_SET_FOCUS:
      for_each_dialog_window(
          [](dialog_record& d, intptr_t, intptr_t) { refresh_dialog_alpha(d, d.unfocused_alpha); },
          0, 0);
      return 0;
    case WSYS_MOUSE_MOVE: {
      const bool left = (m.held & WSYS_HELD_LEFT) != 0;
      notify_middle_button((m.held & WSYS_HELD_MIDDLE) != 0);
      note_main_client_area();
      t.main_mouse_tracked = true;
      if (!left) {
        t.drag_active = false;
        update_cursor(window);
      }
      if (static_cast<int16_t>(m.x) == t.main_mouse_x && static_cast<int16_t>(m.y) == t.main_mouse_y)
        return 0;
      t.main_mouse_x = static_cast<int16_t>(m.x);
      t.main_mouse_y = static_cast<int16_t>(m.y);
      send_main_event_kind(left ? MAIN_EVENT_MOUSE_DRAG : MAIN_EVENT_MOUSE_MOVE, 0, m.x, m.y);
      return 0;
    }
    case WSYS_LBUTTON_DOWN:
    case WSYS_LBUTTON_DOUBLE:
      send_main_event_kind(MAIN_EVENT_LEFT_PRESS, m.kind == WSYS_LBUTTON_DOUBLE ? 2 : 1, m.x, m.y);
      ws().set_capture(window);
      return 0;
    case WSYS_LBUTTON_UP:
      t.drag_active = false;
      update_cursor(window);
      send_main_event_kind(MAIN_EVENT_LEFT_RELEASE, 0, m.x, m.y);
      ws().set_capture(0);
      return 0;
    case WSYS_MBUTTON_DOWN:
    case WSYS_MBUTTON_UP:
      notify_middle_button(m.kind == WSYS_MBUTTON_DOWN);
      update_mouse_cursor(window);
      return 0;
    case WSYS_RBUTTON_UP:
      send_main_event_kind(MAIN_EVENT_RIGHT_RELEASE, 0, m.x, m.y);
      return 0;
    case WSYS_MOUSE_WHEEL:
      send_main_event_kind(MAIN_EVENT_WHEEL, 0, 0, m.wheel / 120);
      return 0;
    case WSYS_MOUSE_LEAVE:
      t.main_mouse_tracked = false;
      send_main_event_kind(MAIN_EVENT_MOUSE_LEFT);
      return 0;
    case WSYS_CLOSE:
    case WSYS_CLOSE_REQUEST:
      send_main_event_kind(MAIN_EVENT_CLOSE);
      return 0;
    case WSYS_MAXIMIZE:
      t.main_maximizing = true;
      return 0;
    case WSYS_HIT_TEST:
      t.cursor = WSYS_CURSOR_ARROW;
      set_drop_accepted(false);
      if (t.drag_active && t.drag_moved) send_main_event_kind(MAIN_EVENT_DRAG_OVER, 0, m.x, m.y);
      return WSYS_HIT_CLIENT;
    case WSYS_NC_LBUTTON_UP:
      t.drag_active = false;
      update_cursor(window);
      return 0;
    case WSYS_PAINT: {
      const int32_t w = width_of(main), h = height_of(main);
      if (w <= 0 || h <= 0 || main_rendered) return 0;
      main_picture.assign(static_cast<size_t>(w) * h, 0xFF000000u);
      if (!background.pixels.empty()) {
        const wsys_rect s = background_source_rect(background.width, background.height, w, h);
        for (int32_t y = 0; y < h; y++) {
          const int32_t sy = s.top + static_cast<int32_t>(static_cast<int64_t>(y) * s.bottom / h);
          for (int32_t x = 0; x < w; x++) {
            const int32_t sx = s.left + static_cast<int32_t>(static_cast<int64_t>(x) * s.right / w);
            main_picture[static_cast<size_t>(y) * w + x] =
                background.pixels[static_cast<size_t>(sy) * background.width + sx] | 0xFF000000u;
          }
        }
      }
      ws().present(window, main_picture.data(), w, h, m.rect);
      return 0;
    }
    case WSYS_POSITION_CHANGING: {
      if ((m.flags & WSYS_NO_MOVE) && (m.flags & WSYS_NO_SIZE)) return 0;
      if (m.rect.left == -32000) {
        t.main_minimized = true;
        send_main_event_kind(MAIN_EVENT_MINIMIZED);
        return 0;
      }
      wsys_rect requested = main;
      if (!(m.flags & WSYS_NO_MOVE)) {
        requested.left = m.rect.left;
        requested.top = m.rect.top;
      }
      const wsys_rect asked = limit_window_size(m.rect);
      const int32_t w = (m.flags & WSYS_NO_SIZE) ? width_of(main) : width_of(asked);
      const int32_t h = (m.flags & WSYS_NO_SIZE) ? height_of(main) : height_of(asked);
      requested.right = requested.left + w;
      requested.bottom = requested.top + h;
      if (t.main_maximizing) {
        const wsys_rect work = get_monitor_work_area(requested);
        const wsys_frame off = dialog_frame_offset();
        requested = {work.left - off.border_x, work.top - off.border_y, work.right + off.border_x,
                     work.bottom + off.border_y};
        t.main_maximizing = false;
      }
      const bool restored = t.main_minimized;
      t.main_minimized = false;
      // The client's placement code may change the request while it hears of it.
      pending_main_request = &requested;
      if (restored || requested.left != main.left || requested.top != main.top)
        send_main_event_kind(MAIN_EVENT_MOVED, 0, requested.left, requested.top);
      if (restored || width_of(requested) != width_of(main) ||
          height_of(requested) != height_of(main)) {
        main_event e{};
        e.kind = MAIN_EVENT_RESIZED;
        e.width = width_of(requested);
        e.height = height_of(requested);
        send_main_event(e);
      }
      pending_main_request = nullptr;
      move_dialogs_with_main_window(requested);
      note_main_client_area();
      m.rect = requested;
      m.flags = 0;
      if (!background.pixels.empty()) ws().invalidate(window, {0, 0, w, h});
      return 0;
    }
    default:
      return 0;
  }
}
