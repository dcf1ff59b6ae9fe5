// The mesh attribute built-ins: each checks its arguments and turns them
// into the payload of its move command; the server world appends it to the
// open move or changes the mesh at once.
#include <cmath>
#include <cstring>

#include "core/little_endian.h"
#include "scene/quaternions.h"
#include "script/builtin_call.h"
#include "script_world/world_builtins.h"
#include "tables/object_item2_table.h"

namespace {

namespace wb = world_builtins;

enum : uint32_t {
  code_position = 2,
  code_rotation = 3,
  code_active = 4,
  code_color = 5,
  code_transparency = 6,
  code_uv = 8,
  code_light = 11,
  code_glow = 12,
  code_lightning = 13,
  code_texture = 14,
};
constexpr uint32_t event_image_dropped = 12;

int apply(pcode_machine& m, int32_t mesh_nr, uint32_t code, std::span<const uint8_t> value) {
  const script_world_services* w = m.context->world;
  if (w == nullptr || w->set_mesh_attribute == nullptr) return E_INTERN_ERROR;
  return w->set_mesh_attribute(w->user, *m.context, mesh_nr, code, value) < 0 ? E_BAD_ARGUMENT : 0;
}

int fail(pcode_machine& m, const char* text) {
  set_builtin_error(*m.context, "%s", text);
  return E_BAD_ARGUMENT;
}

void color_bytes(int32_t color, uint8_t out[3]) {
  out[0] = uint8_t(color);
  out[1] = uint8_t(uint32_t(color) >> 8);
  out[2] = uint8_t(uint32_t(color) >> 16);
}

bool in_range(float v, float low, float high) { return v >= low && v <= high; }  // NaN: false

bool pop_vector(pcode_machine& m, float v[3]) {
  const uint8_t* p = m.bytes(m.pop_address(), 12, false);
  if (p == nullptr) return false;
  for (int k = 0; k < 3; ++k) v[k] = load_f32(p + 4 * k);
  return true;
}

int cmd_set_mesh_active(pcode_machine& m) {
  int32_t enable = m.pop_int();
  int32_t mesh = m.pop_int();
  if (m.fault != nullptr) return 0;
  uint8_t v[1] = {uint8_t(enable)};
  return apply(m, mesh, code_active, v);
}

int cmd_set_mesh_position(pcode_machine& m) {
  float p[3];
  if (!pop_vector(m, p)) return 0;
  int32_t mesh = m.pop_int();
  if (m.fault != nullptr) return 0;
  uint8_t v[6];
  const int order[3] = {0, 2, 1};  // x, vertical, y
  for (int k = 0; k < 3; ++k) {
    double mm = std::round(double(p[order[k]]) * 1000.0);
    if (!(mm >= -32768.0 && mm <= 32767.0)) return fail(m, "error: bad position\n");
    store_u16(v + 2 * k, uint16_t(int16_t(mm)));
  }
  return apply(m, mesh, code_position, v);
}

int cmd_set_mesh_rotation(pcode_machine& m) {
  float r[3];
  if (!pop_vector(m, r)) return 0;
  int32_t mesh = m.pop_int();
  if (m.fault != nullptr) return 0;
  for (float a : r)
    if (!in_range(a, -360.0f, 720.0f)) return fail(m, "error: bad rotation\n");
  constexpr double radians = 3.14159265358979323846 / 180.0;
  quaternion q;
  quaternion_from_euler(r[2] * radians, r[0] * radians, r[1] * radians, q);
  uint64_t packed = 0;
  quaternion_compress(q, packed);
  uint8_t v[8];
  store_u64(v, packed);
  return apply(m, mesh, code_rotation, v);
}

int cmd_set_mesh_color(pcode_machine& m) {
  int32_t color = m.pop_int();
  int32_t mesh = m.pop_int();
  if (m.fault != nullptr) return 0;
  uint8_t v[3];
  color_bytes(color, v);
  return apply(m, mesh, code_color, v);
}

int cmd_set_mesh_transparency(pcode_machine& m) {
  float t = m.pop_float();
  int32_t mesh = m.pop_int();
  if (m.fault != nullptr) return 0;
  if (!in_range(t, 0.0f, 1.0f)) return fail(m, "error: transparency must be between 0.0 and 1.0\n");
  uint8_t v[1] = {uint8_t(t * 255.0f)};
  return apply(m, mesh, code_transparency, v);
}

int cmd_set_mesh_uv(pcode_machine& m) {
  int n = m.count_ints;
  int32_t args[7] = {};
  for (int k = n - 1; k >= 0; --k) args[k] = m.pop_int();
  if (m.fault != nullptr) return 0;
  int32_t mode = args[1];
  // The argument rules of the modes (no message).
  if (mode < 0 || mode > 5) return E_BAD_ARGUMENT;
  if (mode == 0 && n != 2 && n != 7) return E_BAD_ARGUMENT;
  if (mode != 0 && n < 4) return E_BAD_ARGUMENT;
  if ((n == 5 || n == 6) && mode < 3) return E_BAD_ARGUMENT;
  if (n == 6 && mode != 3) return E_BAD_ARGUMENT;
  uint8_t v[9];
  store_u32(v, uint32_t(args[2]));  // u and v as float bits
  store_u32(v + 4, uint32_t(args[3]));
  v[8] = uint8_t(mode + (args[6] != 0) * 8 + (args[4] != 0) * 64 + (args[5] != 0) * 128);
  return apply(m, args[0], code_uv, v);
}

int set_light(pcode_machine& m, int32_t mesh, int32_t color, float attenuation, float range,
              int32_t cone) {
  if (!in_range(attenuation, 0.0f, 1.0f))
    return fail(m, "error: attenuation must be between 0.0 and 1.0\n");
  if (!in_range(range, 0.0f, 65.535f))
    return fail(m, "error: range must be between 0.0 and 65.535\n");
  if (cone < 0 || cone > 255) return fail(m, "error: cone must be between 0 and 255\n");
  uint8_t v[7];
  v[0] = uint8_t(cone);
  color_bytes(color, v + 1);
  v[4] = uint8_t(attenuation * 255.0f);
  store_u16(v + 5, uint16_t(range * 1000.0f));
  return apply(m, mesh, code_light, v);
}

int cmd_set_mesh_light(pcode_machine& m) {
  int32_t cone = m.count_ints >= 5 ? m.pop_int() : 0;
  float range = m.pop_float();
  float attenuation = m.pop_float();
  int32_t color = m.pop_int();
  int32_t mesh = m.pop_int();
  if (m.fault != nullptr) return 0;
  return set_light(m, mesh, color, attenuation, range, cone);
}

int cmd_ml(pcode_machine& m) {
  float range = m.pop_float();
  float attenuation = m.pop_float();
  int32_t color = m.pop_int();
  int32_t mesh = m.pop_int();
  if (m.fault != nullptr) return 0;
  return set_light(m, mesh, color, attenuation, range, 0);
}

int cmd_set_mesh_glow(pcode_machine& m) {
  int32_t color = m.pop_int();
  int32_t mesh = m.pop_int();
  if (m.fault != nullptr) return 0;
  if ((uint32_t(color) >> 24) != 0) return fail(m, "error: bad color value\n");
  uint8_t v[3];
  color_bytes(color, v);
  return apply(m, mesh, code_glow, v);
}

int cmd_set_mesh_lightning(pcode_machine& m) {
  int32_t sunlight = m.pop_int();
  int32_t ambiant = m.pop_int();
  int32_t mesh = m.pop_int();
  if (m.fault != nullptr) return 0;
  if ((ambiant != 0 && ambiant != 1) || (sunlight != 0 && sunlight != 1))
    return fail(m, "error: bad ambiant/sunlight values\n");
  uint8_t v[1] = {uint8_t((1 - ambiant) << 6 | (1 - sunlight) << 7)};
  return apply(m, mesh, code_lightning, v);
}

int cmd_set_mesh_texture(pcode_machine& m) {
  std::u16string name;
  if (!wb::pop_string(m, name)) return 0;
  int32_t mesh = m.pop_int();
  if (m.fault != nullptr) return 0;
  uint8_t signature[16] = {};
  script_run_context& c = *m.context;
  if (name.empty()) {
    if (c.event_number == int32_t(event_image_dropped) && !c.move_buffer_open &&
        c.object_id < attachment_id_first)
      std::memcpy(signature, c.event_data.data() + 16, 16);
  } else {
    uint8_t stored[32];
    if (wb::make_item_name(stored, name) < 0) return E_BAD_ARGUMENT;
    if (wb::port_of(m) == nullptr) return wb::no_world(m);
    row_of<object_item2_table::layout> item;
    if (wb::find_current_object_item(m, item, stored) < 0) {
      if (m.fault != nullptr) return 0;
      return fail(m, "error: texture not found\n");
    }
    if (item[object_item2_table::type] != wb::kind_texture)
      return fail(m, "error: item has bad type\n");
    std::memcpy(signature, item + object_item2_table::content, 16);
  }
  return apply(m, mesh, code_texture, signature);
}

const builtin_binding meshes[] = {
    {u"set_mesh_active", cmd_set_mesh_active},
    {u"set_mesh_position", cmd_set_mesh_position},
    {u"set_mesh_rotation", cmd_set_mesh_rotation},
    {u"set_mesh_color", cmd_set_mesh_color},
    {u"set_mesh_transparency", cmd_set_mesh_transparency},
    {u"set_mesh_uv", cmd_set_mesh_uv},
    {u"set_mesh_light", cmd_set_mesh_light},
    {u"$ml", cmd_ml},
    {u"set_mesh_glow", cmd_set_mesh_glow},
    {u"set_mesh_lightning", cmd_set_mesh_lightning},
    {u"set_mesh_texture", cmd_set_mesh_texture},
};

}  // namespace

std::span<const builtin_binding> mesh_builtin_bindings() { return meshes; }
