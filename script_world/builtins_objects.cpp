// Objects by id, the domain under the script's object and areas: read-only
// built-ins any script may call about any object or area; and the renaming
// of the script's own object.
#include <cmath>
#include <cstdio>

#include "core/time.h"
#include "core/trace.h"
#include "scene/quaternions.h"
#include "script_world/world_builtins.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"

using namespace world_builtins;

namespace {

// The object id argument, or the current object when it was left out.
uint32_t optional_object_id(pcode_machine& m) {
  return m.count_ints > 0 ? uint32_t(m.pop_int()) : m.context->object_id;
}

int object_not_found(pcode_machine& m, uint32_t id) {
  set_builtin_error(*m.context, "error: object id %d was not found\n", int32_t(id));
  return E_BAD_ARGUMENT;
}

int cmd_object_world_position(pcode_machine& m) {
  uint32_t id = uint32_t(m.pop_int());
  uint8_t* out = m.bytes(m.pop_address(), 12, true);
  if (m.fault != nullptr || out == nullptr) return 0;
  row_of<object4_table::layout> row;
  if (!read_object(m, id, row)) return m.fault ? 0 : object_not_found(m, id);
  store_u32(out, uint32_t(row[object4_table::x]) << 24 |
                     uint32_t(load_u16(row + object4_table::position)) << 8);
  store_u32(out + 4, uint32_t(row[object4_table::y]) << 24 |
                         uint32_t(load_u16(row + object4_table::position + 4)) << 8);
  store_u32(out + 8, uint32_t(row[object4_table::level]) << 24 |
                         uint32_t(load_u16(row + object4_table::position + 2)) << 8);
  return 0;
}

float degrees_of(double radians) {
  return float(std::round(radians * 180.0 / M_PI * 1024.0) / 1024.0);
}

int cmd_object_rotation(pcode_machine& m) {
  uint32_t id = uint32_t(m.pop_int());
  uint8_t* out = m.bytes(m.pop_address(), 12, true);
  if (m.fault != nullptr || out == nullptr) return 0;
  row_of<object4_table::layout> row;
  if (!read_object(m, id, row)) return m.fault ? 0 : object_not_found(m, id);
  quaternion q;
  unpack_rotation(load_u64(row + object4_table::rotation), q);
  double yaw, pitch, roll;
  quaternion_to_euler(q, yaw, pitch, roll);
  // About the script's x (pitch), y (roll, the engine's z) and z (yaw, up).
  store_f32(out, degrees_of(pitch));
  store_f32(out + 4, degrees_of(roll));
  store_f32(out + 8, degrees_of(yaw));
  return 0;
}

int object_name_of(pcode_machine& m, uint32_t id, string_destination d) {
  std::u16string name;
  if (is_attachment_id(id)) {
    if (const uint8_t* slot = worn_slot(m, id)) name = widen_latin1_name(slot + 17, 32);
  } else {
    row_of<object4_table::layout> row;
    if (read_object(m, id, row)) name = widen_latin1_name(row + object4_table::name, 32);
  }
  if (m.fault != nullptr) return 0;
  return m.write_string(d.address, d.capacity, name);
}

int cmd_object_name(pcode_machine& m) {
  uint32_t id = optional_object_id(m);
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  return object_name_of(m, id, d);
}

int cmd_object_name_obsolete(pcode_machine& m) {
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  return object_name_of(m, m.context->object_id, d);
}

int object_owner_of(pcode_machine& m, uint32_t id, uint32_t result) {
  uint8_t key[16] = {};
  if (is_attachment_id(id)) {
    script_world_port* p = port_of(m);
    int32_t s = attachment_id_session(id);
    if (p->session_logged_in(s)) p->session_key(s, key);
  } else {
    row_of<object4_table::layout> row;
    if (read_object(m, id, row)) std::memcpy(key, row + object4_table::owner, 16);
  }
  if (m.fault != nullptr) return 0;
  if (uint8_t* out = m.bytes(result, 16, true)) std::memcpy(out, key, 16);
  return 0;
}

int cmd_object_owner(pcode_machine& m) {
  uint32_t id = optional_object_id(m);
  uint32_t result = m.pop_address();
  if (m.fault != nullptr) return 0;
  return object_owner_of(m, id, result);
}

int cmd_object_owner_obsolete(pcode_machine& m) {
  uint32_t result = m.pop_address();
  if (m.fault != nullptr) return 0;
  return object_owner_of(m, m.context->object_id, result);
}

int cmd_object_owner_date(pcode_machine& m) {
  uint32_t id = optional_object_id(m);
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  bool found = false;
  int32_t days = 0;
  if (is_attachment_id(id)) {
    found = true;
    if (const uint8_t* slot = worn_slot(m, id)) days = load_u16(slot + 50);
  } else {
    row_of<object4_table::layout> row;
    found = read_object(m, id, row);
    if (found) days = load_u16(row + object4_table::day);
  }
  if (m.fault != nullptr) return 0;
  if (!found) return m.write_string(d.address, d.capacity, u"");
  date_time_record date{};
  date.year = 2014;
  date.month = 1;
  date.day = 1;
  add_days_to_date(date, days);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", date.year, date.month, date.day);
  return m.write_string(d.address, d.capacity, std::u16string(text, text + 8));
}

int cmd_object_access(pcode_machine& m) {
  int32_t bits = 0;
  if (is_worn(m)) {
    if (const uint8_t* slot = worn_slot(m, m.context->object_id)) bits = load_u16(slot + 56);
  } else {
    row_of<object4_table::layout> row;
    if (read_current_object(m, row)) bits = load_u16(row + object4_table::permission_bits);
  }
  m.push_int(bits);
  return 0;
}

int cmd_object_nb_meshes(pcode_machine& m) {
  int32_t n = 0;
  if (is_worn(m)) {
    if (const uint8_t* slot = worn_slot(m, m.context->object_id)) n = int32_t(load_u32(slot + 52));
  } else {
    row_of<object4_table::layout> row;
    if (read_current_object(m, row)) n = row[object4_table::mesh_count];
  }
  m.push_int(n);
  return 0;
}

int cmd_object_weight(pcode_machine& m) {
  uint32_t id = uint32_t(m.pop_int());
  if (m.fault != nullptr) return 0;
  row_of<object4_table::layout> row;
  bool found = read_object(m, id, row);
  m.push_int(found ? load_u16(row + object4_table::weight) : 0);
  return 0;
}

void nr_key(row_of<object4_table::layout>& row, uint8_t x, uint8_t y, uint16_t nr) {
  std::memset(row, 0, object4_table::row_size);
  row[object4_table::x] = x;
  row[object4_table::y] = y;
  row[object4_table::exists] = 1;
  store_u16(row + object4_table::nr, nr);
}

int cmd_next_object_of_area(pcode_machine& m) {
  uint32_t snr_address = m.pop_address();
  int32_t y = m.pop_int(), x = m.pop_int();
  uint8_t* snr = m.bytes(snr_address, 4, true);
  if (m.fault != nullptr || snr == nullptr) return 0;
  row_of<object4_table::layout> row;
  nr_key(row, uint8_t(x), uint8_t(y), uint16_t(load_u32(snr)));
  bool found = read_record(m, row, RECORD_AT_OR_AFTER, "nr");
  if (m.fault != nullptr) return 0;
  if (found && row[object4_table::x] == uint8_t(x) && row[object4_table::y] == uint8_t(y) &&
      row[object4_table::exists] != 0) {
    store_u32(snr, uint32_t(load_u16(row + object4_table::nr)) + 1);
    m.push_int(int32_t(load_u32(row + object4_table::id)));
  } else {
    store_u32(snr, 0);
    m.push_int(0);
  }
  return 0;
}

bool read_current_domain(pcode_machine& m, row_of<domain5_table::layout>& row, uint32_t& domain) {
  uint8_t area[2];
  current_object_area(m, area);
  const script_world_services* w = m.context->world;
  domain = w->area_domain != nullptr ? w->area_domain(w->user, area) : 0;
  if (domain == 0) return false;
  std::memset(row, 0, domain5_table::row_size);
  store_u32(row, domain);
  return read_record(m, row, RECORD_EQUAL, "primary");
}

int cmd_domain_name(pcode_machine& m) {
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  row_of<domain5_table::layout> row;
  uint32_t domain;
  std::u16string name;
  if (read_current_domain(m, row, domain)) {
    for (int i = 0; i < 32; ++i) {
      char16_t c = char16_t(load_u16(row + domain5_table::name + 2 * i));
      if (c == 0) break;
      name.push_back(c);
    }
  }
  if (m.fault != nullptr) return 0;
  return m.write_string(d.address, d.capacity, name);
}

int cmd_domain_id(pcode_machine& m) {
  uint8_t area[2];
  current_object_area(m, area);
  const script_world_services* w = m.context->world;
  m.push_int(int32_t(w->area_domain != nullptr ? w->area_domain(w->user, area) : 0));
  return 0;
}

int cmd_domain_adult(pcode_machine& m) {
  row_of<domain5_table::layout> row;
  uint32_t domain;
  bool found = read_current_domain(m, row, domain);
  m.push_int(found && row[domain5_table::adult] != 0);
  return 0;
}

// The area's quota record; false without one.
bool read_quota(pcode_machine& m, int32_t x, int32_t y, row_of<area_quotas_table::layout>& row) {
  std::memset(row, 0, area_quotas_table::row_size);
  row[area_quotas_table::x] = uint8_t(x);
  row[area_quotas_table::y] = uint8_t(y);
  return read_record(m, row, RECORD_EQUAL, "area");
}

int32_t weight_limit(pcode_machine& m, int32_t x, int32_t y) {
  row_of<area_quotas_table::layout> row;
  if (!read_quota(m, x, y, row)) return 9000;
  return (row[area_quotas_table::state] != 0
              ? int32_t(load_u32(row + area_quotas_table::quota_limit))
              : 8000) +
         1000;
}

int32_t weight_allocated(pcode_machine& m, int32_t x, int32_t y) {
  row_of<object4_table::layout> row;
  nr_key(row, uint8_t(x), uint8_t(y), 0);
  int32_t sum = 0;
  int mode = RECORD_AT_OR_AFTER;
  while (read_record(m, row, mode, "nr")) {
    if (row[object4_table::x] != uint8_t(x) || row[object4_table::y] != uint8_t(y)) break;
    if (row[object4_table::page] == 0) sum += load_u16(row + object4_table::weight);
    mode = RECORD_AFTER;
  }
  return sum;
}

int cmd_area_weight_limit(pcode_machine& m) {
  int32_t y = m.pop_int(), x = m.pop_int();
  if (m.fault != nullptr) return 0;
  m.push_int(weight_limit(m, x, y));
  return 0;
}

int cmd_area_weight_allocated(pcode_machine& m) {
  int32_t y = m.pop_int(), x = m.pop_int();
  if (m.fault != nullptr) return 0;
  m.push_int(weight_allocated(m, x, y));
  return 0;
}

int cmd_area_weight_available(pcode_machine& m) {
  int32_t y = m.pop_int(), x = m.pop_int();
  if (m.fault != nullptr) return 0;
  int32_t limit = weight_limit(m, x, y);
  m.push_int(limit - weight_allocated(m, x, y));
  return 0;
}

int cmd_area_type(pcode_machine& m) {
  int32_t y = m.pop_int(), x = m.pop_int();
  if (m.fault != nullptr) return 0;
  row_of<area_quotas_table::layout> row;
  int32_t type = 0;
  if (read_quota(m, x, y, row) && row[area_quotas_table::state] != 0)
    type = load_u32(row + area_quotas_table::domain_id) == 0 ? 1 : 2;
  m.push_int(type);
  return 0;
}

int cmd_set_object_name(pcode_machine& m) {
  std::u16string text;
  pop_string(m, text);
  if (m.fault != nullptr) return 0;
  std::u16string_view name = up_to_zero(text);
  if (name.size() > 32) name = name.substr(0, 32);
  uint8_t stored[32] = {};
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] > 255) return E_BAD_ARGUMENT;
    stored[i] = uint8_t(name[i]);
  }
  if (is_worn(m)) {
    if (uint8_t* slot = worn_slot(m, m.context->object_id)) std::memcpy(slot + 17, stored, 32);
    return 0;
  }
  row_of<object4_table::layout> row;
  if (!read_current_object(m, row)) return 0;
  script_world_port* p = port_of(m);
  std::memcpy(row + object4_table::name, stored, 32);
  store_u64(row + object4_table::attributes_stamp, uint64_t(p->unique_time_stamp()));
  if (p->update(row, "id") < 0) {
    m.fail("object record not written");
    return 0;
  }
  p->send_object_attributes(row);
  return 0;
}

// ---- creating objects ----

constexpr double radians_per_degree = 0.017453292519943295;

// A vector argument (three floats); false on a fault or a value that is
// not a number.
bool pop_vector(pcode_machine& m, float out[3]) {
  const uint8_t* p = m.bytes(m.pop_address(), 12, false);
  out[0] = out[1] = out[2] = 0;
  if (p == nullptr) return false;
  for (int k = 0; k < 3; ++k) out[k] = load_f32(p + 4 * k);
  return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

// The script's angles in degrees about x, y and z (up).
quaternion rotation_of_degrees(const float d[3]) {
  quaternion q;
  quaternion_from_euler(d[2] * radians_per_degree, d[0] * radians_per_degree,
                        d[1] * radians_per_degree, q);
  return q;
}

int rezz_from_item(pcode_machine& m, const std::u16string& item_name, const quaternion& rotation,
                   const uint32_t position[3]) {
  uint8_t name[32];
  if (make_item_name(name, item_name) < 0) return fail(m, "error: object name invalid\n");
  row_of<object_item2_table::layout> item;
  if (find_current_object_item(m, item, name) < 0)
    return m.fault ? 0 : fail(m, "error: object not found\n");
  if (item[object_item2_table::type] != kind_object) return fail(m, "error: item is not object\n");
  script_world_port* p = port_of(m);
  if (!p->container_exists(kind_object, item + object_item2_table::content, 0))
    return fail(m, "error: object not found\n");
  std::vector<uint8_t> container =
      p->retrieve_container(kind_object, item + object_item2_table::content, 0);
  uint8_t owner[16];
  current_object_owner(m, owner);
  if (m.fault != nullptr) return 0;
  uint64_t packed = 0;
  quaternion_compress(rotation, packed);
  uint32_t id = 0;
  int r = p->rezz_object(container, m.context->object_id, owner, packed, position, id);
  if (r == -3) return fail(m, "error: item is not object\n");
  m.push_int(r == 0 ? int32_t(id) : r);
  return 0;
}

int cmd_rezz_object_relative(pcode_machine& m) {
  float offset[3] = {}, degrees[3] = {};
  bool finite = true;
  if (m.count_addresses >= 3) finite = pop_vector(m, degrees) && finite;
  if (m.count_addresses >= 2) finite = pop_vector(m, offset) && finite;
  std::u16string item_name;
  pop_string(m, item_name);
  if (m.fault != nullptr) return 0;
  if (!finite) return E_BAD_ARGUMENT;
  uint32_t base[3];
  quaternion turn{0, 0, 0, 1};
  if (is_worn(m)) {
    script_session_position at =
        port_of(m)->session_position(attachment_id_session(m.context->object_id));
    base[0] = at.x;
    base[1] = at.y;
    base[2] = at.z - 900u * 256u;
    double h = double((int32_t(at.heading) * 360) >> 16) * radians_per_degree;
    turn = {0, float(std::sin(h / 2)), 0, float(std::cos(h / 2))};
  } else {
    row_of<object4_table::layout> row;
    if (!read_current_object(m, row) || !current_object_position(m, base)) return 0;
    unpack_rotation(load_u64(row + object4_table::rotation), turn);
  }
  quaternion relative = rotation_of_degrees(degrees);
  matrix3 axes;
  quaternion_to_matrix(turn, axes);
  vector3 t;
  vector_transform3({offset[0], offset[2], offset[1]}, axes, t);
  // Metres to 1/256 mm; x and y stay inside the world, z inside its levels.
  double dx = std::round(double(t.x) * 256000.0), dy = std::round(double(t.z) * 256000.0),
         dz = std::round(double(t.y) * 256000.0);
  double x = double(base[0]) + dx, y = double(base[1]) + dy, z = double(int32_t(base[2])) + dz;
  if (!(x >= 0 && x <= 4294967295.0 && y >= 0 && y <= 4294967295.0 && z >= -2147483648.0 &&
        z <= 2147483647.0))
    return E_BAD_ARGUMENT;
  uint32_t position[3] = {uint32_t(int64_t(x)), uint32_t(int64_t(y)), uint32_t(int32_t(z))};
  quaternion rotation;
  quaternion_multiply(turn, relative, rotation);
  return rezz_from_item(m, item_name, rotation, position);
}

int cmd_rezz_object_absolute(pcode_machine& m) {
  float degrees[3] = {};
  bool finite = true;
  if (m.count_addresses >= 3) finite = pop_vector(m, degrees);
  const uint8_t* at = m.bytes(m.pop_address(), 12, false);
  std::u16string item_name;
  pop_string(m, item_name);
  if (m.fault != nullptr || at == nullptr) return 0;
  if (!finite) return E_BAD_ARGUMENT;
  uint32_t position[3] = {load_u32(at), load_u32(at + 4), load_u32(at + 8)};
  return rezz_from_item(m, item_name, rotation_of_degrees(degrees), position);
}

int cmd_clone_object(pcode_machine& m) {
  bool active = m.pop_int() != 0;
  if (m.fault != nullptr) return 0;
  if (is_worn(m)) {
    set_builtin_error(*m.context, "error: worn object not allowed\n");
    m.push_int(-3);
    return 0;
  }
  row_of<object4_table::layout> row;
  if (!read_current_object(m, row)) return 0;
  uint32_t id = 0;
  int r = port_of(m)->clone_object(m.context->object_id, active, id);
  if (r == -1) set_builtin_error(*m.context, "error: no access rights\n");
  m.push_int(r == 0 ? int32_t(id) : r);
  return 0;
}

const builtin_binding objects[] = {
    {u"object_world_position", with_port<cmd_object_world_position>},
    {u"object_rotation", with_port<cmd_object_rotation>},
    {u"object_name", with_port<cmd_object_name>},
    {u"$on", with_port<cmd_object_name_obsolete>},
    {u"object_owner", with_port<cmd_object_owner>},
    {u"$oo", with_port<cmd_object_owner_obsolete>},
    {u"object_owner_date", with_port<cmd_object_owner_date>},
    {u"object_access", with_port<cmd_object_access>},
    {u"object_nb_meshes", with_port<cmd_object_nb_meshes>},
    {u"object_weight", with_port<cmd_object_weight>},
    {u"next_object_of_area", with_port<cmd_next_object_of_area>},
    {u"domain_name", with_port<cmd_domain_name>},
    {u"domain_id", with_port<cmd_domain_id>},
    {u"domain_adult", with_port<cmd_domain_adult>},
    {u"area_weight_limit", with_port<cmd_area_weight_limit>},
    {u"area_weight_allocated", with_port<cmd_area_weight_allocated>},
    {u"area_weight_available", with_port<cmd_area_weight_available>},
    {u"area_type", with_port<cmd_area_type>},
    {u"set_object_name", with_port<cmd_set_object_name>},
    {u"rezz_object_relative", with_port<cmd_rezz_object_relative>},
    {u"rezz_object_absolute", with_port<cmd_rezz_object_absolute>},
    {u"clone_object", with_port<cmd_clone_object>},
};

}  // namespace

std::span<const builtin_binding> object_builtin_bindings() { return objects; }
