// The client's keyboard and mouse: walk keys, vehicle axes, control keys,
// raw input, the cursor, the camera drag, the mouse queue and the
// per-frame mouse step.
#include "gui/client_input.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "gui/toolkit_state.h"
#include "gui/ui_scale.h"
#include "net/job_types.h"

namespace {

client_input_hooks hooks;

// The input lock: walk keys and vehicle axes.
checked_mutex input_lock;
move_key_state walk KEROVA_GUARDED_BY(input_lock);
key_axes axes KEROVA_GUARDED_BY(input_lock);
uint8_t axis_index[6] KEROVA_GUARDED_BY(input_lock) = {};
int32_t axis_sign[6] KEROVA_GUARDED_BY(input_lock) = {};

std::atomic<uint32_t> activity_bits{0};
std::atomic<bool> combat{false};
std::atomic<uint32_t> key_event_modifiers{0};
std::atomic<float> shooting_range{1024.0f};
std::atomic<bool> stop_menu{false};
std::atomic<int32_t> mouse_turn{0};
std::atomic<int32_t> wheel_steps{0};
std::atomic<bool> heading_realign{false};
std::atomic<int32_t> mouse_speed{DEFAULT_MOUSE_SPEED};

// Cursor state (main thread).
bool raw_on = false;
int32_t cursor_mode = 0;
bool drop_accepted = false;
bool cursor_chosen = false;
uint32_t chosen_cursor = WSYS_CURSOR_ARROW;
uint32_t cursor_loads = 0;
int32_t middle_sent = 0;

checked_mutex drag_lock;
camera_drag drag KEROVA_GUARDED_BY(drag_lock);
// The main window's client area as the main thread last saw it, for the
// drag's start on the render thread (under the drag lock).
struct client_area {
  bool known = false;
  wsys_rect screen{};
  int32_t width = 0, height = 0;
} area_seen KEROVA_GUARDED_BY(drag_lock);

// The mouse queue.
checked_mutex queue_lock;
mouse_record queue[MOUSE_QUEUE_SIZE] KEROVA_GUARDED_BY(queue_lock);
uint32_t queue_head KEROVA_GUARDED_BY(queue_lock) = 0;
uint32_t queue_count KEROVA_GUARDED_BY(queue_lock) = 0;
mouse_record queue_last KEROVA_GUARDED_BY(queue_lock);  // the last position and the held buttons

// The frame step's own memory (render thread).
bool frame_left = false, frame_middle = false;
checked_mutex context_lock;
picking_ray context_ray KEROVA_GUARDED_BY(context_lock){};

enum { TAP_UP, TAP_DOWN, TAP_LEFT, TAP_RIGHT, TAP_PAGE_DOWN };

constexpr uint8_t direction_table[9] = {5, 6, 7, 4, 0, 8, 3, 2, 1};

uint32_t now_ms() { return hooks.frame_clock ? hooks.frame_clock() : 0; }
uint32_t tick_ms() { return hooks.tick_count ? hooks.tick_count() : now_ms(); }
bool sits() { return hooks.avatar_sits && hooks.avatar_sits(); }

void send(uint8_t channel, std::span<const uint8_t> job) {
  if (hooks.send_job) hooks.send_job(channel, job);
}
void post(uint16_t code) {
  if (hooks.post_main_code) hooks.post_main_code(code);
}

void clear_walk(move_key_state& w) {
  w.strafe = w.forward = w.turn = w.vertical = 0;
  w.direction = 0;
  w.run = w.action = w.descend_tap = 0;
}

// A press within 250 ms of the key's last release.
bool double_tap(move_key_state& w, int key, uint32_t tick) {
  return w.release_known[key] && tick - w.release_tick[key] < 250;
}
void remember_release(move_key_state& w, int key, uint32_t tick) {
  w.release_tick[key] = tick;
  w.release_known[key] = true;
}

bool is_control_character(uint32_t code) {
  if (code & KEY_IS_KEY) return false;
  const uint8_t c = uint8_t(code & 0xFF);
  return (c >= '0' && c <= '9') || std::strchr("+-*/, ", c) != nullptr;
}

// Under the input lock: the key state for the object, sent when it changed.
void send_control_keys(move_key_state& w, uint32_t code) KEROVA_REQUIRES(input_lock) {
  uint8_t target[8];
  if (!sits() || !hooks.control_keys_target || !hooks.control_keys_target(target)) return;
  const int32_t forward = w.forward != 0 && w.run ? w.forward * 2 : w.forward;
  const uint8_t character = code != 0 && is_control_character(code) ? uint8_t(code & 0xFF) : 0;
  uint8_t job[CONTROL_KEYS_JOB_SIZE];
  build_control_keys_job(target, w.turn, forward, w.vertical, character, job);
  if (std::memcmp(job + 12, w.last_sent, 16) == 0) return;
  std::memcpy(w.last_sent, job + 12, 16);
  send(2, job);
}

void compute_mapped(key_axes& a) KEROVA_REQUIRES(input_lock) {
  for (int i = 0; i < 6; i++) {
    const uint8_t index = axis_index[i];
    const float v = index >= 1 && index <= 6 ? a.raw[index - 1] : 0.0f;
    a.mapped[i] = float(axis_sign[i]) * v;
  }
}

void clear_axes(key_axes& a) {
  std::memset(a.raw, 0, sizeof a.raw);
  std::memset(a.mapped, 0, sizeof a.mapped);
}

// One pair of raw axes: plain and modified.
void set_axis_pair(key_axes& a, int plain, bool modified, float value) {
  a.raw[plain + 3] = modified ? value : 0.0f;
  a.raw[plain] = modified ? 0.0f : value;
}

void apply_cursor() {
  if (wsys_window main = wsys_current().main_window()) update_mouse_cursor(main);
}

wsys_rect main_client_screen_rect() {
  const wsys_rect& r = main_window_rect();
  const wsys_frame off = dialog_frame_offset();
  return {r.left + off.border_x, r.top + off.border_y + off.caption, r.right - off.border_x,
          r.bottom - off.border_y};
}

void raw_mouse_handler(const wsys_raw_mouse& raw) {
  main_window_raw_mouse(raw.dx, raw.dy, raw.button_flags, raw.wheel);
}

// Under the drag lock.
void start_drag_locked(bool middle) KEROVA_REQUIRES(drag_lock) {
  drag.start_yaw = hooks.camera_yaw ? hooks.camera_yaw() : 0.0f;
  drag.start_pitch = hooks.camera_pitch ? hooks.camera_pitch() : 0.0f;
  drag.start_distance = hooks.camera_distance ? hooks.camera_distance() : 0.0f;
  drag.last_dx = drag.last_dy = 0;
  if (!area_seen.known) {
    area_seen.screen = main_client_screen_rect();
    get_main_client_size(area_seen.width, area_seen.height, false);
  }
  const int32_t w = area_seen.width, h = area_seen.height;
  const wsys_rect c = area_seen.screen;
  drag.fixed_x = c.left + w / 2;
  drag.fixed_y = c.top + h / 2;
  drag.origin_x = w / 2;
  drag.origin_y = h / 2;
  post(CODE_CURSOR_HIDDEN);
  if (hooks.warp_pointer) hooks.warp_pointer(drag.fixed_x, drag.fixed_y);
  drag.modifiers = key_event_modifiers.load() & KEY_MODIFIERS;
  drag.middle = middle;
  drag.active = true;
}

void end_drag() {
  checked_lock hold(drag_lock);
  if (!drag.active) return;
  if (hooks.warp_pointer) hooks.warp_pointer(drag.fixed_x, drag.fixed_y);
  post(CODE_CURSOR_NORMAL);
  drag.active = false;
}

bool find_target(const picking_ray& ray, camera_target& t) {
  t = camera_target{};
  return hooks.find_camera_target && hooks.find_camera_target(ray, t) == 0;
}

bool place_rule(uint32_t bit, float& value, float& touch_distance) {
  uint32_t flags = 0;
  value = touch_distance = 0;
  return hooks.place_rules && hooks.place_rules(flags, value, touch_distance) && (flags & bit);
}

void rounded_values(const camera_target& t, int32_t out[3]) {
  for (int i = 0; i < 3; i++) out[i] = t.local_known ? round_picking_value(t.local[i]) : 0;
}

void send_touch(uint32_t id, int8_t part, const uint8_t packed[12], const int32_t values[3]) {
  uint8_t job[TOUCH_JOB_SIZE];
  build_touch_job(id, part, packed, values, job);
  send(2, job);
}

void send_shot(bool hit, uint16_t session) {
  uint8_t job[SHOT_JOB_SIZE];
  build_shot_job(hit, session, job);
  send(6, job);
}

void touch_object(const camera_target& t, const picking_ray& ray) {
  target_point p;
  if (!hooks.target_point || !hooks.target_point(t, ray, p)) p = target_point{};
  float run_value, touch_distance;
  if (place_rule(0x400, run_value, touch_distance) && p.known &&
      p.distance_from_avatar > touch_distance)
    return;
  uint8_t packed[12] = {};
  if (p.known) std::memcpy(packed, p.packed, 12);
  if (p.known && hooks.is_touch_refused && hooks.is_touch_refused(packed)) return;
  int32_t values[3];
  rounded_values(t, values);
  send_touch(p.object_id, t.part, packed, values);
}

void click_avatar(const camera_target& t, const picking_ray& ray) {
  if (hooks.mesh_editor_open && hooks.mesh_editor_open()) return;
  float from_avatar = 0, from_ray = 0;
  bool own = false;
  const bool loaded = hooks.avatar_distances &&
                      hooks.avatar_distances(t.session, ray, from_avatar, from_ray, own);
  float run_value, touch_distance;
  if (place_rule(0x400, run_value, touch_distance) && loaded && from_avatar > touch_distance)
    return;
  if (combat) {
    if (loaded && !own && from_ray <= shooting_range.load()) send_shot(true, t.session);
    return;
  }
  if (t.slot >= 0) {
    const uint8_t packed[12] = {};
    const int32_t values[3] = {};
    send_touch(make_attachment_id(t.session, t.slot), t.part, packed, values);
  } else if (sits() && !stop_menu) {
    uint8_t job[CLICK_AVATAR_JOB_SIZE];
    build_click_avatar_job(t.session, job);
    send(2, job);
  } else {
    if (hooks.note_avatar_menu) hooks.note_avatar_menu(t.session);
    post(CODE_AVATAR_MENU);
  }
}

void touch_own_attachment(const camera_target& t, int32_t x, int32_t y) {
  if (!hooks.picking_ray || !hooks.hit_own_attachment) return;
  picking_ray camera_ray{};
  hooks.picking_ray(x, y, true, camera_ray);
  float local[3] = {};
  if (!hooks.hit_own_attachment(t, camera_ray, local)) return;
  const uint8_t packed[12] = {};
  int32_t values[3];
  for (int i = 0; i < 3; i++) values[i] = round_picking_value(local[i]);
  const uint16_t session = hooks.own_session ? hooks.own_session() : 0;
  send_touch(make_attachment_id(session, t.slot), t.part, packed, values);
}

}  // namespace

void set_client_input_hooks(const client_input_hooks& h) { hooks = h; }

// ---- walk keys

void treat_move_key(uint32_t code) {
  checked_lock hold(input_lock);
  move_key_state& w = walk;
  const uint32_t now = now_ms();
  if (now - w.last_key_time > 250) {
    w.last_key_time = w.activity_start = now;
    activity_bits.fetch_or(ACTIVITY_WALK_KEYS);
  } else {
    w.last_key_time = now;
    if (now - w.activity_start > 300000) {
      // A stream without a pause for five minutes: a stuck key, not a walk.
      clear_walk(w);
      return;
    }
  }
  if (code == 0) {
    clear_walk(w);
    send_control_keys(w, code);
    return;
  }
  const int32_t down = (code & KEY_RELEASED) ? 0 : 1;
  const key_modifiers held = current_key_modifiers();
  const bool side = (code & (KEY_SHIFT | KEY_CTRL)) != 0 || held.shift || held.ctrl || combat;
  bool pressed_standing = down && !sits();
  if (side && w.turn != 0) {
    w.strafe = w.turn;
    w.turn = 0;
  } else if (!side && w.strafe != 0) {
    w.turn = w.strafe;
    w.strafe = 0;
  }
  const uint32_t tick = tick_ms();
  switch (code & 0x8FFFF) {
    case KEY_IS_KEY | 0x0D:
    case KEY_IS_KEY | 0x2D:
    case KEY_IS_KEY | 0x60:
      w.action = uint8_t(down);
      break;
    case KEY_IS_KEY | 0x21:
      w.vertical = down;
      break;
    case KEY_IS_KEY | 0x22:
      if (down) {
        if (double_tap(w, TAP_PAGE_DOWN, tick)) w.descend_tap = 1;
      } else {
        remember_release(w, TAP_PAGE_DOWN, tick);
        w.descend_tap = 0;
      }
      w.vertical = -down;
      break;
    case KEY_IS_KEY | 0x26:
    case KEY_IS_KEY | 0x28: {
      const bool up = (code & 0xFF) == 0x26;
      const int key = up ? TAP_UP : TAP_DOWN;
      if (down) {
        if (double_tap(w, key, tick)) w.run = 1;
      } else {
        remember_release(w, key, tick);
      }
      w.forward = up ? down : -down;
      if (up) w.up_key_used = 1;
      break;
    }
    case KEY_IS_KEY | 0x25:
    case KEY_IS_KEY | 0x27: {
      const bool right = (code & 0xFF) == 0x27;
      const int key = right ? TAP_RIGHT : TAP_LEFT;
      if (side) {
        if (down) {
          if (double_tap(w, key, tick)) w.run = 1;
        } else {
          remember_release(w, key, tick);
        }
        w.strafe = right ? down : -down;
        w.turn = 0;
      } else {
        w.strafe = 0;
        w.turn = right ? down : -down;
      }
      break;
    }
    default:
      pressed_standing = false;
      break;
  }
  if (w.strafe == 0 && w.forward == 0) {
    w.run = 0;
  } else if (combat && hooks.always_run_in_combat && hooks.always_run_in_combat()) {
    w.run = 1;
  }
  if (pressed_standing) {
    w.moved_while_standing = 1;
    heading_realign = true;
  }
  float run_value, touch_distance;
  if (place_rule(0x100, run_value, touch_distance) && run_value <= 3.2f) w.run = 0;
  w.direction = uint8_t(direction_table[(w.forward + 1) + 3 * (w.strafe + w.turn + 1)] + 16 * w.run);
  send_control_keys(w, code);
}

move_key_state move_key_snapshot() {
  checked_lock hold(input_lock);
  return walk;
}

// ---- vehicle keys

void update_key_axes(uint32_t code) {
  checked_lock hold(input_lock);
  key_axes& a = axes;
  const uint32_t now = now_ms();
  if (now - a.last_key_time > 250) {
    a.last_key_time = a.activity_start = now;
    if (hooks.driving && hooks.driving()) activity_bits.fetch_or(ACTIVITY_VEHICLE_KEYS);
  } else {
    a.last_key_time = now;
    if (now - a.activity_start > 300000) {
      clear_axes(a);
      return;
    }
  }
  if (code == 0) {
    clear_axes(a);
  } else {
    const float down = (code & KEY_RELEASED) ? 0.0f : 1.0f;
    const bool modified = (code & (KEY_SHIFT | KEY_CTRL)) != 0;
    switch (code & 0x8FFFF) {
      case KEY_IS_KEY | 0x26: set_axis_pair(a, 1, modified, down); break;
      case KEY_IS_KEY | 0x28: set_axis_pair(a, 1, modified, -down); break;
      case KEY_IS_KEY | 0x25: set_axis_pair(a, 0, modified, -down); break;
      case KEY_IS_KEY | 0x27: set_axis_pair(a, 0, modified, down); break;
      case KEY_IS_KEY | 0x21: set_axis_pair(a, 2, modified, down); break;
      case KEY_IS_KEY | 0x22: set_axis_pair(a, 2, modified, -down); break;
      default: break;
    }
  }
  compute_mapped(a);
  a.last_update = now;
}

void set_move_key_state(const move_key_state& state) {
  checked_lock hold(input_lock);
  walk = state;
}

void add_mouse_turn(int32_t counts) { mouse_turn.fetch_add(counts); }
int32_t take_mouse_turn() { return mouse_turn.exchange(0); }
void add_mouse_wheel_steps(int32_t steps) { wheel_steps.fetch_add(steps); }
int32_t take_mouse_wheel_steps() { return wheel_steps.exchange(0); }
void raise_heading_realign() { heading_realign = true; }
bool take_heading_realign() { return heading_realign.exchange(false); }
void set_mouse_speed_setting(int32_t speed) { mouse_speed = speed; }
int32_t mouse_speed_setting() { return mouse_speed; }

key_axes key_axes_snapshot() {
  checked_lock hold(input_lock);
  return axes;
}

void set_vehicle_key_map(const uint8_t index[6], const int32_t sign[6]) {
  checked_lock hold(input_lock);
  for (int i = 0; i < 6; i++) {
    axis_index[i] = index[i] <= 6 ? index[i] : 0;
    axis_sign[i] = sign[i];
  }
  compute_mapped(axes);
}

void set_joystick_axes(bool read, int32_t x, int32_t y, int32_t z, uint32_t now) {
  checked_lock hold(input_lock);
  if (!read) {
    clear_axes(axes);
    return;
  }
  axes.raw[0] = float(x) * 0.125f;
  axes.raw[1] = float(y) * 0.125f;
  axes.raw[2] = float(z) * 0.125f;
  axes.raw[3] = axes.raw[4] = axes.raw[5] = 0.0f;
  compute_mapped(axes);
  if (x != 0 || y != 0) axes.last_update = now;
}

bool joystick_driving_enabled() { return hooks.drive_using_joystick && hooks.drive_using_joystick(); }

uint32_t take_client_activity_bits() { return activity_bits.exchange(0); }

void note_client_activity(uint32_t bits) { activity_bits.fetch_or(bits); }

void set_combat_mode(bool on) {
  combat = on;
  if (!on) (void)set_raw_mouse_input(false);
}
bool combat_mode() { return combat; }

void note_key_event_modifiers(uint32_t code) { key_event_modifiers = code & KEY_MODIFIERS; }
uint32_t last_key_event_modifiers() { return key_event_modifiers; }

void set_arm_range(float range) { shooting_range = range; }
float arm_range() { return shooting_range; }
void set_stop_menu_shown(bool shown) { stop_menu = shown; }

// ---- raw input and the cursor

int set_raw_mouse_input(bool on) {
  if (on == raw_on) return 0;
  if (!hooks.set_raw_mouse || !hooks.set_raw_mouse(on ? raw_mouse_handler : nullptr)) return -1;
  raw_on = on;
  apply_cursor();
  return 0;
}

bool raw_mouse_input() { return raw_on; }

void centre_pointer_in_main_window() {
  if (!hooks.warp_pointer) return;
  const wsys_rect c = main_client_screen_rect();
  hooks.warp_pointer(c.left + width_of(c) / 2, c.top + height_of(c) / 2);
}

void set_cursor_mode(int32_t mode) {
  cursor_mode = mode;
  apply_cursor();
}

int32_t mouse_cursor_mode() { return cursor_mode; }

void update_mouse_cursor(wsys_window window) {
  const toolkit_state& t = toolkit();
  uint32_t shape;
  if (raw_on) {
    shape = WSYS_CURSOR_NONE;
  } else if (cursor_mode != 0) {
    shape = cursor_mode == 1 ? WSYS_CURSOR_WAIT : WSYS_CURSOR_NONE;
  } else if (t.drag_active && t.drag_moved) {
    shape = drop_accepted ? WSYS_CURSOR_HAND : WSYS_CURSOR_NO;
  } else {
    shape = t.cursor;
  }
  if (!cursor_chosen || shape != chosen_cursor) {
    cursor_chosen = true;
    chosen_cursor = shape;
    cursor_loads++;
  }
  if (window) wsys_current().set_cursor(window, shape);
}

uint32_t mouse_cursor_loads() { return cursor_loads; }
uint32_t current_mouse_cursor() { return chosen_cursor; }
void set_drop_accepted(bool accepted) { drop_accepted = accepted; }

// ---- the camera drag

void note_main_client_area() {
  client_area a;
  a.known = true;
  a.screen = main_client_screen_rect();
  get_main_client_size(a.width, a.height, false);
  checked_lock hold(drag_lock);
  area_seen = a;
}

camera_drag camera_drag_snapshot() {
  checked_lock hold(drag_lock);
  return drag;
}

void start_camera_drag(bool middle) {
  checked_lock hold(drag_lock);
  start_drag_locked(middle);
}

void recentre_mouse_cursor(int32_t x, int32_t y) {
  checked_lock hold(drag_lock);
  if (!drag.active) return;
  const int32_t dx = x - drag.origin_x;
  if (drag.modifiers & KEY_SHIFT) {
    const int32_t dy = y - drag.origin_y;
    drag.pan_x += -(dx - drag.last_dx);
    drag.pan_y += dy - drag.last_dy;
    drag.pan_pending = true;
    drag.last_dx = dx;
    drag.last_dy = y - drag.origin_y;
  } else {
    constexpr float half_degree = std::numbers::pi_v<float> / 360.0f;
    if (hooks.set_camera_yaw) hooks.set_camera_yaw(drag.start_yaw + float(dx) * half_degree);
    if (drag.modifiers & KEY_CTRL) {
      if (hooks.set_camera_pitch)
        hooks.set_camera_pitch(drag.start_pitch + float(y - drag.origin_y) * half_degree);
    } else {
      int32_t w = 0, h = 0;
      get_main_client_size(w, h, false);
      if (h > 0) {
        // The origin is held where the distance reaches 0 and 23000 mm.
        const float per_mm = float(h) / 23000.0f;
        const int32_t lower = y + int32_t(std::trunc(per_mm * (drag.start_distance - 23000.0f)));
        const int32_t upper = y + int32_t(std::trunc(per_mm * drag.start_distance));
        if (drag.origin_y < lower) drag.origin_y = lower;
        if (drag.origin_y > upper) drag.origin_y = upper;
        if (hooks.set_camera_distance)
          hooks.set_camera_distance(drag.start_distance +
                                    float(y - drag.origin_y) * 23000.0f / float(h));
      }
    }
  }
  int32_t px = 0, py = 0;
  if (!hooks.query_pointer || !hooks.query_pointer(px, py)) {
    const wsys_rect c = main_client_screen_rect();
    px = c.left + x;
    py = c.top + y;
  }
  drag.origin_x -= px - drag.fixed_x;
  drag.origin_y -= py - drag.fixed_y;
  if (hooks.warp_pointer) hooks.warp_pointer(drag.fixed_x, drag.fixed_y);
}

bool take_camera_pan(int32_t& x, int32_t& y) {
  checked_lock hold(drag_lock);
  if (!drag.pan_pending) return false;
  x = drag.pan_x;
  y = drag.pan_y;
  drag.pan_x = drag.pan_y = 0;
  drag.pan_pending = false;
  return true;
}

// ---- the main window

void get_main_client_size(int32_t& x_size, int32_t& y_size, bool logical) {
  const wsys_frame off = dialog_frame_offset();
  if (const wsys_rect* pending = pending_main_window_request()) {
    x_size = width_of(*pending) - 2 * off.border_x;
    y_size = height_of(*pending) - 2 * off.border_y - off.caption;
  } else {
    const wsys_rect c = main_client_screen_rect();
    x_size = width_of(c);
    y_size = height_of(c);
  }
  x_size = std::max(0, x_size);
  y_size = std::max(0, y_size);
  if (logical) {
    x_size = unscale_length(x_size);
    y_size = unscale_length(y_size);
  }
}

void notify_middle_button(bool down) {
  const int32_t state = down ? 1 : 0;
  if (state == middle_sent) return;
  middle_sent = state;
  send_main_event_kind(MAIN_EVENT_MIDDLE_BUTTON, uint32_t(state));
}

char drive_letter_from_mask(uint32_t mask) {
  for (int i = 0; i < 26; i++)
    if (mask & (1u << i)) return char('A' + i);
  return char('A' + 26);
}

// ---- the mouse queue

bool queue_mouse_record(const mouse_record& r) {
  checked_lock hold(queue_lock);
  queue_last.x = r.x;
  queue_last.y = r.y;
  queue_last.buttons[0] = r.buttons[0];
  queue_last.buttons[1] = r.buttons[1];
  if (queue_count == MOUSE_QUEUE_SIZE) {
    trace_printf("warning: mouse queue full, a mouse record dropped\n");
    return false;
  }
  queue[(queue_head + queue_count) % MOUSE_QUEUE_SIZE] = r;
  queue_count++;
  return true;
}

mouse_record take_mouse_record() {
  checked_lock hold(queue_lock);
  if (queue_count == 0) return queue_last;
  mouse_record r = queue[queue_head];
  queue_head = (queue_head + 1) % MOUSE_QUEUE_SIZE;
  queue_count--;
  return r;
}

void note_mouse_position(int32_t x, int32_t y) {
  checked_lock hold(queue_lock);
  queue_last.x = x;
  queue_last.y = y;
}

// ---- the frame step

void treat_mouse_frame(int32_t x, int32_t y, const uint8_t buttons[5]) {
  const bool left = buttons[0] != 0, middle = buttons[1] != 0;
  const bool was_left = frame_left, was_middle = frame_middle;
  frame_left = left;
  frame_middle = middle;
  picking_ray ray{};
  if (hooks.picking_ray) hooks.picking_ray(x, y, false, ray);
  const bool may_act = hooks.may_act_on_world && hooks.may_act_on_world();
  bool drag_active = camera_drag_snapshot().active;
  if ((left || middle) && may_act) {
    camera_target t;
    const bool found = find_target(ray, t);
    const bool alt = (key_event_modifiers.load() & KEY_ALT) != 0;
    const bool editing = hooks.object_editor_open && hooks.object_editor_open();
    if (alt || editing || middle || was_left || was_middle) {
      if ((alt || middle) && !was_left && !was_middle) {
        if (hooks.start_mouse_look) {
          drag_active = hooks.start_mouse_look(middle);
        } else {
          start_camera_drag(middle);
          drag_active = true;
        }
      }
    } else if (found && t.kind == TARGET_OBJECT) {
      touch_object(t, ray);
    } else if (found && t.kind == TARGET_AVATAR) {
      click_avatar(t, ray);
    } else if (found && t.kind == TARGET_OWN_ATTACHMENT) {
      touch_own_attachment(t, x, y);
    } else if (combat) {
      send_shot(false, 0);
    }
  }
  if (!left && !middle && drag_active) {
    end_drag();
  } else if (drag_active) {
    const camera_drag d = camera_drag_snapshot();
    if (d.modifiers != (key_event_modifiers.load() & KEY_MODIFIERS) || d.middle != middle)
      start_camera_drag(middle);
  }
  if (buttons[3]) {
    camera_target t;
    target_point p;
    if (find_target(ray, t) && hooks.target_point && hooks.target_point(t, ray, p) && p.known)
      post(uint16_t(CODE_DROP + t.kind));
  }
  if (buttons[4]) {
    camera_target t;
    target_point p;
    if (find_target(ray, t) && t.kind == TARGET_OBJECT && hooks.target_point &&
        hooks.target_point(t, ray, p) && p.known && hooks.resolve_pending_item) {
      int32_t values[3];
      rounded_values(t, values);
      hooks.resolve_pending_item(p.object_id, t.part, p.packed, values, x, y);
    }
  }
  if (buttons[2] && may_act) {
    {
      checked_lock hold(context_lock);
      context_ray = ray;
    }
    camera_target t;
    const bool found = find_target(ray, t);
    post(uint16_t(CODE_CONTEXT_MENU + (found ? t.kind : TARGET_NONE)));
  }
}

picking_ray last_context_ray() {
  checked_lock hold(context_lock);
  return context_ray;
}

// ---- the jobs

void build_control_keys_job(const uint8_t target[8], int32_t turn, int32_t forward,
                            int32_t vertical, uint8_t character, uint8_t out[CONTROL_KEYS_JOB_SIZE]) {
  std::memset(out, 0, CONTROL_KEYS_JOB_SIZE);
  store_u32(out, REQUEST_TYPE_CONTROL_KEYS);
  std::memcpy(out + 4, target, 8);
  store_u32(out + 12, uint32_t(turn));
  store_u32(out + 16, uint32_t(forward));
  store_u32(out + 20, uint32_t(vertical));
  out[24] = character;
}

void build_touch_job(uint32_t id, int8_t part, const uint8_t packed[12], const int32_t values[3],
                     uint8_t out[TOUCH_JOB_SIZE]) {
  store_u32(out, REQUEST_TYPE_EVENT_TOUCH);
  store_u32(out + 4, id);
  out[8] = uint8_t(part);
  std::memcpy(out + 9, packed, 12);
  for (int i = 0; i < 3; i++) store_u32(out + 21 + 4 * i, uint32_t(values[i]));
}

void build_shot_job(bool hit, uint16_t session, uint8_t out[SHOT_JOB_SIZE]) {
  store_u32(out, REQUEST_TYPE_SHOT);
  out[4] = hit ? 1 : 0;
  store_u16(out + 5, hit ? session : 0);
}

void build_click_avatar_job(uint16_t session, uint8_t out[CLICK_AVATAR_JOB_SIZE]) {
  std::memset(out, 0, CLICK_AVATAR_JOB_SIZE);
  store_u32(out, REQUEST_TYPE_EVENT_CLICK_AVATAR);
  store_u16(out + 4, session);
}

uint32_t make_attachment_id(uint16_t session, int16_t slot) {
  return 0x80000000u + uint32_t(session) * 256u + uint32_t(uint16_t(slot) & 0xFF);
}

int32_t round_picking_value(float v) {
  if (std::isnan(v)) return 0;
  constexpr float top = 2147483520.0f;  // the largest float below 2^31
  if (v >= top) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(std::nearbyint(v));
}

void reset_client_input_for_tests() {
  {
    checked_lock hold(input_lock);
    walk = move_key_state{};
    axes = key_axes{};
    std::memset(axis_index, 0, sizeof axis_index);
    std::memset(axis_sign, 0, sizeof axis_sign);
  }
  {
    checked_lock hold(drag_lock);
    drag = camera_drag{};
    area_seen = client_area{};
  }
  {
    checked_lock hold(queue_lock);
    queue_head = queue_count = 0;
    queue_last = mouse_record{};
  }
  activity_bits = 0;
  combat = false;
  key_event_modifiers = 0;
  shooting_range = 1024.0f;
  stop_menu = false;
  mouse_turn = 0;
  wheel_steps = 0;
  heading_realign = false;
  mouse_speed = DEFAULT_MOUSE_SPEED;
  raw_on = false;
  cursor_mode = 0;
  drop_accepted = false;
  cursor_chosen = false;
  chosen_cursor = WSYS_CURSOR_ARROW;
  cursor_loads = 0;
  middle_sent = 0;
  frame_left = frame_middle = false;
  {
    checked_lock hold(context_lock);
    context_ray = picking_ray{};
  }
  hooks = client_input_hooks{};
}
