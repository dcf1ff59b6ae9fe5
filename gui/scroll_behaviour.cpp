// Scroll controls: arrow boxes, track pages, the thumb drag, keys and the
// wheel, each change repainted and sent as kind 22.
#include "gui/scroll_behaviour.h"

#include <algorithm>

#include "gui/control_checks.h"
#include "gui/control_painters.h"
#include "gui/window_procedures.h"

namespace {

constexpr int32_t SCROLL_EVENT = 22;

// The largest stored position; 1 when the page is larger than the range.
int32_t last_position(const scroll_state& s) {
  return static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(s.total) - s.page + 1, 1));
}

void move_to(control_record& bar, int64_t wanted) {
  const int32_t position = static_cast<int32_t>(std::clamp<int64_t>(wanted, 1, last_position(bar.scroll)));
  if (position == bar.scroll.position) return;
  bar.scroll.position = position;
  repaint_control(bar);
  dialog_event e{};
  e.payload[3] = position - 1;
  e.payload[4] = position - 1;
  notify_dialog(SCROLL_EVENT, e, bar);
}

int32_t bar_length(const control_record& bar) {
  return bar.scroll.vertical ? bar.y_size : bar.x_size;
}

void scroll_behaviour_mouse(dialog_record&, control_record& c, control_mouse_action action,
                            int32_t x, int32_t y, bool) {
  const int32_t p = c.scroll.vertical ? y - c.y : x - c.x;
  switch (action) {
    case CONTROL_MOUSE_DOWN:
      scroll_mouse_down(c, p);
      break;
    case CONTROL_MOUSE_DRAG:
      scroll_thumb_drag(c, p);
      break;
    case CONTROL_MOUSE_UP:
      scroll_mouse_up(c);
      break;
    case CONTROL_MOUSE_WHEEL: {
      // x: the notches, positive away from the user (towards the start).
      const int64_t amount = static_cast<int64_t>(x) * c.scroll.step;
      if (x >= 1) scroll_decrease(c, amount);
      else scroll_increase(c, -amount);
      break;
    }
    default:
      break;
  }
}

bool scroll_behaviour_key(dialog_record&, control_record& c, uint32_t code) {
  return scroll_key(c, code);
}

}  // namespace

void scroll_decrease(control_record& bar, int64_t amount) {
  move_to(bar, std::max<int64_t>(bar.scroll.position - amount, 1));
}

void scroll_increase(control_record& bar, int64_t amount) {
  move_to(bar, bar.scroll.position + amount);
}

void scroll_to_first(control_record& bar) { move_to(bar, 1); }

void scroll_to_last(control_record& bar) { move_to(bar, last_position(bar.scroll)); }

void scroll_mouse_down(control_record& bar, int32_t p) {
  scroll_state& s = bar.scroll;
  const int32_t length = bar_length(bar), a = s.arrow_box;
  if (p < a) {
    scroll_decrease(bar, s.step);
    return;
  }
  if (p >= length - a) {
    scroll_increase(bar, s.step);
    return;
  }
  int32_t thumb = 0, offset = 0;
  scroll_thumb_geometry(length, a, s.position, s.total, s.page, thumb, offset);
  const int32_t t0 = a + offset;
  if (p < t0) {
    scroll_decrease(bar, s.page);
  } else if (p >= t0 + thumb) {
    scroll_increase(bar, s.page);
  } else {
    s.thumb_grab = p;
    s.thumb_start = s.position;
  }
}

void scroll_thumb_drag(control_record& bar, int32_t p) {
  scroll_state& s = bar.scroll;
  if (s.thumb_grab == 0) return;
  const int32_t length = bar_length(bar), a = s.arrow_box;
  p = std::clamp(p, a, std::max(a, length - a));
  int32_t thumb = 0, offset = 0;
  scroll_thumb_geometry(length, a, s.position, s.total, s.page, thumb, offset);
  const int64_t free = std::max<int64_t>(static_cast<int64_t>(length) - 2 * a - thumb, 1);
  const int64_t range = static_cast<int64_t>(s.total) - s.page;
  move_to(bar, s.thumb_start + range * (p - s.thumb_grab) / free);
}

void scroll_mouse_up(control_record& bar) { bar.scroll.thumb_grab = 0; }

bool scroll_key(control_record& bar, uint32_t code) {
  const scroll_state& s = bar.scroll;
  switch (code) {
    case 0x80026:
      scroll_decrease(bar, s.step);
      return true;
    case 0x80028:
      scroll_increase(bar, s.step);
      return true;
    case 0x80021:
      scroll_decrease(bar, s.page);
      return true;
    case 0x80022:
      scroll_increase(bar, s.page);
      return true;
    case 0x80024:
    case 0xA0021:
    case 0xA0024:
      scroll_to_first(bar);
      return true;
    case 0x80023:
    case 0xA0022:
    case 0xA0023:
      scroll_to_last(bar);
      return true;
    default:
      return false;
  }
}

void install_scroll_behaviour() {
  control_behaviour scroll;
  scroll.mouse = scroll_behaviour_mouse;
  scroll.key = scroll_behaviour_key;
  set_control_behaviour(CONTROL_SCROLL, scroll);
}
