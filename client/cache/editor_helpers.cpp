// The object editor's helpers on the edited object.
#include "client/cache/editor_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/cache/container_replies.h"
#include "client/session/server_connection.h"
#include "client/ui/edit_object_state.h"
#include "client/world/world_tables.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "editor/mesh_container_check.h"
#include "gui/controls.h"
#include "gui/edit_field.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "platform/clock.h"
#include "scene/mesh_placement.h"
#include "tables/cache_cached_object4_table.h"
#include "tables/schema_client.h"

namespace {

namespace co = cache_cached_object4_table;

constexpr uint8_t kind_mesh = 0;
constexpr uint8_t kind_texture = 1;
constexpr uint32_t meshes_max = 32;
constexpr uint32_t mesh_entry_bytes = 96;
constexpr uint32_t area_side = 65536;
// The placement bytes of the object: u16 x, y, z, the rotation, the level.
constexpr uint32_t placement_bytes = 15;
static_assert(co::position.size == placement_bytes);
static_assert(sizeof(editor_helper_state::saved_placement) == placement_bytes);
static_assert(co::position_level == co::position.offset + 14);

void put_to_server(std::span<const uint8_t> job) {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) put_job(6, uint32_t(session), job);
}

// The edited object's page 0 and mesh table, copied under their lock.
struct edited_object_copy {
  std::array<uint8_t, 500> record;
  std::array<uint8_t, 3072> meshes;
  uint8_t selected_mesh;
};
edited_object_copy copy_edited_object() {
  std::lock_guard<std::mutex> hold(edit_object_state.lock);
  return {edit_object_state.object_record, edit_object_state.object_meshes, edit_object_state.selected_mesh};
}

void placement_of(rigid_transform& out, const edited_object_copy& o, uint32_t index) {
  fatal_check(index < meshes_max, "mesh_world_placement: mesh index");
  mesh_world_placement(out, o.record.data() + co::position.offset,
                       o.meshes.data() + index * mesh_entry_bytes + co::mesh_position.offset);
}

// Toward zero, held to the int32 range (a footprint of wild content stays
// a number).
int32_t toward_zero(float v) {
  if (!(v == v)) return 0;
  double t = std::trunc(double(v));
  return int32_t(std::clamp(t, double(std::numeric_limits<int32_t>::min()),
                            double(std::numeric_limits<int32_t>::max())));
}

int64_t rounded(double v, int64_t low, int64_t high) {
  if (!(v == v)) return std::clamp<int64_t>(0, low, high);
  return int64_t(std::clamp(std::round(v), double(low), double(high)));
}

bool area_allowed(uint8_t x, uint8_t z) {
  domain_key key;
  if (!get_area_domain_key(world_area{x, z}, key)) return false;
  if (key.area_status == 0) return true;
  // Negative ranks are bans.
  return int8_t(placement_member_rank(key.domain_id)) >= 1;
}

// The part of an axis [first, last] that area a covers.
uint64_t axis_part(int64_t a, int64_t first, int64_t last) {
  if (a == first >> 16) return area_side - uint64_t(first & 0xFFFF);
  if (a == last >> 16) return uint64_t(last & 0xFFFF) + 1;
  return area_side;
}

}  // namespace

void (*editor_put_job)(std::span<const uint8_t> job) = put_to_server;
uint8_t (*placement_member_rank)(uint32_t domain_id) = get_domain_flag_byte;


float seconds_to_milliseconds(float seconds) { return float(std::round(double(seconds) * 1000.0)); }

uint32_t mesh_part_count(const uint8_t mesh_sign[16]) {
  if (is_zero_signature(mesh_sign)) return 1;
  cache_transaction t;
  t.begin_or_join(cache_database, "mesh_part_count()");
  std::optional<std::vector<uint8_t>> blob = read_client_blob(kind_mesh, 0, mesh_sign);
  t.commit_or_stop("mesh_part_count()");
  fatal_check(blob.has_value(), "mesh_part_count: mesh not in the client cache");
  if (blob->size() < stored_mesh::header_size) {
    trace_printf("error: mesh_part_count() : cached mesh of %zu bytes, shorter than its header\n",
                 blob->size());
    return 1;
  }
  return std::max<uint32_t>(1, load_u32(blob->data() + stored_mesh::header_weight));
}

int32_t count_selected_items(int32_t list_id) {
  int32_t n = 0;
  const int32_t lines = get_item_count(list_id);
  for (int32_t i = 1; i <= lines; ++i)
    if (is_item_selected(i, list_id)) ++n;
  return n;
}

bool is_single_script_selected() {
  std::shared_ptr<const std::vector<uint8_t>> items = editor_helpers.items;
  if (!items) return false;
  const std::vector<uint8_t>& a = *items;
  const uint64_t n =
      a.size() < 4 ? 0 : std::min<uint64_t>(load_u32(a.data()), (a.size() - 4) / object_item_entry_bytes);
  int32_t scripts = 0;
  const int32_t lines = get_item_count(ITEM_LIST_CONTROL);
  for (int32_t i = 1; i <= lines; ++i) {
    if (!is_item_selected(i, ITEM_LIST_CONTROL) || uint64_t(i) > n) continue;
    if (a[4 + size_t(i - 1) * object_item_entry_bytes + 4] == ITEM_TYPE_SCRIPT) ++scripts;
  }
  return scripts == 1;
}

void prefetch_mesh_textures(const uint8_t mesh_sign[16]) {
  if (is_zero_signature(mesh_sign)) return;
  std::vector<uint8_t> request;
  {
    cache_transaction t;
    t.begin_or_join(cache_database, "prefetch_mesh_textures()");
    std::optional<std::vector<uint8_t>> mesh = read_client_blob(kind_mesh, 0, mesh_sign);
    if (mesh) {
      // A content that fails the mesh check lists no part: nothing to ask.
      for (const stored_mesh::part_texture_signs& part : stored_mesh::list_mesh_texture_signs(*mesh)) {
        for (int slot = 2; slot <= 4; ++slot) {
          const uint8_t* sign = part.data() + 16 * slot;
          if (is_zero_signature(sign) || is_container_cached(kind_texture, sign, true)) continue;
          if ((request.size() / 18) >= prefetch_textures_max) break;
          if (request.empty()) request.resize(5);
          size_t at = request.size();
          request.resize(at + 18);
          request[at] = kind_texture;
          request[at + 1] = 255;
          std::memcpy(request.data() + at + 2, sign, 16);
        }
      }
    }
    t.commit_or_stop("prefetch_mesh_textures()");
  }
  if (request.empty()) return;
  store_u32(request.data(), REQUEST_TYPE_LOAD_CONTAINERS);
  request[4] = PREFETCH_REPLY_CLASS;
  note_container_request(PREFETCH_REPLY_CLASS);
  editor_put_job(request);
}

void open_script_window(uint32_t object_id, std::span<const uint8_t, object_item_entry_bytes> item) {
  if (editor_helpers.script_window_open) return;
  editor_helpers.script_window_open = true;
  editor_helpers.script_object_id = object_id;
  std::memcpy(editor_helpers.script_item.data(), item.data(), object_item_entry_bytes);
  {
    // The script lock answers of the cnet6 thread compare with these.
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    edit_object_state.script_object_id = object_id;
    edit_object_state.script_item_number = load_u32(item.data());
  }
  current_user_port().open_dialog(DIALOG_SCRIPT_WINDOW);
}

void open_edit_mesh_window() {
  if (is_mesh_editor_open()) return;
  set_mesh_editor_open(true);
  current_user_port().open_dialog(DIALOG_EDIT_MESH);
}

void mesh_world_placement(rigid_transform& out, uint32_t mesh_index) {
  placement_of(out, copy_edited_object(), mesh_index);
}

void show_selected_mesh_placement() {
  const edited_object_copy o = copy_edited_object();
  mesh_display_record& d = editor_helpers.mesh_display;
  placement_of(d.placement, o, o.selected_mesh);
  d.level = int8_t(o.record[co::position_level]);
  quaternion q;
  matrix_to_quaternion(d.placement.rotation, q);
  quaternion_conjugate(q, d.rotation);
  current_user_port().post_to_dialog(DIALOG_EDIT_MESH, CODE_MESH_PLACEMENT_SHOWN);
}

void compute_object_footprint(area_footprint& f) {
  fatal_check(!is_mesh_editor_open(), "compute_object_footprint: the Edit Mesh window is open");
  f = {};
  const edited_object_copy o = copy_edited_object();
  const uint32_t count = std::min<uint32_t>(o.record[co::mesh_count.offset], meshes_max);
  bool first = true;
  cache_transaction t;
  t.begin_or_join(cache_database, "compute_object_footprint()");
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* sign = o.meshes.data() + i * mesh_entry_bytes + co::mesh_sign.offset;
    if (is_zero_signature(sign) || !is_container_cached(kind_mesh, sign, false)) continue;
    std::optional<std::vector<uint8_t>> mesh = read_client_blob(kind_mesh, 0, sign);
    if (!mesh) continue;
    rigid_transform p;
    placement_of(p, o, i);
    vector3 low, high;
    if (!mesh_bounding_box(*mesh, p, low, high)) {
      trace_printf("error: compute_object_footprint() : mesh %u of the object has no box\n", i);
      continue;
    }
    const area_footprint b{toward_zero(low.x), toward_zero(high.x), toward_zero(low.z), toward_zero(high.z)};
    if (first) {
      f = b;
      first = false;
      continue;
    }
    f.x_min = std::min(f.x_min, b.x_min);
    f.x_max = std::max(f.x_max, b.x_max);
    f.z_min = std::min(f.z_min, b.z_min);
    f.z_max = std::max(f.z_max, b.z_max);
  }
  t.commit_or_stop("compute_object_footprint()");
}

uint32_t placement_penalty(const area_footprint& f, int32_t dx, int32_t dz) {
  uint8_t area_x, area_z;
  {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    area_x = edit_object_state.object_record[co::x.offset];
    area_z = edit_object_state.object_record[co::y.offset];
  }
  const int64_t a = int64_t(area_x) * area_side, b = int64_t(area_z) * area_side;
  const int64_t x0 = a + f.x_min + dx, z0 = b + f.z_min + dz;
  int64_t x1 = a + f.x_max + dx, z1 = b + f.z_max + dz;
  if (x0 < x1) --x1;
  if (z0 < z1) --z1;
  uint64_t penalty = 0;
  for (int64_t z = z0 >> 16; z <= z1 >> 16; ++z) {
    for (int64_t x = x0 >> 16; x <= x1 >> 16; ++x) {
      if (area_allowed(uint8_t(x), uint8_t(z))) continue;
      penalty += axis_part(z, z0, z1) + axis_part(x, x0, x1);
    }
  }
  return uint32_t(std::min<uint64_t>(penalty, UINT32_MAX));
}

bool find_allowed_shift(const area_footprint& f, int32_t& dx, int32_t& dz) {
  dx = dz = 0;
  uint16_t x, z;
  {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    x = load_u16(edit_object_state.object_record.data() + co::position.offset);
    z = load_u16(edit_object_state.object_record.data() + co::position.offset + 4);
  }
  const int32_t candidates[4][2] = {
      {int32_t(area_side) - (f.x_min & 0xFFFF), 0},
      {0, int32_t(area_side) - (f.z_min & 0xFFFF)},
      {-1 - (f.x_max & 0xFFFF), 0},
      {0, -1 - (f.z_max & 0xFFFF)},
  };
  bool found = false;
  uint32_t best = shift_cost_limit;
  for (const auto& c : candidates) {
    const int64_t nx = int64_t(x) + c[0], nz = int64_t(z) + c[1];
    if (nx < 0 || nx > 65535 || nz < 0 || nz > 65535) continue;
    const uint32_t cost = uint32_t(std::abs(c[0]) + std::abs(c[1]));
    if (cost >= best) continue;
    if (placement_penalty(f, c[0], c[1]) != 0) continue;
    best = cost;
    dx = c[0];
    dz = c[1];
    found = true;
  }
  return found;
}

uint32_t current_placement_penalty() {
  area_footprint f;
  compute_object_footprint(f);
  return placement_penalty(f, 0, 0);
}

void save_field_undo_states() {
  for (int32_t id : placement_undo_controls) save_text_undo_state(id);
}

void check_edit_preview() {
  if (clock_read_tick() - editor_helpers.last_placement_edit > edit_preview_idle_ms) {
    restore_edited_placement();
  } else if (editor_helpers.preview_wanted) {
    editor_helpers.preview_running = true;
    editor_helpers.preview_countdown = edit_preview_frames;
  } else {
    restore_edited_placement();
  }
}

void save_edited_placement() {
  std::lock_guard<std::mutex> hold(edit_object_state.lock);
  const uint8_t* r = edit_object_state.object_record.data();
  editor_helpers.saved_area[0] = r[co::x.offset];
  editor_helpers.saved_area[1] = r[co::y.offset];
  std::memcpy(editor_helpers.saved_placement, r + co::position.offset, placement_bytes);
  editor_helpers.placement_saved = true;
}

void restore_edited_placement() {
  if (!editor_helpers.placement_saved) return;
  uint8_t p[placement_bytes];
  std::memcpy(p, editor_helpers.saved_placement, placement_bytes);
  {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    uint8_t* r = edit_object_state.object_record.data();
    r[co::x.offset] = editor_helpers.saved_area[0];
    r[co::y.offset] = editor_helpers.saved_area[1];
    std::memcpy(r + co::position.offset, p, placement_bytes);
    edit_object_state.edited_area = uint16_t(editor_helpers.saved_area[0] | editor_helpers.saved_area[1] << 8);
  }
  edit_placement_fields& fields = editor_helpers.fields;
  const double position[3] = {double(load_u16(p)),
                              double(int32_t(int8_t(p[14])) * int32_t(area_side) + load_u16(p + 2)),
                              double(load_u16(p + 4))};
  quaternion q;
  unpack_rotation(load_u64(p + 6), q);
  double z_angle, x_angle, y_angle;
  quaternion_to_euler(q, z_angle, x_angle, y_angle);
  const double angles[3] = {x_angle, y_angle, z_angle};
  for (int a = 0; a < 3; ++a) {
    fields.object_position[a].value = position[a];
    fields.object_position[a].state = NUMBER_FIELD_SETTLED;
    fields.object_angles[a].value = std::round(angles[a] / milli_degree_radians);
    fields.object_angles[a].state = NUMBER_FIELD_SETTLED;
  }
}

void store_object_placement_fields() {
  const edit_placement_fields& fields = editor_helpers.fields;
  const int64_t x = rounded(number_field_value(fields.object_position[0]), 0, 65535);
  const int64_t z = rounded(number_field_value(fields.object_position[2]), 0, 65535);
  // y carries the level above its 16 bits.
  const int64_t y = rounded(number_field_value(fields.object_position[1]), -128 * int64_t(area_side),
                            128 * int64_t(area_side) - 1);
  quaternion q;
  quaternion_from_euler(number_field_value(fields.object_angles[2]) * milli_degree_radians,
                        number_field_value(fields.object_angles[0]) * milli_degree_radians,
                        number_field_value(fields.object_angles[1]) * milli_degree_radians, q);
  uint64_t rotation;
  quaternion_compress(q, rotation);
  std::lock_guard<std::mutex> hold(edit_object_state.lock);
  uint8_t* r = edit_object_state.object_record.data() + co::position.offset;
  store_u16(r, uint16_t(x));
  store_u16(r + 2, uint16_t(y & 0xFFFF));
  store_u16(r + 4, uint16_t(z));
  store_u64(r + 6, rotation);
  r[14] = uint8_t(int8_t(y >> 16));
}

void store_mesh_placement_fields() {
  const edit_placement_fields& fields = editor_helpers.fields;
  int64_t p[3];
  for (int a = 0; a < 3; ++a) p[a] = rounded(number_field_value(fields.mesh_position[a]), -32768, 32767);
  quaternion q;
  quaternion_from_euler(number_field_value(fields.mesh_angles[2]) * milli_degree_radians,
                        number_field_value(fields.mesh_angles[0]) * milli_degree_radians,
                        number_field_value(fields.mesh_angles[1]) * milli_degree_radians, q);
  uint64_t rotation;
  quaternion_compress(q, rotation);
  std::lock_guard<std::mutex> hold(edit_object_state.lock);
  const uint32_t index = edit_object_state.selected_mesh;
  if (index >= meshes_max) return;
  uint8_t* m = edit_object_state.object_meshes.data() + index * mesh_entry_bytes;
  for (int a = 0; a < 3; ++a) store_i16(m + co::mesh_position.offset + 2 * a, int16_t(p[a]));
  store_u64(m + co::mesh_rotation.offset, rotation);
}

void complete_dialog_action(checked_number_field& field, bool accepted) {
  if (field.state != NUMBER_FIELD_PENDING) return;
  if (accepted) {
    field.state = NUMBER_FIELD_SETTLED;
    field.value = field.pending_value;
    set_number_field_colors(field.field, false);
  } else {
    field.state = NUMBER_FIELD_REFUSED;
    set_number_field_colors(field.field, true);
  }
}

uint32_t get_record_u32_64(std::span<const uint8_t> record) {
  fatal_check(record.size() >= 68, "get_record_u32_64: record shorter than 68 bytes");
  return load_u32(record.data() + 64);
}
