// World start, frame callbacks and the chat client's world step.
#include "client/app/world_start.h"

#include <atomic>

#include "client/app/client_settings.h"
#include "client/app/client_states.h"
#include "client/app/client_wiring.h"
#include "client/app/frame_passes.h"
#include "client/channels/script_settings.h"
#include "client/app/null_renderer.h"
#include "client/app/periodic_tasks.h"
#include "client/app/key_lines.h"
#include "client/app/terminal_chat.h"
#include "client/app/world_report.h"
#include "client/cache/animation_tables.h"
#include "client/cache/area_interest.h"
#include "client/cache/cache_store.h"
#include "client/cache/container_replies.h"
#include "client/cache/given_items.h"
#include "client/cache/object_copies.h"
#include "client/session/domain_info.h"
#include "client/session/own_position.h"
#include "client/session/server_connection.h"
#include "client/ui/chat_lines.h"
#include "client/cache/uploads.h"
#include "client/cache/worn_items.h"
#include "client/world/avatar_list.h"
#include "client/world/avatar_table_reset.h"
#include "client/world/camera_state.h"
#include "client/world/command_queues.h"
#include "client/world/container_wishes.h"
#include "client/world/container_texture.h"
#include "client/world/builtin_models.h"
#include "client/world/skin_loader.h"
#include "client/world/world_frame.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/process_role.h"
#include "core/trace.h"
#include "emoticons/emoticons.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "platform/clock.h"
#include "render/render.h"
#include "tables/schema_client.h"

// The avatar table's steps (client/world/avatar_table.h, whose scene
// positions this file's own-position header would clash with).
void update_avatar_table();
void update_avatars();

namespace {

std::atomic<uint32_t> in_world_frames{0};
std::atomic<uint32_t> frame_counter{0};
bool world_started_once = false;
bool chat_world_just_started = false;
uint16_t reported_area = 0;
constexpr uint32_t command_budget_ms = 8;

void put_report(const uint8_t job[6]) {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) put_job(6, uint32_t(session), {job, 6});
}

bool is_chat() { return process_role == PROCESS_ROLE_CHAT_CLIENT; }

void reset_graphics_limits() {
  uint32_t metres = setting_u32(client_setting::max_view_distance);
  metres = metres < 64 ? 64 : metres > 1024 ? 1024 : metres;
  area_inputs.view_area_radius = metres / 64;
}

// The chat client keeps no world: its 100-ms step takes the records and
// releases them so that the queues stay bounded.
void drop_area_command(area_command&) {}
void drop_object_command(object_command&) {}

void drain_world_commands() {
  uint32_t now = clock_read_tick();
  (void)process_area_commands(drop_area_command, clock_read_tick, now, command_budget_ms);
  (void)process_object_commands(drop_object_command, clock_read_tick, now, command_budget_ms);
  (void)process_world_jobs(nullptr);
}

// The render thread's frame over the client's state. Only this thread
// moves 7, 15 and 17 on; the main thread's own moves win over a frame's.
world_frame_state& client_frame() {
  static world_frame_state s = [] {
    world_frame_state f;
    f.hooks = client_world_frame_hooks();
    f.queue_budget = command_budget_ms;
    return f;
  }();
  return s;
}

std::atomic<uint32_t> frames_total{0};
bool world_areas_reported = false;  // render thread
std::atomic<uint64_t> steps_total{0};
null_backend frame_backend;

// The main window as the main thread last heard of it.
std::atomic<bool> window_minimized{false}, window_inactive{false};

// Read before every background pass: the main thread may restore the window
// or move the state meanwhile.
bool keep_background_update() {
  world_frame_state& s = client_frame();
  // An inactive window draws a frame a second: its chat lines are not kept
  // waiting for it (the same thread as the main draw's flush).
  flush_pending_window_items();
  s.state = int(client_state.load());
  steps_total = s.steps_run;
  return window_minimized || (s.state == FRAME_STATE_IN_WORLD && window_inactive);
}

}  // namespace

void (*report_area_job)(const uint8_t job[6]) = put_report;

void start_world() {
  if (!world_started_once) {
    if (load_emoticon_sheet() == 0) build_emoticon_index();
    reset_graphics_limits();
    // The table is kept up to date by every wear and take-off after this.
    if (inventory_database >= 0) collect_worn_attachments();
    if (is_chat()) set_setting_byte(client_setting::media_streams, 0);
    world_started_once = true;
  }
  if (is_chat()) {
    chat_world_just_started = true;
    // The frame's hooks wire the avatar table's too, which the chat
    // client's world step runs without a render thread.
    (void)client_frame();
    // The user name was read from standard input before this: the terminal
    // takes it over now.
    start_terminal_chat();
  } else {
    start_key_lines();
  }
  reset_graphics_limits();
  clear_animation_requests();
  if (inventory_database >= 0) load_animation_tables();
  request_area_tables_reset();
  clear_world_command_queues();
  clear_container_wishes();  // and with them channel 7's request table
  // Quiet before the avatar table goes: no skin of the last world reaches the new one.
  start_skin_loader();
  reset_skin_loader();
  // The full client's frame passes let go of their emitters before the
  // scene world goes (the chat client keeps none).
  if (!is_chat()) reset_frame_world(clock_read_tick());
  clear_avatar_table();  // before the scene world: its slot tables hold the scene's animations
  reset_avatar_list();   // the People window's records and its list (code 300)
  clear_world_tables();
  reset_domain_state();
  reset_world_report();
  reset_avatar_event_records();
  reset_camera_placement();
  reset_timed_caches();
  reset_notification_slots();
  stop_webcam_broadcast();  // a broadcast does not outlive the world it began in
  world_areas_reported = false;
  drop_pending_uploads();
  request_pending_copies_drop();
  clear_given_item_requests();
  clear_sound_requests();
  in_world_frames = 0;
}

void world_update_frame() {
  world_frame_state& s = client_frame();
  uint32_t before = client_state.load();
  s.state = int(before);
  uint32_t frames_before = s.frames.frames;
  run_world_update_frame(s);
  if (uint32_t(s.state) != before) client_state.compare_exchange_strong(before, uint32_t(s.state));
  if (s.frames.frames == frames_before) return;
  ++in_world_frames;
  report_world(clock_read_tick());
  if (!world_areas_reported && client_area_count() > 0 && scene_area_count() > 0) {
    world_areas_reported = true;
    trace_printf("info: world tables hold %zu collision and %zu scene areas after %u frames\n",
                 client_area_count(), scene_area_count(), in_world_frames.load());
  }
  frames_total = s.frames.frames;
  steps_total = s.steps_run;
  if (s.frames.frames == 100) {
    trace_printf("info: in-world frames %u, world steps %llu, areas %zu collision %zu scene\n",
                 s.frames.frames, (unsigned long long)s.steps_run, client_area_count(),
                 scene_area_count());
  }
}

bool frame_texture_colour(uint64_t texture, uint32_t x, uint32_t y, uint32_t& colour) {
  return frame_backend.texture_colour(texture, x, y, colour);
}

void frame_start_up() {
  set_cached_texture_loader(load_cached_texture);
  start_frame_layers();
}

void frame_start() {
  render_attach(&frame_backend);
  // The default bodies: without them no avatar around gets a body.
  create_builtin_avatars();
  frame_start_up();
}

void apply_frame_close_view() { apply_close_view_flag(client_frame()); }

void frame_update() {
  frame_counter++;
  area_inputs.frame = frame_counter.load();
  world_update_frame();
}

void frame_draw_shadows() {}
void frame_draw_main() {
  world_frame_state& s = client_frame();
  run_frame_world_passes(s.state, s.frame_time, frame_counter.load());
  flush_pending_window_items();
  finish_frame(s);
  if (!keep_background_update()) return;
  (void)run_background_update(s, keep_background_update);
  steps_total = s.steps_run;
}

void note_main_window_minimized(bool minimized) { window_minimized = minimized; }
void note_main_window_active(bool active) { window_inactive = !active; }
void frame_stop() {
  release_frame_layers();
  clear_world_command_queues();
  release_builtin_avatar_models(builtin_avatars);
  render_attach(nullptr);
}

void run_chat_client_frame() {
  flush_pending_window_items();
  drain_world_commands();
  // The avatars around, without their bodies: the chat client hides them
  // (avatars_hidden), so nothing here reaches the renderer.
  update_avatar_table();
  // Its own avatar still falls, lands and takes its teleports, and the
  // server hears where it stands.
  run_own_avatar_steps();
  update_avatars();
  world_position p = get_my_world_position();
  uint16_t area = make_area_key(p.area_x, p.area_z);
  if (chat_world_just_started || area != reported_area) {
    chat_world_just_started = false;
    reported_area = area;
    uint8_t job[6];
    store_u32(job, REQUEST_TYPE_AREA_SHORT_INFO_CHANGED);
    store_u16(job + 4, area);
    report_area_job(job);
  }
  run_terminal_chat_step();
}

uint32_t frames_in_world() { return in_world_frames; }
world_frame_counts world_frame_totals() { return {frames_total.load(), steps_total.load()}; }
