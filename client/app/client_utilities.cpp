#include "client/app/client_utilities.h"

#include <algorithm>
#include <cstring>

#include "client/app/null_renderer.h"
#include "client/app/user_port.h"
#include "client/app/window_renderer.h"
#include "client/channels/movement_acks.h"
#include "client/session/server_connection.h"
#include "client/session/server_link.h"
#include "client/ui/window_results.h"
#include "client/world/avatar_events.h"
#include "client/world/camera_state.h"
#include "client/world/own_moves.h"
#include "core/checksums.h"
#include "core/little_endian.h"
#include "core/locked_queue.h"
#include "core/resources.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "core/url.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/ui_scale.h"
#include "image/image.h"
#include "net/job_types.h"
#include "render/render_ops.h"
#include "tables/inventory_client_url2_table.h"
#include "tables/inventory_server_url2_table.h"
#include "tables/schema_client.h"

// ---- Blocked avatars ----------------------------------------------------------

namespace {

checked_mutex blocked_list_lock;
std::shared_ptr<const blocked_avatar_ids> blocked KEROVA_GUARDED_BY(blocked_list_lock);

// The list after change(copy); an emptied one is released. The old list
// is let go outside the lock.
template <typename F>
void change_blocked_list(F change) {
  std::shared_ptr<const blocked_avatar_ids> old;
  checked_lock hold(blocked_list_lock);
  auto next = blocked ? std::make_shared<blocked_avatar_ids>(*blocked)
                      : std::make_shared<blocked_avatar_ids>();
  if (!change(*next)) return;
  old = std::move(blocked);
  if (!next->empty()) blocked = std::move(next);
}

}  // namespace

std::shared_ptr<const blocked_avatar_ids> blocked_avatar_list() {
  checked_lock hold(blocked_list_lock);
  return blocked;
}

int find_blocked_avatar(uint16_t avatar_id) {
  std::shared_ptr<const blocked_avatar_ids> list = blocked_avatar_list();
  if (!list) return -1;
  auto at = std::find(list->begin(), list->end(), avatar_id);
  return at == list->end() ? -1 : int(at - list->begin());
}

void add_blocked_avatar(uint16_t avatar_id) {
  change_blocked_list([avatar_id](blocked_avatar_ids& ids) {
    if (std::find(ids.begin(), ids.end(), avatar_id) != ids.end()) return false;
    ids.push_back(avatar_id);
    return true;
  });
}

void remove_blocked_avatar(uint16_t avatar_id) {
  change_blocked_list([avatar_id](blocked_avatar_ids& ids) {
    auto at = std::find(ids.begin(), ids.end(), avatar_id);
    if (at == ids.end()) return false;
    ids.erase(at);
    return true;
  });
}

void replace_blocked_avatars(std::span<const uint16_t> ids) {
  change_blocked_list([ids](blocked_avatar_ids& list) {
    list.clear();
    for (uint16_t id : ids) {
      if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    }
    return true;
  });
}

// ---- Object menus -------------------------------------------------------------

namespace {
checked_mutex menu_object_lock;
uint8_t menu_object_key[8] KEROVA_GUARDED_BY(menu_object_lock) = {};
}  // namespace

void set_current_menu_object(const uint8_t key[8]) {
  checked_lock hold(menu_object_lock);
  std::memcpy(menu_object_key, key, 8);
}

void current_menu_object(uint8_t key[8]) {
  checked_lock hold(menu_object_lock);
  std::memcpy(key, menu_object_key, 8);
}

void send_menu_selection(uint32_t item_number) {
  const int32_t session = server_connection.connection_id.load();
  if (session < 0) return;
  uint8_t job[menu_selection_job_size];
  store_u32(job, REQUEST_TYPE_MENU_SELECTED);
  {
    checked_lock hold(menu_object_lock);
    std::memcpy(job + 4, menu_object_key, 8);
  }
  store_u32(job + 12, item_number);
  window_put_job(2, session, std::span<const uint8_t>(job, sizeof job));
}

// ---- Camera ---------------------------------------------------------------------

void set_camera_zoom(float value) {
  (void)store_camera_zoom(value);
  current_user_port().post_to_dialog(CAMERA_DIALOG, CAMERA_REFRESH_CODE);
}

void set_camera_offset(float value) { store_camera_offset(value); }
void set_camera_parameter(float value) { store_camera_parameter(value); }
void set_camera_target_avatar(uint16_t avatar_id) { store_camera_target_avatar(avatar_id); }

// ---- Renderer at exit ----------------------------------------------------------

void release_d3d12() {}

void release_d3d11() {
  if (!render_running()) return;
  // Each stop raises its renderer's stop flag and joins the render thread
  // before the device goes.
  if (window_display_open()) {
    stop_window_renderer();
  } else {
    release_null_renderer();
  }
}

int renderer_is_present() { return 1; }

int32_t get_msaa_samples() { return render_get_msaa_samples(); }

// ---- Links and files -----------------------------------------------------------

namespace {

// Where the details lie: CLIENT_URL2's copy of the PROCEED fields
// (login_exchange.cpp writes them) and the server-list entry's
// (server_list.h).
struct client_url2_fields {
  static constexpr size_t name = 324, text = 388, picture = 644, detail_a = 660, detail_b = 661,
                          detail_c = 662;
};
struct server_url2_fields {
  static constexpr size_t name = 282, text = 346, picture = 610, detail_a = 626, detail_b = 627,
                          detail_c = 628;
};

template <typename From>
void copy_details(std::span<uint8_t, link_details_size> out, const uint8_t* row) {
  std::memcpy(out.data() + link_details::name, row + From::name, 64);
  std::memcpy(out.data() + link_details::text, row + From::text, 256);
  std::memcpy(out.data() + link_details::picture, row + From::picture, 16);
  out[link_details::detail_a] = row[From::detail_a];
  out[link_details::detail_b] = row[From::detail_b];
  std::memcpy(out.data() + link_details::detail_c, row + From::detail_c, 2);
}

// The server list's key of a link: MD5 of host (256 bytes) and u16 port;
// false for a link that does not parse or names a path.
bool server_list_key_of(std::string_view link, uint8_t key[16]) {
  url_parts parts{};
  if (parse_url(link, parts) != 0) return false;
  std::string_view path = url_field_text(parts.path);
  if (!path.empty() && path != "/") return false;
  uint8_t text[258] = {};
  std::memcpy(text, parts.host, sizeof parts.host);
  store_u16(text + 256, uint16_t(parts.port == 0 ? default_server_port : parts.port));
  md5_context md5;
  md5_init(md5);
  md5_update(md5, text);
  md5_final(md5, key);
  return true;
}

}  // namespace

bool get_server_info_for_link(std::span<uint8_t, link_details_size> out, std::string_view link) {
  std::fill(out.begin(), out.end(), uint8_t(0));
  if (link.size() > link_field_size) link = link.substr(0, link_field_size);
  db_transaction transaction;
  transaction.begin_or_stop(inventory_database, "get_server_info_for_link()");
  bool found = false;
  {
    using namespace inventory_client_url2_table;
    std::vector<uint8_t> row(row_size, 0);
    client_link_checksum(link, row.data() + checksum.offset);
    if (db_found(db_retrieve(inventory_tables[row_number], row, db_equal, "checksum"),
                 "get_server_info_for_link() : db_retrieve(CLIENT_URL2)")) {
      copy_details<client_url2_fields>(out, row.data());
      found = true;
    }
  }
  uint8_t key[16];
  if (!found && server_list_key_of(link, key)) {
    using namespace inventory_server_url2_table;
    std::vector<uint8_t> row(row_size, 0);
    std::memcpy(row.data() + checksum.offset, key, 16);
    if (db_found(db_retrieve(inventory_tables[row_number], row, db_equal, "PRIMARY"),
                 "get_server_info_for_link() : db_retrieve(SERVER_URL2)")) {
      copy_details<server_url2_fields>(out, row.data());
      found = true;
    }
  }
  transaction.commit_or_stop("get_server_info_for_link()");
  return found;
}

int32_t open_file_record(std::string_view name, file_record& out) {
  out.size = 0;
  if (int rc = file_open_read(name, out.file); rc < 0) {
    out.handle = int32_t(rc);
    return out.handle;
  }
  out.handle = out.file.fd;
  int64_t size = file_size(out.file);
  out.size = size > 0 ? size : 0;
  return out.handle;
}

int compare_u64_keys(const void* a, const void* b) {
  uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? 1 : x > y ? -1 : 0;
}

// ---- Accessors and senders ------------------------------------------------------

void set_blockings_list(uint32_t mask) {
  user_port& port = current_user_port();
  if ((mask & BLOCKING_CLOSES_INVENTORY) && port.is_dialog_open(INVENTORY_DIALOG)) {
    port.close_dialog(INVENTORY_DIALOG);
  }
  port.post_to_dialog(PEOPLE_DIALOG, BLOCKINGS_CHANGED_CODE);
}

uint32_t blockings_mask() { return current_blocking_flags(); }

namespace {
std::atomic<bool> mesh_editor_open{false};
}

void set_mesh_editor_open(bool open) { mesh_editor_open = open; }
bool is_mesh_editor_open() { return mesh_editor_open; }

bool send_my_vehicle_move(std::span<const uint8_t, 270> record, uint32_t value) {
  if (!own_move_switch) return false;
  if (record[OWN_VEHICLE_COUNT_AT] > OWN_VEHICLE_MAX_ENTRIES) {
    trace_printf("error: own vehicle record of %u entries not sent\n",
                 unsigned(record[OWN_VEHICLE_COUNT_AT]));
    return false;
  }
  uint32_t checksum = 1;
  adler32_update(checksum, record);
  const uint32_t now = movement_clock();
  checked_lock hold(vehicle_move_lock);
  pending_vehicle_move& m = own_vehicle_move;
  m.valid = 1;
  m.awaiting_ack = 1;
  m.retry_time = now + OWN_MOVE_RESEND_MS;
  m.checksum = checksum;
  m.vehicle_id = value;
  std::memcpy(m.record, record.data(), OWN_VEHICLE_RECORD_SIZE);
  return my_vehicle_move_job();
}

image_alpha image_alpha_kind(const pixel_image& image) {
  const uint8_t* p = image.data();
  const size_t n = size_t(image.width) * image.height;
  if (n == 0 || !p) return ALPHA_ALL_OPAQUE;
  const uint8_t first = p[3];
  for (size_t i = 1; i < n; ++i) {
    if (p[4 * i + 3] != first) return ALPHA_MIXED;
  }
  if (first == 255) return ALPHA_ALL_OPAQUE;
  if (first == 0) return ALPHA_ALL_CLEAR;
  return ALPHA_MIXED;
}

int32_t scale_font_record(const font_record& font, std::u16string_view text) {
  font_record scaled = font;
  scaled.height = scale_length(font.height);
  return unscale_length(font_text_width(scaled, text));
}

// ---- The picture panel -----------------------------------------------------------

namespace {
struct picture_panel_state {
  int32_t width = -1, height = -1;  // the scaled size last drawn
  bool decoded = false;
  pixel_image picture;
};
picture_panel_state panel;  // main thread

std::span<const uint8_t> embedded_panel_picture() {
  const embedded_resource* r = find_resource(PICTURE_PANEL_RESOURCE, RESOURCE_TYPE_OWN);
  if (!r) return {};
  return {r->data, r->size};
}
}  // namespace

std::span<const uint8_t> (*picture_panel_file)() = embedded_panel_picture;

bool draw_picture_panel(int32_t width, int32_t height) {
  const int32_t w = scale_length(width), h = scale_length(height);
  if (w <= 0 || h <= 0 || (w == panel.width && h == panel.height)) return false;
  panel.width = w;
  panel.height = h;
  if (!panel.decoded) {
    panel.decoded = true;
    std::span<const uint8_t> file = picture_panel_file();
    if (file.empty() || decode_image_file_to_pixels(file, panel.picture) != 0) {
      trace_printf("warning: picture panel: resource %d not decoded - grey only\n",
                   PICTURE_PANEL_RESOURCE);
      release_pixel_image(panel.picture);
    }
  }
  const uint32_t grey = make_pixel(100, 100, 100, 255);
  pixel_image shown;
  if (panel.picture.empty() ||
      create_pixel_image(panel.picture, uint32_t(w), uint32_t(h), grey, true, shown, false, true) !=
          0) {
    allocate_pixel_image(shown, uint32_t(w), uint32_t(h));
    uint8_t* p = shown.data();
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) std::memcpy(p + 4 * i, &grey, 4);
  }
  draw_image(0, 0, w, h, std::span<const uint8_t>(shown.data(), shown.byte_count()),
             PICTURE_PANEL_CONTROL, true, false);
  return true;
}

void reset_picture_panel() { panel = picture_panel_state{}; }
