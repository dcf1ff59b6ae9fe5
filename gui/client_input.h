// The client's keyboard and mouse as the world acts on them: the walk keys
// that move the avatar, the vehicle key axes, the key state sent to an
// object that asked for control keys, raw mouse input for the combat mode,
// the camera drag, the per-frame mouse step (touch, shot, avatar click,
// menus, drops) and the mouse cursor shape.
//
// Threads: the keys, raw input and the cursor run on the main thread; the
// frame step and the joystick on the render thread. One input lock guards
// the walk keys and the vehicle axes (the physics read them from the render
// thread through the snapshots), the camera-drag lock guards the drag, the
// mouse queue has its own lock. Lock order: input lock, then the drag lock;
// the mouse queue's lock is taken alone.
//
// What the client world, the camera and the transport give comes through
// client_input_hooks; a missing hook answers "nothing there".
#pragma once

#include <cstdint>
#include <span>

#include "platform/wsys/wsys.h"
#include "scene/picking_ray.h"

// Key code bits (make_key_code).
inline constexpr uint32_t KEY_SHIFT = 0x10000;
inline constexpr uint32_t KEY_CTRL = 0x20000;
inline constexpr uint32_t KEY_ALT = 0x40000;
inline constexpr uint32_t KEY_IS_KEY = 0x80000;
inline constexpr uint32_t KEY_RELEASED = 0x100000;
inline constexpr uint32_t KEY_MODIFIERS = KEY_SHIFT | KEY_CTRL | KEY_ALT;

// The client input event of the middle button's state (+4: 0 or 1).
inline constexpr int32_t MAIN_EVENT_MIDDLE_BUTTON = 13;

// Posted codes of the main window.
inline constexpr uint16_t CODE_CURSOR_HIDDEN = 202;
inline constexpr uint16_t CODE_CURSOR_NORMAL = 203;
inline constexpr uint16_t CODE_CURSOR_WAIT = 204;
inline constexpr uint16_t CODE_DROP = 31000;         // + target kind
inline constexpr uint16_t CODE_AVATAR_MENU = 31504;
inline constexpr uint16_t CODE_CONTEXT_MENU = 32000;  // + target kind

// Client activity bits.
inline constexpr uint32_t ACTIVITY_WALK_KEYS = 0x200;
inline constexpr uint32_t ACTIVITY_VEHICLE_KEYS = 0x400;
inline constexpr uint32_t ACTIVITY_EDITOR_WORK = 0x02000000;    // the object and mesh editors
inline constexpr uint32_t ACTIVITY_WINDOW_ACTION = 0x80000000;  // a control of a toolkit window

// Walk keys: one instance, main thread (the physics read a snapshot).
struct move_key_state {
  int32_t strafe = 0, forward = 0, turn = 0, vertical = 0;  // -1, 0, +1; strafe or turn
  uint8_t direction = 0;  // compass code, + 16 when running
  uint8_t run = 0, action = 0, descend_tap = 0;
  // Tick of the last release of Up, Down, Left, Right and Page Down (known: one was seen).
  uint32_t release_tick[5] = {};
  bool release_known[5] = {};
  uint32_t last_key_time = 0, activity_start = 0;  // frame clock
  uint8_t moved_while_standing = 0;
  uint8_t up_key_used = 0;
  uint8_t last_sent[16] = {};  // turn, forward, vertical, character of the last control keys
};

// Vehicle keys: six raw axes (left/right, up/down, page up/down, then the
// same with Shift or Ctrl held) and six mapped values.
inline constexpr int KEY_AXIS_RAW = 6;
struct key_axes {
  float raw[KEY_AXIS_RAW] = {};
  float mapped[6] = {};
  uint32_t last_key_time = 0, activity_start = 0, last_update = 0;
};

// What the pointer is over (find_camera_target): kind 1 ground, 3 object,
// 4 avatar, 5 the user's own attachment seen by the camera.
enum : int32_t {
  TARGET_NONE = 0,
  TARGET_GROUND = 1,
  TARGET_OBJECT = 3,
  TARGET_AVATAR = 4,
  TARGET_OWN_ATTACHMENT = 5,
};
struct camera_target {
  int32_t kind = TARGET_NONE;
  int8_t part = 0;
  uint16_t session = 0;  // avatars
  int16_t slot = -1;     // the worn attachment hit, -1 none
  // The three floats that close the picking record (the hit in the part's frame).
  float local[3] = {};
  bool local_known = false;
};

// Where a target's hit lies in the world (get_followed_world_position).
struct target_point {
  uint32_t object_id = 0;
  bool known = false;
  uint8_t packed[12] = {};       // packed_position of the hit
  float distance_from_avatar = 0;  // from the user's avatar, millimetres
};

struct client_input_hooks {
  uint32_t (*frame_clock)() = nullptr;  // the frame clock (ms)
  uint32_t (*tick_count)() = nullptr;   // the system tick at the key event (double taps)
  bool (*avatar_sits)() = nullptr;
  bool (*may_act_on_world)() = nullptr;  // progress at least 2, or moved since the start
  bool (*object_editor_open)() = nullptr;
  bool (*mesh_editor_open)() = nullptr;
  bool (*always_run_in_combat)() = nullptr;  // setting "always run in combat mode"
  bool (*drive_using_joystick)() = nullptr;  // setting "drive using joystick"
  bool (*driving)() = nullptr;               // seated in a vehicle
  // The place's rules: flags (0x100 run limit, 0x400 touch limit), the
  // value that goes with 0x100 and the touch distance; false: none known.
  bool (*place_rules)(uint32_t& flags, float& run_value, float& touch_distance) = nullptr;
  // The object control keys go to (false: not enabled).
  bool (*control_keys_target)(uint8_t target[8]) = nullptr;
  // Jobs to the server on a channel.
  void (*send_job)(uint8_t channel, std::span<const uint8_t> job) = nullptr;
  // A code posted to the main window (any thread).
  void (*post_main_code)(uint16_t code) = nullptr;
  // The picking ray through client pixel (x, y); camera: in camera space.
  void (*picking_ray)(int32_t x, int32_t y, bool camera, ::picking_ray& out) = nullptr;
  int (*find_camera_target)(const ::picking_ray& ray, camera_target& target) = nullptr;  // 0 or -1
  bool (*target_point)(const camera_target& target, const ::picking_ray& ray,
                       target_point& out) = nullptr;
  bool (*is_touch_refused)(const uint8_t packed[12]) = nullptr;
  // An avatar: its distance from the user's avatar and from the ray's
  // origin, and whether it is the user's own; false when not loaded.
  bool (*avatar_distances)(uint16_t session, const ::picking_ray& ray, float& from_avatar,
                           float& from_ray, bool& own) = nullptr;
  uint16_t (*own_session)() = nullptr;
  void (*note_avatar_menu)(uint16_t session) = nullptr;  // the avatar menu's value
  bool (*hit_own_attachment)(const camera_target& target, const ::picking_ray& camera_ray,
                             float local[3]) = nullptr;
  // Mouse-look on the pointer's target: the camera turned towards it and
  // the drag started (start_camera_drag); false, no drag, when the pointer
  // names no point. Null: the drag starts where the camera looks.
  bool (*start_mouse_look)(bool middle) = nullptr;
  void (*resolve_pending_item)(uint32_t object_id, int8_t part, const uint8_t packed[12],
                               const int32_t rounded[3], int32_t x, int32_t y) = nullptr;
  // The camera.
  float (*camera_yaw)() = nullptr;
  float (*camera_pitch)() = nullptr;
  float (*camera_distance)() = nullptr;
  void (*set_camera_yaw)(float radians) = nullptr;
  void (*set_camera_pitch)(float radians) = nullptr;
  void (*set_camera_distance)(float millimetres) = nullptr;  // clamps to 0..23000
  // The pointer on the screen: put and read (null read: where the move said).
  void (*warp_pointer)(int32_t x, int32_t y) = nullptr;
  bool (*query_pointer)(int32_t& x, int32_t& y) = nullptr;
  // Raw mouse motion to the handler (nullptr: off); false when refused.
  bool (*set_raw_mouse)(void (*handler)(const wsys_raw_mouse& raw)) = nullptr;
};
void set_client_input_hooks(const client_input_hooks& hooks);

// The key codes of the world state.
void treat_move_key(uint32_t code);
void update_key_axes(uint32_t code);
move_key_state move_key_snapshot();
key_axes key_axes_snapshot();
// The walk keys as given (tests and the replay of a key state).
void set_move_key_state(const move_key_state& state);
// The mouse-turn counter: raw mouse motion on x, added by the window's
// handling (any thread), taken and reset by the physics in one exchange.
void add_mouse_turn(int32_t counts);
int32_t take_mouse_turn();
// The mouse wheel's steps over the 3D view: added by the main window's
// handling (any thread), taken and reset by the camera in one exchange.
void add_mouse_wheel_steps(int32_t steps);
int32_t take_mouse_wheel_steps();
// The heading-realign flag: raised when a walk key is pressed while not
// seated (treat_move_key), taken and cleared by the physics.
void raise_heading_realign();
bool take_heading_realign();
// The setting "mouse speed (default = 1000)": counts to turn by.
inline constexpr int32_t DEFAULT_MOUSE_SPEED = 1000;
void set_mouse_speed_setting(int32_t speed);
int32_t mouse_speed_setting();
// The vehicle code's map from the six outputs to the raw axes: index 0..6
// (0 a constant 0.0, 1..6 the raw axes), sign a factor. An index above 6 reads 0.
void set_vehicle_key_map(const uint8_t index[6], const int32_t sign[6]);
// The joystick's reading into the raw axes (joystick_vehicle_step).
void set_joystick_axes(bool read, int32_t x, int32_t y, int32_t z, uint32_t now);
// The setting "drive using joystick".
bool joystick_driving_enabled();
// The set of client activity bits since the last take (read and cleared in
// one atomic step: the cnet6 thread takes what the input threads add).
uint32_t take_client_activity_bits();
// Any thread: the bits join the set.
void note_client_activity(uint32_t bits);

// The combat mode (raw input on with it, off when it ends).
void set_combat_mode(bool on);
bool combat_mode();
// The modifier bits of the last key event (the camera drag saves them).
void note_key_event_modifiers(uint32_t code);
uint32_t last_key_event_modifiers();
// Stores of the server's events.
void set_arm_range(float range);  // the shooting range, 1024.0 at start
float arm_range();
void set_stop_menu_shown(bool shown);

// Raw mouse input: 0 (also when already so), -1 when the system refuses.
int set_raw_mouse_input(bool on);
bool raw_mouse_input();
// Puts the pointer at the centre of the main window (raw input reads relative moves).
void centre_pointer_in_main_window();
// 0 normal, 1 wait, any other value hidden.
void set_cursor_mode(int32_t mode);
int32_t mouse_cursor_mode();
// Chooses the cursor, counts a load when the shape changed, sets it on the window.
void update_mouse_cursor(wsys_window window);
uint32_t mouse_cursor_loads();
uint32_t current_mouse_cursor();
// Set while a drag hovers over the 3D view and may be dropped; cleared before each hit test.
void set_drop_accepted(bool accepted);

// The camera drag (one instance, its own lock).
struct camera_drag {
  bool active = false;
  uint32_t modifiers = 0;  // of the last key event at the start
  bool middle = false;
  int32_t origin_x = 0, origin_y = 0;
  int32_t last_dx = 0, last_dy = 0;
  int32_t pan_x = 0, pan_y = 0;
  bool pan_pending = false;
  float start_yaw = 0, start_pitch = 0, start_distance = 0;
  int32_t fixed_x = 0, fixed_y = 0;  // the client area's centre on the screen
};
camera_drag camera_drag_snapshot();
// Main thread: the client area the drag's start on the render thread uses
// (the main window calls it on moves and position changes).
void note_main_client_area();
// The drag's start (the world's update_mouse_look does it with this).
void start_camera_drag(bool middle);
// One drag step for a mouse move to client (x, y).
void recentre_mouse_cursor(int32_t x, int32_t y);
// The pan sums since the last take; false when none is pending.
bool take_camera_pan(int32_t& x, int32_t& y);

// The main window's client size (logical: through unscale_length).
void get_main_client_size(int32_t& x_size, int32_t& y_size, bool logical);
// Sends kind 13 when the middle button's state changed.
void notify_middle_button(bool down);
// 'A' + the lowest set bit of the 26 low bits ('A' + 26 when none).
char drive_letter_from_mask(uint32_t mask);

// The mouse queue: 32 records under one lock. Buttons: 0 left, 1 middle,
// 2 right click, 3 drop, 4 pending-item click.
inline constexpr int MOUSE_QUEUE_SIZE = 32;
struct mouse_record {
  int32_t x = 0, y = 0;
  uint8_t buttons[5] = {};
};
// False (and a warning) when the queue is full: the record is dropped.
bool queue_mouse_record(const mouse_record& record);
// The oldest record; when empty, the last position with the held buttons.
mouse_record take_mouse_record();
void note_mouse_position(int32_t x, int32_t y);

// The per-frame mouse step (render thread).
void treat_mouse_frame(int32_t x, int32_t y, const uint8_t buttons[5]);
// The picking ray kept by the last right click.
::picking_ray last_context_ray();

// The jobs, byte for byte.
inline constexpr size_t CONTROL_KEYS_JOB_SIZE = 28;
inline constexpr size_t TOUCH_JOB_SIZE = 33;
inline constexpr size_t SHOT_JOB_SIZE = 7;
inline constexpr size_t CLICK_AVATAR_JOB_SIZE = 9;
void build_control_keys_job(const uint8_t target[8], int32_t turn, int32_t forward,
                            int32_t vertical, uint8_t character, uint8_t out[CONTROL_KEYS_JOB_SIZE]);
void build_touch_job(uint32_t id, int8_t part, const uint8_t packed[12], const int32_t values[3],
                     uint8_t out[TOUCH_JOB_SIZE]);
void build_shot_job(bool hit, uint16_t session, uint8_t out[SHOT_JOB_SIZE]);
void build_click_avatar_job(uint16_t session, uint8_t out[CLICK_AVATAR_JOB_SIZE]);
// 0x80000000 + session * 256 + slot.
uint32_t make_attachment_id(uint16_t session, int16_t slot);
// Nearest integer, ties to even (out-of-range values are held to the int32 range).
int32_t round_picking_value(float v);

// Back to the start state (tests).
void reset_client_input_for_tests();
