// The main window on the platform's display and the renderer on it: the
// render thread gets its own connection to the display and the main
// window's native handles, so that the toolkit's connection stays with the
// main thread.
#include "client/app/window_renderer.h"

#include "client/app/client_settings.h"
#include "client/app/client_wiring.h"
#include "client/app/frame_passes.h"
#include "client/ui/graphics_window_routines.h"
#include "client/world/builtin_models.h"
#include "client/world/command_queues.h"
#include "client/app/world_start.h"
#include "core/trace.h"
#include "gui/window_procedures.h"
#include "gui/x11_start.h"
#include "platform/wsys/wsys.h"
#include "render/render_ops.h"
#include "render/startup_resources.h"

namespace {

wsys_window main_window = 0;
void* render_display = nullptr;
uint32_t damage_seen = 0;  // main thread
startup_resources builtin;  // render thread

bool client_size(uint32_t& width, uint32_t& height) {
  wsys_rect r{};
  if (wsys_platform_display().get_client_rect(main_window, r) != 0) return false;
  width = uint32_t(r.right > r.left ? r.right - r.left : 0);
  height = uint32_t(r.bottom > r.top ? r.bottom - r.top : 0);
  return true;
}

// The sky dome drawn first, unlit and behind everything: it neither tests
// nor writes depth, and it is not pickable.
void draw_builtin_sky() {
  if (!builtin.sky_vertices) return;
  matrix4 identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
  render_set_world_matrix(identity);
  render_set_depth_mode(0, 0);
  material_record sky{};
  for (float& c : sky.colour) c = 1;
  sky.emissive[0] = sky.emissive[1] = sky.emissive[2] = 1;
  render_set_material(sky);
  const uint64_t textures[3] = {builtin.sky_texture, 0, 0};
  render_draw_indexed(builtin.sky_vertices, 0, builtin.sky_indices, 0, 2304, textures, 0xFFFFFF);
  render_set_depth_mode(1, 1);
}

}  // namespace

void window_frame_start_up() {
  frame_start_up();
  create_startup_resources(builtin, create_builtin_avatars);
  apply_frame_close_view();
}
void window_frame_draw_main() {
  draw_builtin_sky();
  frame_draw_main();
}
void window_frame_stop() {
  release_frame_layers();
  release_builtin_avatar_models(builtin_avatars);
  release_startup_resources(builtin);
  clear_world_command_queues();
}

bool open_window_display() {
  if (main_window) return true;
  main_window = gui_start_on_x11(nullptr, {0, 0, 0, 0}, "Kerova");
  if (!main_window) return false;
  uint32_t w = 0, h = 0;
  if (client_size(w, h)) trace_printf("info: main window on the display, %ux%u\n", w, h);
  return true;
}

bool window_display_open() { return main_window != 0; }

wsys_window window_main_handle() { return main_window; }

int window_display_fd() { return main_window ? wsys_platform_display().connection_fd() : -1; }

void pump_window_display() {
  if (!main_window) return;
  (void)gui_x11_step(0);
  if (!render_running()) return;
  uint32_t w = 0, h = 0;
  if (client_size(w, h)) render_request_resize(w, h);
  // An exposed window lost its picture: the next frame draws it again.
  uint32_t damage = wsys_platform_display().damage_count(main_window);
  if (damage != damage_seen) {
    damage_seen = damage;
    render_request_redraw();
  }
}

int start_window_renderer() {
  if (!main_window) return -1;
  const wsys_display& d = wsys_platform_display();
  render_display = d.open_render_connection();
  if (!render_display) {
    trace_printf("error: no render connection to the display\n");
    return -1;
  }
  wsys_native_window native = d.native_window(render_display, main_window);
  render_window rw;
  rw.native_kind = native.kind == WSYS_NATIVE_X11 ? RENDER_NATIVE_X11 : RENDER_NATIVE_NONE;
  rw.native_display = native.display;
  rw.native_window = native.window;
  rw.refresh_millihertz = d.refresh_millihertz(main_window);
  (void)client_size(rw.width, rw.height);
  damage_seen = d.damage_count(main_window);
  render_set_window(rw);
  uint8_t discard_only = setting_byte(client_setting::old_discard_mode) != 0;
  if (render_start(client_render_callbacks(), 0, 0, 0, setting_byte(client_setting::antialiasing),
                   discard_only) != 0) {
    render_set_window(render_window{});
    d.close_render_connection(render_display);
    render_display = nullptr;
    return -1;
  }
  // The Graphics window's choice, kept in the settings, holds from the start.
  render_set_vsync(setting_byte(vsync_setting));
  set_main_window_rendered(true);
  return 0;
}

void stop_window_renderer() {
  render_stop();
  render_set_window(render_window{});
  set_main_window_rendered(false);
  wsys_platform_display().close_render_connection(render_display);
  render_display = nullptr;
}

void close_window_display() {
  if (!main_window) return;
  set_main_event_procedure(nullptr);
  gui_stop_x11();
  main_window = 0;
}
