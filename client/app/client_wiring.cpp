// Every hook record of the client, filled in one place (client_wiring.h).
#include "client/app/client_wiring.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <vector>
#include <thread>

#include "client/app/client_settings.h"
#include "client/app/client_states.h"
#include "client/app/client_utilities.h"
#include "client/app/connect_window.h"
#include "client/app/frame_passes.h"
#include "client/app/main_event.h"
#include "client/app/pointer_queue.h"
#include "client/app/user_port.h"
#include "client/app/window_renderer.h"
#include "client/app/world_start.h"
#include "client/cache/cache_store.h"
#include "client/cache/chat_pictures.h"
#include "client/cache/container_replies.h"
#include "client/cache/export_queue.h"
#include "client/channels/channel6.h"
#include "client/channels/client_channels.h"
#include "client/channels/movement_acks.h"
#include "client/channels/script_settings.h"
#include "client/channels/slow_containers.h"
#include "client/session/appearance.h"
#include "client/session/backup_session.h"
#include "client/session/domain_info.h"
#include "client/session/key_pair.h"
#include "client/session/login_follow_ups.h"
#include "client/session/own_position_bytes.h"
#include "client/session/server_connection.h"
#include "client/session/teleport.h"
#include "client/session/webcam_sessions.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/chat_lines.h"
#include "client/ui/window_results.h"
#include "client/world/avatar_animations.h"
#include "client/world/avatar_appearance.h"
#include "client/world/avatar_events.h"
#include "client/world/avatar_list.h"
#include "client/world/avatar_poses.h"
#include "client/world/avatar_table.h"
#include "client/world/avatar_webcams.h"
#include "client/world/body_sweeps.h"
#include "client/world/camera_placement.h"
#include "client/world/camera_state.h"
#include "client/world/object_motion.h"
#include "client/world/own_motion.h"
#include "client/world/own_move_step.h"
#include "client/world/own_moves.h"
#include "client/world/particle_pass.h"
#include "client/world/pointer_picking.h"
#include "client/world/scene_world.h"
#include "client/world/skin_loader.h"
#include "client/world/sky_step.h"
#include "client/world/vehicle_state.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/process_role.h"
#include "gui/client_input.h"
#include "gui/dialog.h"
#include "gui/joystick.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "platform/clock.h"
#include "platform/wsys/x11/x11.h"
#include "render/render.h"
#include "render/tracked_sources.h"
#include "scene/skeleton_pose.h"
#include "tables/schema_client.h"
#include "world/stored_containers.h"

namespace {

// A call on the client cache inside one transaction (the caller's, when one
// is open), traced under name.
template <class F>
auto in_cache_transaction(const char* name, F&& call) {
  cache_transaction t;
  t.begin_or_join(cache_database, name);
  auto result = call();
  t.commit_or_stop(name);
  return result;
}
// One container from the client cache up to level, its last use stamped
// when asked; none without a cache.
std::optional<std::vector<uint8_t>> read_cache_container(uint8_t type, const uint8_t sign[16],
                                                         uint8_t level, bool stamp,
                                                         const char* name) {
  if (cache_database < 0) return std::nullopt;
  return in_cache_transaction(name, [&] {
    std::optional<std::vector<uint8_t>> content = read_cached_container(type, sign, level);
    if (content && stamp) touch_cached_container(type, sign);
    return content;
  });
}
// The hooks that take a container into out: false when it is not cached.
bool read_cache_container_into(uint8_t type, const uint8_t sign[16], const char* name,
                               std::vector<uint8_t>& out) {
  std::optional<std::vector<uint8_t>> content = read_cache_container(type, sign, 0, false, name);
  if (!content) return false;
  out = std::move(*content);
  return true;
}

// The camera settings: the defaults until the camera window keeps its own.
void client_camera_settings(camera_settings& out) { out = camera_settings{}; }

// The headless client keeps no world of its own to start.
void no_world() {}

void run_start_world(world_frame_state&) { state_hooks.start_world(); }

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The world clock: the server's clock offset, which the channel threads
// raise, and the platform's file time.
int64_t server_clock_offset() { return server_connection.clock_offset.load(); }
void world_clock_step(world_frame_state& s) { update_world_clock_and_timers(s.frame_time); }

// The domain table's entry and exit jobs, on channel 6 of the server session.
void send_domain_job(std::span<const uint8_t> job) {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) put_job(6, uint32_t(session), job);
}

// The input's jobs go to the server session.
void send_input_job(uint8_t channel, std::span<const uint8_t> job) {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) put_job(channel, uint32_t(session), job);
}

void post_main_code(uint16_t code) {
  main_event e{};
  e.kind = EVENT_COMMAND;
  e.command = code;
  post_main_event(e);
}

// World clicks wait until the tutorial has gone past its first steps or the
// avatar has moved.
bool may_act_on_world() {
  return setting_u32(client_setting::tutorial_step) >= 2 || move_key_snapshot().moved_while_standing;
}

bool raw_mouse_of_display(void (*handler)(const wsys_raw_mouse&)) {
  return window_display_open() && wsys_platform_display().set_raw_mouse(handler);
}

// The installed back end's warp: the X one while the display is open,
// the headless one (which records it) otherwise.
void warp_pointer(int32_t x, int32_t y) { wsys_current().warp_pointer(x, y); }

// The render thread's mouse: one record of the input's queue a frame.
void take_mouse_event(mouse_event& out) {
  // The drops' button changes first, then the main window's records.
  pointer_change c;
  if (take_mouse_button_change(c)) {
    out.x = c.x;
    out.y = c.y;
    std::memcpy(out.buttons, c.buttons, sizeof out.buttons);
    return;
  }
  const mouse_record r = take_mouse_record();
  out.x = r.x;
  out.y = r.y;
  std::memcpy(out.buttons, r.buttons, sizeof out.buttons);
}

void mouse_frame_step(const mouse_event& e) { treat_mouse_frame(e.x, e.y, e.buttons); }

// Privileged flag 3 of the login reply.
bool session_invisible() { return own_session_invisible.load(); }

// The driven vehicle's step (its joystick read included).
void vehicle_frame_step(world_frame_state&) { update_vehicle_frame(); }
vehicle_hooks client_vehicle_hooks() {
  vehicle_hooks h;
  h.tick = clock_read_tick;
  h.frame_clock = clock_read_tick;
  h.invisible = session_invisible;
  h.send_job = [](uint8_t channel, const uint8_t* job, uint32_t size) {
    send_input_job(channel, std::span<const uint8_t>(job, size));
  };
  h.send_vehicle_record = [](const uint8_t record[VEHICLE_MOVE_RECORD_SIZE], uint32_t id) {
    return send_my_vehicle_move(std::span<const uint8_t, 270>(record, 270), id);
  };
  return h;
}


// The avatar table's steps and what it reaches of the client core.
void avatar_table_step(world_frame_state&) { update_avatar_table(); }
void avatars_step(world_frame_state&) { update_avatars(); }
const tracked_source_hooks tracked_hooks{
    .followed_pair = followed_attachment_pair,
    .object_position = scene_object_part_position,
    .reference_area = camera_reference_area,  // the eye's area
};
void refresh_tracked_step(world_frame_state&) { refresh_tracked_positions(tracked_sources(), tracked_hooks); }
void rebase_tracked_step(world_frame_state&) { rebase_tracked_positions(tracked_sources(), tracked_hooks); }
bool session_avatar_id(uint16_t& out) {
  if (server_connection.connection_id.load() < 0) return false;
  out = server_connection.own_avatar_id;
  return true;
}
bool avatars_hidden() { return process_role == PROCESS_ROLE_CHAT_CLIENT; }
bool take_flag(std::atomic<bool>& flag) { return flag.exchange(false); }
void stamp_avatar_containers(std::span<const avatar_container_use> uses) {
  if (cache_database < 0 || uses.empty()) return;
  cache_transaction transaction;
  transaction.begin_or_stop(cache_database, "update_avatars()");
  for (const avatar_container_use& u : uses)
    if (is_container_cached(u.type, u.sign, false)) touch_cached_container(u.type, u.sign);
  transaction.commit_or_stop("update_avatars()");
}
// The carrier's part through the object lookups of the avatar events.
bool carrier_part_transform(uint32_t object_id, uint32_t part, matrix4& matrix, quaternion& rotation,
                            uint8_t& area_x, uint8_t& area_z, int8_t& level) {
  uint16_t area_key = 0, slot = 0;
  if (find_object_world_position(object_id, area_key, slot) != 0) return false;
  uint32_t found_id = 0;
  float m[16];
  if (find_part_transform(found_id, rotation, m, level, part, slot, area_key) != 0) return false;
  std::memcpy(&matrix, m, sizeof m);
  area_x = uint8_t(area_key), area_z = uint8_t(area_key >> 8);
  return true;
}
// Animations by signature; the table starts its own with start time 0,
// so the server clock is not read.
bool start_animation_by_sign(animation_slot_table& table, const uint8_t sign[16],
                             uint32_t animation_class, int64_t start_time) {
  container_signature s;
  std::memcpy(s.data(), sign, 16);
  return start_avatar_animation(table, s, animation_class, start_time, clock_read_tick(), 0);
}
void stop_animation_by_sign(animation_slot_table& table, const uint8_t sign[16],
                            uint32_t animation_class, bool finish) {
  container_signature s;
  std::memcpy(s.data(), sign, 16);
  stop_avatar_animation(table, s, animation_class, finish);
}
// The avatar table's basic info: the cached record at once, or the purpose
// left with the cache until its reply (one request for every asker).
void request_avatar_basic_info(uint32_t purpose, uint16_t avatar_id) {
  avatar_info_entry known;
  if (request_avatar_info(avatar_id, purpose, &known))
    post_avatar_basic_info(avatar_id, known.gender, known.info.data(), known.user_id.data());
}
// Until the camera places the scene reference point, the avatars are ranked
// from the own avatar's published position.
bool own_reference_point(world_position& out) {
  if (camera_reference_point(out)) return true;
  std::array<uint8_t, 14> published{};
  copy_published_position(published);
  unpack_world_position(load_packed_position(published.data()), out);
  uint16_t heading;
  std::memcpy(&heading, published.data() + 12, 2);
  double angle = heading * (6.283185307179586 / 65536.0);
  out.orientation = {0.0f, float(std::sin(angle / 2)), 0.0f, float(std::cos(angle / 2))};
  quaternion_to_matrix(out.orientation, out.orientation_matrix);
  return true;
}

// The own avatar's motion: the walk keys, the mouse and the own position of
// the client core; jobs to the server session.
void read_walk_keys(own_motion_input& out) {
  move_key_state w = move_key_snapshot();
  out.strafe = w.strafe, out.forward = w.forward, out.turn = w.turn, out.vertical = w.vertical;
  out.direction = w.direction;
  out.run = w.run, out.jump = w.action, out.fall = w.descend_tap;
}
void send_motion_job(uint8_t channel, const uint8_t* job, uint32_t size) {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) put_job(channel, uint32_t(session), std::span<const uint8_t>(job, size));
}
static_assert(OWN_POSITION_BYTES == WORLD_POSITION_BYTES);
own_motion_hooks client_own_motion_hooks() {
  own_motion_hooks h;
  h.tick = clock_read_tick;
  h.frame_clock = clock_read_tick;
  h.invisible = session_invisible;
  h.chat_client = [] { return process_role == PROCESS_ROLE_CHAT_CLIENT; };
  h.own_avatar_id = session_avatar_id;
  h.attachment_flags = nullptr;        // the worn attachments' block flags
  h.attachment_speed_limit = nullptr;  // and their speed limit
  h.read_input = read_walk_keys;
  h.take_heading_realign = take_heading_realign;
  h.take_mouse_turn = take_mouse_turn;
  h.mouse_speed = mouse_speed_setting;
  h.take_heading_correction = nullptr;  // nothing gives the camera a heading correction yet
  h.lose_camera_focus_if_on_avatar = lose_camera_focus_if_on_avatar;
  h.clear_control_keys = clear_control_keys;
  h.take_placed_position = take_placed_position_bytes;
  h.publish_position = [](const uint8_t p[WORLD_POSITION_BYTES]) {
    (void)publish_position_bytes(p);  // refused while the server's placement waits
  };
  h.take_teleport_target = take_teleport_target_bytes;
  h.send_job = send_motion_job;
  return h;
}
void avatar_movement_step(world_frame_state&) { update_avatar_movement(); }
// The own-move step: what the motion left this frame, the working
// position a seat places; the scene reference point and the camera
// operations are the camera placement's.
void own_moves_step(world_frame_state&) { update_my_avatar_and_send_moves(); }
own_move_step_hooks client_own_move_hooks() {
  own_move_step_hooks h;
  h.tick = clock_read_tick;
  h.invisible = session_invisible;
  h.own_avatar_id = session_avatar_id;
  h.read_motion = read_own_motion_for_moves;
  h.set_working_position = set_own_motion_working_position;
  h.scene_reference_point = camera_reference_point;  // the eye, once placed
  h.shift_camera_to_avatar = shift_camera_to_avatar;
  h.camera_focus_point = camera_focus_point;
  h.turn_camera_yaw = turn_camera_yaw;
  h.aim_camera_at = aim_camera_at;
  return h;
}

// The appearance's containers from the client cache, one transaction each.
bool appearance_container_cached(uint8_t type, const uint8_t sign[16]) {
  if (cache_database < 0) return false;
  return in_cache_transaction("appearance_container_cached()",
                              [&] { return is_container_cached(type, sign, false); });
}
bool read_appearance_container(uint8_t type, const uint8_t sign[16], std::vector<uint8_t>& out) {
  return read_cache_container_into(type, sign, "read_appearance_container()", out);
}
// The arrival notice repeats the purpose as its class: it is awaited first.
void send_appearance_request(std::span<const uint8_t> job, uint8_t purpose) {
  note_container_request(purpose);
  send_domain_job(job);
}

void wire_avatar_world() {
  avatar_world_hooks& h = avatar_hooks_of_world;
  h.now = clock_read_tick;
  h.server_clock = current_server_clock;
  h.own_avatar_id = session_avatar_id;
  h.own_invisible = session_invisible;
  h.avatars_hidden = avatars_hidden;  // and the avatar display switch, once there is one
  h.detail_distance = nullptr;  // the graphics settings' level-of-detail distance
  h.reference_point = own_reference_point;  // the camera's eye once it places one
  h.find_part_transform = carrier_part_transform;
  h.take_shape_retry = [] { return take_flag(world_refresh_flags.shapes_arrived); };
  h.take_override_retry = [] { return take_flag(world_refresh_flags.animations_arrived); };
  h.take_attachment_retry = [] { return take_flag(world_refresh_flags.attachments_arrived); };
  h.stamp_containers = stamp_avatar_containers;
  // The appearance (set_skin_part .. release_avatar) and its reach into
  // the client core; webcams, voice, basic info and poses: their parts
  // fill theirs.
  wire_avatar_appearance();
  appearance.is_cached = appearance_container_cached;
  appearance.read_cached = read_appearance_container;
  appearance.send_request = send_appearance_request;
  appearance.post_skin_item = post_skin_load_item;
  appearance.skin_queue_empty = skin_loader_queue_empty;
  appearance.atlas_slots = SKIN_ATLAS_SLOTS;
  appearance.texture_quality = [] { return int32_t(setting_u32(client_setting::max_texture_level)); };
  appearance.default_animation = nullptr;  // the world start's two default animation sets
  appearance.scripts_window_open = nullptr;  // the "Scripts running" window
  appearance.editor_part = nullptr;          // the object editor's edited attachment
  appearance.refresh_attachment_lists = nullptr;  // the render layer's attachment lists
  h.request_avatar_info = request_avatar_basic_info;
  h.webcam_left = nullptr;
  h.release_webcam_texture = release_webcam_texture;
  h.upload_webcam_frame = upload_webcam_frame;
  h.webcam_step = update_avatar_webcams;
  h.voice_level = apply_voice_level;
  h.format_user_name = nullptr;
  h.start_animation = start_animation_by_sign;
  h.stop_animation = stop_animation_by_sign;
  h.stop_server_animations = stop_server_animations;
  h.release_animations = clear_animation_slots;
  h.animate_joints = animate_skeleton_joints;  // the poses animate through it
  h.stop_animation_preview = stop_animation_preview;
  h.update_avatar_poses = update_avatar_poses;
  avatar_motion_hooks = &client_avatar_hooks();
  if (process_role == PROCESS_ROLE_CHAT_CLIENT) {
    // No renderer: no body, atlas or webcam picture is made, not even for
    // the own avatar, which ranks first however far the others are.
    h.load_body = nullptr;
    h.release_body = nullptr;
    h.upload_webcam_frame = nullptr;
    h.release_webcam_texture = nullptr;
  }
  avatar_webcam_hooks& w = avatar_webcam_hooks_of_world;
  w.automatic_view = nullptr;  // the Webcams settings: automatic view and its distance
  w.is_avatar_blocked = [](uint16_t avatar_id, const uint8_t*) { return find_blocked_avatar(avatar_id) >= 0; };
  w.send_job = send_input_job;
  avatar_pose_hooks& p = avatar_pose_hooks_of_world;
  p.compute_skinning = compute_avatar_skinning_matrices;
  p.joint_spring = apply_joint_spring;
  p.select_base_animation = select_base_animation;
  p.first_person = [] {
    camera_settings c;
    client_camera_settings(c);
    return (c.options & CAMERA_OPTION_FIRST_PERSON) != 0;
  };
  // The object editor and its marked entries.
  p.is_edit_mode = nullptr;
  p.is_edit_submode = nullptr;
  p.play_animations = nullptr;
  p.collect_marked_entries = nullptr;
  // The motion table's list records wake the People window (dialog 5).
  avatar_list_wake = [](int32_t code) { current_user_port().post_to_dialog(5, code); };
}

}  // namespace

// The avatar events' reach into the client core.
avatar_event_hooks client_avatar_event_hooks() {
  avatar_event_hooks h;
  h.is_user_blocked = nullptr;  // the client core's blocked users by signature (none kept yet)
  h.published_position = [](uint8_t out[POSITION_AND_HEADING_SIZE]) {
    copy_published_position(std::span<uint8_t, POSITION_AND_HEADING_SIZE>(out, POSITION_AND_HEADING_SIZE));
  };
  h.set_teleport_target = [](const uint8_t p[POSITION_AND_HEADING_SIZE]) {
    teleport_from_server(std::span<const uint8_t, POSITION_AND_HEADING_SIZE>(p, POSITION_AND_HEADING_SIZE));
  };
  h.clear_seat_display = nullptr;  // the client flags' seat display byte (none kept yet)
  h.remember_departed_avatar = remember_departed_avatar;
  h.set_blocking_flags = set_blockings_list;  // the windows; the motion reads current_blocking_flags
  h.is_dialog_open = [](int32_t dialog) { return current_user_port().is_dialog_open(dialog); };
  h.post_to_dialog = [](int32_t dialog, int32_t code) {
    current_user_port().post_to_dialog(dialog, code);
  };
  h.open_dialog = [](int32_t dialog) { current_user_port().open_dialog(dialog); };
  h.tick = clock_read_tick;
  return h;
}

client_input_hooks client_program_input_hooks() {
  client_input_hooks h;
  h.frame_clock = clock_read_tick;
  h.tick_count = clock_read_tick;
  h.avatar_sits = nullptr;           // the client world's own avatar (own_avatar_state)
  h.may_act_on_world = may_act_on_world;
  h.object_editor_open = nullptr;    // the object editor
  h.mesh_editor_open = is_mesh_editor_open;  // set by the Edit Mesh window
  h.always_run_in_combat = nullptr;  // the Walk window's setting "always run in combat mode"
  h.drive_using_joystick = nullptr;  // the vehicle setting "drive using joystick"
  h.driving = [] {  // seated with the control of a vehicle
    checked_lock hold(seat_state_lock);
    return seat.seat.driving != 0;
  };
  h.place_rules = nullptr;           // the client world's place rules
  h.control_keys_target = control_keys_target;
  h.send_job = send_input_job;
  h.post_main_code = post_main_code;
  h.picking_ray = [](int32_t x, int32_t y, bool camera, picking_ray& out) {
    if (camera) {
      render_picking_ray_camera(x, y, out);
    } else {
      render_picking_ray(x, y, out);
    }
  };
  h.find_camera_target = find_camera_target;  // pick_at_cursor and the entry's kind
  h.target_point = find_target_point;         // get_followed_world_position
  h.is_touch_refused = is_touch_refused;      // blocking_stops_touch
  h.avatar_distances = nullptr;      // the avatars' positions
  h.own_session = nullptr;           // the own avatar
  h.note_avatar_menu = nullptr;      // the avatar menu
  h.hit_own_attachment = hit_own_attachment;  // pick_attachment_point
  h.start_mouse_look = update_mouse_look;     // the camera turned to the target, then the drag
  // The image dropped at (x, y) learns the object it fell on.
  h.resolve_pending_item = [](uint32_t object_id, int8_t part, const uint8_t packed[12],
                              const int32_t rounded[3], int32_t x, int32_t y) {
    complete_image_drop(x, y, object_id, part, packed, rounded);
  };
  // The camera: the drag sets these from the main thread.
  h.camera_yaw = camera_yaw_for_input;
  h.camera_pitch = camera_pitch_for_input;
  h.camera_distance = [] { return camera_values_snapshot().distance; };
  h.set_camera_yaw = set_camera_yaw_from_input;
  h.set_camera_pitch = set_camera_pitch_from_input;
  h.set_camera_distance = [](float mm) { (void)store_camera_distance(mm); };
  h.warp_pointer = warp_pointer;
  h.query_pointer = nullptr;  // the move's own position stands for it
  h.set_raw_mouse = raw_mouse_of_display;
  return h;
}

// A speaking object is heard where the scene has placed it (the scene
// world's object id map).
namespace {
bool object_placed_in_scene(int32_t object_id) {
  world_area area{};
  uint32_t number = 0;
  return find_object_place(uint32_t(object_id), area, number);
}
}  // namespace

// The client states: the headless forms until wire_client_program.
client_state_hooks state_hooks{
    .start_key_generation = start_key_generation,
    .open_profile_step = open_profile_step,  // the program: profile_step_or_end
    .start_world = no_world,                     // the program: start_world
    .open_connect_window = open_connect_window,
    .run_chat_client_frame = nullptr,  // the program: run_chat_client_frame
};

void wire_client_program() {
  state_hooks.open_profile_step = profile_step_or_end;
  state_hooks.start_world = start_world;
  state_hooks.run_chat_client_frame = run_chat_client_frame;
  chat_object_place_known = object_placed_in_scene;
  set_client_input_hooks(client_program_input_hooks());
  compute_own_shape = find_worn_shape;  // the client world's own shape, once it has one
  send_appearance_at_login = start_appearance_at_login;
  set_avatar_event_hooks(client_avatar_event_hooks());
  own_move_send = put_movement_job;  // the own moves on channel 0 of the server session
  domain_hooks = {
      .send_job = send_domain_job,
      .current_domain_changed = [](const domain_key&) { apply_current_domain(); },
      .target_domain_changed = [](const domain_key&) { apply_target_domain(); },
  };
}

// The workers of the gathered objects: the export worker that writes an
// object's files (the mesh exporter) and the chat pictures' texture step.
void (*start_export_worker)() = nullptr;                       // the mesh exporter's worker
// The chat pictures' step of the container replies.
void (*chat_picture_arrived)(const uint8_t sign[16]) = on_chat_picture_arrived;

// The channel threads' periodic steps; a channel whose steps are all
// missing waits for its jobs without a limit.
client_periodic_hooks periodic_hooks{
    .webcam_poll = nullptr,                      // the webcams, channel 5
    .movement_steps = run_movement_steps,        // the move acks and own move resends, channel 0
    .voice_steps = nullptr,                      // the voice chat, channel 0
    .container_step = channel7_container_step,   // the slow container requests, channel 7
    .server_backup_step = nullptr,               // the server backup, channel 7
    .webcam_session_lost = webcam_session_lost,  // the webcam links bound to the session
    .release_money_transaction = nullptr,        // the money transfers
    .end_backup_session = end_backup_session,    // the server backup's file
};

// The avatars' animations from the client cache, one transaction each.
static bool read_cached_animation(const uint8_t sign[16], std::vector<uint8_t>& out) {
  return read_cache_container_into(CONTAINER_ANIMATION, sign, "load_animation()", out);
}
// The skin loader's textures, one transaction each (on its own thread).
static std::optional<std::vector<uint8_t>> read_cached_skin_texture(const uint8_t sign[16],
                                                                    uint32_t level, bool stamp) {
  return read_cache_container(CONTAINER_TEXTURE, sign, uint8_t(level), stamp,
                              "skin_loader_thread()");
}
// The picked mesh parts' containers from the client cache.
static bool read_cached_mesh(const uint8_t sign[16], std::vector<uint8_t>& out) {
  return read_cache_container_into(CONTAINER_MESH, sign, "pick_mesh_part_point()", out);
}
static bool store_cached_animation(const uint8_t sign[16], std::span<const uint8_t> content) {
  if (cache_database < 0) return false;
  return in_cache_transaction("store_animation_content()", [&] {
    return fetch_container_content(CONTAINER_ANIMATION, sign, content);
  });
}

void reset_avatar_event_records() {
  clear_avatar_events();
  reset_pointer_picking();
  clear_own_moves();
  reset_vehicle_driving();  // a vehicle of the last world is not driven in this one
  request_movement_acks_reset();
  own_move_switch = true;
}

namespace {
// The camera step reads the frame's tick; the settings are the defaults
// of camera_settings until the camera window keeps them.
uint32_t camera_frame_tick = 0;  // render thread
void camera_step(world_frame_state& s) {
  camera_frame_tick = s.frame_time;
  update_camera_placement();
}
camera_hooks client_camera_hooks() {
  camera_hooks h;
  h.frame_tick = [] { return camera_frame_tick; };
  h.own_avatar_id = session_avatar_id;
  h.invisible = session_invisible;
  h.read_settings = client_camera_settings;
  h.camera_detached = nullptr;  // the free camera
  h.renderer_mode = nullptr;    // the renderers here have no mode byte: the camera is always set
  h.attachment_part_transform = attachment_part_transform;
  return h;
}
// The sky step: the user's shadow setting and the client's running state;
// the built-in sky colours until the renderer's environment step runs in
// the client, the clock's hour until a domain fixes one.
int user_shadow_setting() { return int32_t(setting_u32(client_setting::shadow_level)); }
bool client_running(const world_frame_state&) { return client_state.load() == STATE_RUNNING; }
sky_step_hooks client_sky_step_hooks() {
  sky_step_hooks h;
  h.read_environment = nullptr;    // the renderer's blended environment record
  h.read_time_choice = nullptr;    // the domain's preset or fixed hour
  h.option_flags = nullptr;        // the client option bits (bit 15: cover from byte 31)
  h.option_byte_31 = nullptr;
  h.sky_option_word = nullptr;     // the renderer's sky switches
  h.domain_underground = nullptr;  // the current domain's underground flag
  h.clouds_enabled = nullptr;      // the Graphics window's clouds switch
  h.shadow_setting = user_shadow_setting;
  h.running = client_running;
  h.utc_now = nullptr;  // the platform's UTC clock
  return h;
}

// The particle pass: the graphics settings of the settings block (the view
// distance is kept in metres, the pass takes millimetres), the frame's
// tick, the world clock, the camera's eye and the own avatar.
int32_t setting_int(uint32_t offset) {
  const uint32_t v = setting_u32(offset);
  return v > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(v);
}
void read_particle_settings(particle_settings& out) {
  out.max_particles = setting_int(client_setting::max_particles);
  out.particle_distance = setting_int(client_setting::max_particle_distance);
  const int64_t view_mm = int64_t(setting_int(client_setting::max_view_distance)) * 1000;
  out.view_distance = int32_t(std::min<int64_t>(view_mm, INT32_MAX));
  out.texture_quality = setting_int(client_setting::max_texture_level);
}
particle_pass_hooks client_particle_pass_hooks() {
  particle_pass_hooks h;
  h.camera_position = [](world_position& out) { out = camera_placement().eye; };
  h.read_settings = read_particle_settings;
  h.frame_tick = frame_passes_tick;
  h.server_clock = current_server_clock;
  h.holder_position = nullptr;      // the avatar table's attachments and the scene world's objects
  h.holder_avatar_state = nullptr;  // the avatar table's motion states
  h.own_avatar_id = session_avatar_id;
  h.pixel_scale = nullptr;          // the renderer keeps no pixel scale for the client yet
  h.set_teleport_target = set_teleport_target_bytes;  // the leash's long pull
  return h;
}
void background_particles(world_frame_state& s) { run_background_particle_pass(s.frame_time); }

}  // namespace

void run_own_avatar_steps() {
  update_avatar_movement();
  update_my_avatar_and_send_moves();
}

world_frame_hooks client_world_frame_hooks() {
  world_frame_hooks h;
  // The poses' records are the scene world's; the Edit Animation window.
  pose_hooks.release = release_animation;
  pose_hooks.tell_edit_window = [] { (void)post_to_dialog(37, 100); };
  animation_cache.read = read_cached_animation;
  animation_cache.store = store_cached_animation;
  set_skin_loader_hooks({.read_texture = read_cached_skin_texture});
  h.world_start = run_start_world;
  h.reset_unconfirmed_starts = save_settings_at_exit;
  h.take_mouse = take_mouse_event;
  h.mouse_step = mouse_frame_step;
  // The picking: the frame's draw lists and pointer, the cache's meshes.
  h.step[STEP_TAKE_MOUSE_EVENT] = pointer_picking_step;
  set_pick_mesh_reader(read_cached_mesh);
  set_pointer_picking_hooks({
      .camera = camera_placement,
      .own_avatar_id = session_avatar_id,
      .tick = clock_read_tick,
      .client_size = [](int32_t& w, int32_t& h) {
        get_main_client_size(w, h, false);
        return w > 0 && h > 0;
      },
      .metric_scale = nullptr,          // the client keeps no metric-scale flag
      .camera_angle_setting = [] {
        camera_settings c;
        client_camera_settings(c);
        return c.angle_limit;
      },
      .start_camera_drag = start_camera_drag,
  });
  h.wake_webcam_preview = nullptr;  // the webcams
  h.apply_area_command = apply_area_command;
  h.apply_object_command = apply_object_command;
  set_vehicle_record_hook(apply_vehicle_record);  // the others' vehicles
  set_vehicle_hooks(client_vehicle_hooks());
  // The driven vehicle's sweeps under the own avatar's key; the 500 ms
  // rules of its collision events on the frame clock.
  set_vehicle_motion_hooks({.own_avatar_id = session_avatar_id,
                            .frame_clock = clock_read_tick,
                            .send_job = [](uint8_t channel, const uint8_t* job, uint32_t size) {
                              send_input_job(channel, std::span<const uint8_t>(job, size));
                            }});
  // The steps of other parts (the frame's own steps need no hook).
  clock_hooks = {.clock_delta = server_clock_offset, .local_file_time = clock_read_stamp};
  h.step[STEP_WORLD_CLOCK] = world_clock_step;  // update_world_clock_and_timers
  wire_avatar_world();
  // The moving bodies' registrations: the session's avatar, the login's
  // private-domain flag, and the start point for an avatar shut in.
  set_body_sweep_hooks({.own_avatar_id = session_avatar_id,
                        .private_domains_allowed = [] { return server_connection.adult_flag != 0; },
                        .teleport_to_start_point = teleport_to_default_start});
  h.step[STEP_AVATAR_TABLE] = avatar_table_step;  // update_avatar_table (client_avatar_hooks)
  set_own_motion_hooks(client_own_motion_hooks());
  h.step[STEP_AVATAR_MOVEMENT] = avatar_movement_step;  // update_avatar_movement
  h.step[STEP_VEHICLE] = vehicle_frame_step;  // update_vehicle_frame
  set_own_move_step_hooks(client_own_move_hooks());
  h.step[STEP_OWN_MOVES] = own_moves_step;  // update_my_avatar_and_send_moves
  h.step[STEP_AVATARS] = avatars_step;      // update_avatars
  h.step[STEP_REFRESH_TRACKED] = refresh_tracked_step;  // refresh_tracked_positions
  set_camera_hooks(client_camera_hooks());
  h.step[STEP_CAMERA_PLACEMENT] = camera_step;  // update_camera_placement
  h.step[STEP_REBASE_TRACKED] = rebase_tracked_step;  // rebase_tracked_positions
  // The sky, the shadow view and the particles are the full client's: the
  // chat client draws nothing.
  const bool drawn = process_role != PROCESS_ROLE_CHAT_CLIENT;
  if (drawn) {
    set_sky_step_hooks(client_sky_step_hooks());
    set_particle_pass_hooks(client_particle_pass_hooks());
  }
  h.step[STEP_SKY_AND_SHADOW] = drawn ? sky_and_shadow_step : nullptr;  // update_sky, shadow view
  h.refresh_window = [] { current_user_port().post_to_dialog(5, 200); };  // the People window's refresh
  h.tick = clock_read_tick;
  h.sleep_ms = sleep_ms;
  h.mix_object_sounds = nullptr;                 // the objects' sounds
  // The particles without drawing; the avatar meshes' update once it exists.
  h.background_avatars_and_particles = drawn ? background_particles : nullptr;
  h.handle_world_job = nullptr;  // the jobs of the world and the windows (taken and released)
  return h;
}

const frame_callbacks& client_frame_callbacks() {
  static const frame_callbacks callbacks{
      .start_up = frame_start,
      .world_update = frame_update,
      .shadow_drawing = frame_draw_shadows,
      .main_drawing = frame_draw_main,
      .after_passes = nullptr,      // left empty by the client
      .pointer_position = nullptr,  // nothing is drawn to point at
      .stop = frame_stop,
  };
  return callbacks;
}

const render_callbacks& client_render_callbacks() {
  static const render_callbacks callbacks{
      .start_up = window_frame_start_up,
      .world_update = frame_update,
      .shadow_draw = frame_draw_shadows,
      .main_draw = window_frame_draw_main,
      .optional_step = nullptr,   // left empty by the client
      .mouse_position = nullptr,  // asked only by a ray-traced back end
      .stop = window_frame_stop,
  };
  return callbacks;
}

const avatar_hooks& client_avatar_hooks() {
  // The client world's avatar command queue and avatar records.
  static const avatar_hooks hooks{
      .pop = pop_motion_command,
      .update_state = store_motion_state,
      .refresh = refresh_motion_entry,
      .release_resources = nullptr,
      .close = {close_motion_entry, nullptr, nullptr},  // and the webcam streams, once there
      .per_frame = nullptr,  // a received state applies at once
  };
  return hooks;
}

const media_hooks& client_media_hooks() {
  // The media player.
  static const media_hooks hooks{
      .transfer = nullptr,
      .playback_ended = nullptr,
      .stop_player = nullptr,
  };
  return hooks;
}

const environment_hooks& client_environment_hooks() {
  // The client world's environments and the cache's texture containers.
  static const environment_hooks hooks{
      .in_cache = nullptr,
      .send_job = nullptr,
      .read_cached = nullptr,
      .read_sources = read_environment_sources,  // the domain environment over the world colours
      .derive = nullptr,
  };
  return hooks;
}
