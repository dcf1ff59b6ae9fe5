// Avatar information and avatar control: who is online, names and the
// fuzzy search by name, ranks, positions; moving, seating and pushing
// avatars, member ranks, camera and arm of the wearer.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/text_compare.h"
#include "core/trace.h"
#include "script_world/world_builtins.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/object4_table.h"
#include "tables/signature2_table.h"

using namespace world_builtins;

namespace {

constexpr uint32_t avatar_z_offset = 0x38400;  // 900 mm, in 1/256 mm
// A call examines at most this many users, most recent first, so that one
// search never holds the world thread much longer than a slice.
constexpr int avatar_key_scan_limit = 4096;

constexpr uint32_t EVENT_TYPE_TELEPORT = 4002000;
constexpr uint32_t EVENT_TYPE_SIT = 2001700;
constexpr uint32_t EVENT_TYPE_UNSIT = 2001800;
constexpr uint32_t EVENT_TYPE_ENABLE_CONTROL_KEYS = 6950498;
constexpr uint32_t EVENT_TYPE_SET_CAMERA_STABILITY = 2001780;
constexpr uint32_t EVENT_TYPE_ARM_RANGE = 6950465;
constexpr uint32_t EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK = 6950500;
constexpr uint32_t EVENT_TYPE_PUSH_AVATAR = 2005;

bool read_user(pcode_machine& m, const uint8_t key[16], row_of<signature2_table::layout>& row) {
  std::memset(row, 0, signature2_table::row_size);
  std::memcpy(row, key, 16);
  return read_record(m, row, RECORD_EQUAL, "signature");
}

std::u16string name_text(const uint8_t* record) {
  std::u16string s;
  for (int i = 0; i < 24; ++i) {
    char16_t c = char16_t(load_u16(record + 2 * i));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

std::u16string name_with_number(const uint8_t* record) {
  std::u16string s = name_text(record);
  uint32_t n = load_u32(record + 48);
  if (n != 0) {
    std::string digits = std::to_string(n);
    s.append(digits.begin(), digits.end());
  }
  return s;
}

std::u16string format_user_name(const uint8_t* row) {
  std::u16string s = name_with_number(row + signature2_table::current);
  if (load_u16(row + signature2_table::previous) != 0)
    s += u" (" + name_with_number(row + signature2_table::previous) + u")";
  if (s.size() > 71) s.resize(71);
  return s;
}

bool session_visible(script_world_port* p, int32_t s) {
  return p->session_logged_in(s) && !p->session_hidden(s);
}

uint32_t area_domain(pcode_machine& m, const uint8_t area[2]) {
  const script_world_services* w = m.context->world;
  return w->area_domain != nullptr ? w->area_domain(w->user, area) : 0;
}

// The member record of key in domain; false when there is none.
bool read_member(pcode_machine& m, uint32_t domain, const uint8_t key[16],
                 row_of<members2_table::layout>& row) {
  std::memset(row, 0, members2_table::row_size);
  store_u32(row, domain);
  std::memcpy(row + members2_table::signature, key, 16);
  return read_record(m, row, RECORD_EQUAL, "primary");
}

uint32_t current_domain(pcode_machine& m) {
  uint8_t area[2];
  current_object_area(m, area);
  return area_domain(m, area);
}

// Pushes a key result into the address below the arguments.
void put_key(pcode_machine& m, uint32_t address, const uint8_t key[16]) {
  uint8_t* p = m.bytes(address, 16, true);
  if (p != nullptr) std::memcpy(p, key, 16);
}

int cmd_avatar_online(pcode_machine& m) {
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  script_world_port* p = port_of(m);
  int32_t s = find_avatar_session(m, key);
  m.push_int(s >= 0 && !p->session_hidden(s));
  return 0;
}

int cmd_avatar_name(pcode_machine& m) {
  uint8_t key[16];
  pop_key(m, key);
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  row_of<signature2_table::layout> row;
  if (!read_user(m, key, row))
    return m.fault ? 0 : m.write_string(d.address, d.capacity, u"(unknown)");
  return m.write_string(d.address, d.capacity, format_user_name(row));
}

// The integer built-ins that read one field of the user record.
int user_field(pcode_machine& m, int32_t (*value)(const uint8_t*), int32_t unknown) {
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  row_of<signature2_table::layout> row;
  bool found = read_user(m, key, row);
  if (m.fault != nullptr) return 0;
  m.push_int(found ? value(row) : unknown);
  return 0;
}

int cmd_avatar_gender(pcode_machine& m) {
  return user_field(
      m, [](const uint8_t* r) { return int32_t(r[540]); }, 0);
}
int cmd_avatar_experience(pcode_machine& m) {
  return user_field(
      m,
      [](const uint8_t* r) {
        uint64_t v = uint64_t(load_u32(r + 532)) + 1;
        int32_t n = 0;
        while (v > 1) {
          v >>= 1;
          ++n;
        }
        return n;
      },
      -1);
}
int cmd_avatar_timezone(pcode_machine& m) {
  return user_field(
      m, [](const uint8_t* r) { return int32_t(int8_t(r[126])); }, 0);
}
int cmd_avatar_language(pcode_machine& m) {
  return user_field(
      m, [](const uint8_t* r) { return int32_t(load_u32(r + 1096)); }, -1);
}
int cmd_avatar_adult(pcode_machine& m) {
  return user_field(
      m, [](const uint8_t* r) { return int32_t(r[1182]); }, -1);
}

int cmd_avatar_title(pcode_machine& m) {
  uint8_t key[16];
  pop_key(m, key);
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  row_of<signature2_table::layout> row;
  std::u16string title;
  if (read_user(m, key, row)) {
    for (int i = 0; i < 24; ++i) {
      char16_t c = char16_t(load_u16(row + signature2_table::title + 2 * i));
      if (c == 0) break;
      title.push_back(c);
    }
  }
  if (m.fault != nullptr) return 0;
  return m.write_string(d.address, d.capacity, title);
}

// The argument's member record in the domain of the object's area: the
// rank (0 for none) or whether there is one.
int member_here(pcode_machine& m, bool rank) {
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  uint32_t domain = current_domain(m);
  row_of<members2_table::layout> row;
  bool found = domain != 0 && read_member(m, domain, key, row);
  if (m.fault != nullptr) return 0;
  m.push_int(!found ? 0 : rank ? int32_t(int8_t(row[members2_table::rank])) : 1);
  return 0;
}

int cmd_avatar_rank(pcode_machine& m) { return member_here(m, true); }
int cmd_has_rank(pcode_machine& m) { return member_here(m, false); }

int cmd_avatar_world_position(pcode_machine& m) {
  uint8_t key[16];
  pop_key(m, key);
  uint8_t* out = m.bytes(m.pop_address(), 12, true);
  if (m.fault != nullptr || out == nullptr) return 0;
  std::memset(out, 0, 12);
  script_world_port* p = port_of(m);
  int32_t s = find_avatar_session(m, key);
  uint32_t x, y, z;
  if (s >= 0) {
    script_session_position at = p->session_position(s);
    x = at.x;
    y = at.y;
    z = at.z;
  } else {
    row_of<signature2_table::layout> row;
    if (!read_user(m, key, row)) return 0;
    x = load_u32(row + signature2_table::last_position);
    y = load_u32(row + signature2_table::last_position + 4);
    z = load_u32(row + signature2_table::last_position + 8);
  }
  store_u32(out, x);
  store_u32(out + 4, y);
  store_u32(out + 8, z - avatar_z_offset);
  return 0;
}

int heading_degrees(int16_t heading) { return (int32_t(heading) * 360) >> 16; }

int cmd_avatar_z_rotation(pcode_machine& m) {
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  int32_t s = find_avatar_session(m, key);
  int16_t heading = 0;
  if (s >= 0) {
    heading = port_of(m)->session_position(s).heading;
  } else {
    row_of<signature2_table::layout> row;
    if (read_user(m, key, row))
      heading = int16_t(load_u16(row + signature2_table::last_position + 12));
  }
  if (m.fault != nullptr) return 0;
  m.push_int(heading_degrees(heading));
  return 0;
}

// Levenshtein's distance in UTF-16 units, each edit costing 1.
int edit_distance(std::u16string_view a, std::u16string_view b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = int(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[signature2_table::signature];
    row[signature2_table::signature] = int(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      int above = row[j];
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::u16string normalised(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = to_upper_wide(fold_accented_letter(c));
  return out;
}

int cmd_avatar_key(pcode_machine& m) {
  std::u16string name;
  pop_string(m, name);
  uint32_t result = m.pop_address();
  if (m.fault != nullptr) return 0;
  uint8_t best_key[16] = {};
  std::u16string_view given = up_to_zero(name);
  if (!given.empty()) {
    std::u16string folded = normalised(given);
    int best = int(given.size());
    row_of<signature2_table::layout> row;
    std::memset(row, 0xFF, 16);
    store_u32(row + signature2_table::day_number_last_login, 0xFFFFFFFFu);
    for (int examined = 0; examined < avatar_key_scan_limit; ++examined) {
      if (!read_record(m, row, RECORD_BEFORE, "day_number_last_login")) break;
      std::u16string candidate = name_with_number(row + signature2_table::current);
      if (candidate.size() > 34) candidate.resize(34);
      int score = edit_distance(given, candidate) + edit_distance(folded, normalised(candidate));
      if (score <= best) {
        best = score;
        std::memcpy(best_key, row, 16);
        if (score == 0) break;
      }
    }
  }
  if (m.fault != nullptr) return 0;
  put_key(m, result, best_key);
  return 0;
}

int cmd_avatars_online_count(pcode_machine& m) {
  script_world_port* p = port_of(m);
  int32_t n = 0, limit = p->session_limit();
  for (int32_t s = 0; s < limit; ++s) n += session_visible(p, s);
  m.push_int(n);
  return 0;
}

// Straight-line distance in centimetres; the horizontal axes wrap.
double distance_cm(const uint32_t a[3], uint32_t x, uint32_t y, uint32_t z) {
  double dx = double(int32_t(a[0] - x)) / 2560.0, dy = double(int32_t(a[1] - y)) / 2560.0,
         dz = double(int32_t(a[2] - z)) / 2560.0;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

int cmd_next_avatar(pcode_machine& m) {
  uint32_t snr_address = m.pop_address();
  uint32_t result = m.pop_address();
  uint8_t* snr = m.bytes(snr_address, 4, true);
  if (m.fault != nullptr || snr == nullptr) return 0;
  script_world_port* p = port_of(m);
  uint32_t centre[3];
  current_object_position(m, centre);
  if (m.fault != nullptr) return 0;
  uint8_t key[16] = {};
  int32_t next = 0;
  int32_t limit = p->session_limit();
  for (int32_t s = std::max<int32_t>(int32_t(load_u32(snr)), 0); s < limit; ++s) {
    if (!session_visible(p, s)) continue;
    script_session_position at = p->session_position(s);
    if (distance_cm(centre, at.x, at.y, at.z) > 25600.0) continue;
    p->session_key(s, key);
    next = s + 1;
    break;
  }
  store_u32(snr, uint32_t(next));
  put_key(m, result, key);
  return 0;
}

// ---- avatar control ----

int cmd_set_avatar_world_position(pcode_machine& m) {
  int32_t angle = m.pop_int();
  const uint8_t* at = m.bytes(m.pop_address(), 12, false);
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr || at == nullptr) return 0;
  uint32_t x = load_u32(at), y = load_u32(at + 4), z = load_u32(at + 8) + avatar_z_offset;
  int16_t heading = int16_t((int64_t(angle) * 65536) / 360);
  script_world_port* p = port_of(m);
  int32_t s = find_avatar_session(m, key);
  if (s < 0) {
    trace_printf("info: cmd_set_avatar_world_position() : not online\n");
    return 0;
  }
  if (!may_act_on_avatar(*m.context, key)) return 0;
  uint8_t target_area[2] = {uint8_t(x >> 24), uint8_t(y >> 24)};
  uint32_t domain = area_domain(m, target_area);
  if (domain == 0) return 0;
  row_of<domain5_table::layout> row{};
  store_u32(row, domain);
  if (!read_record(m, row, RECORD_EQUAL, "primary")) return 0;
  script_session_position now = p->session_position(s);
  uint8_t here[2] = {uint8_t(now.x >> 24), uint8_t(now.y >> 24)};
  if (area_domain(m, here) != domain) {
    if (row[domain5_table::adult] != 0) {
      row_of<signature2_table::layout> user;
      if (!read_user(m, key, user) || user[signature2_table::over_21] == 0) return 0;
    }
    uint8_t owner[16];
    row_of<members2_table::layout> member;
    current_object_owner(m, owner);
    bool ranked =
        read_member(m, domain, owner, member) && int8_t(member[members2_table::rank]) >= 1;
    if (!ranked) {
      if (row[domain5_table::listed] == 0 || row[domain5_table::has_landing] == 0) return 0;
      x = load_u32(row + domain5_table::landing);
      y = load_u32(row + domain5_table::landing + 4);
      z = load_u32(row + domain5_table::landing + 8);
      heading = int16_t(load_u16(row + domain5_table::landing + 12));
    }
  }
  if (m.fault != nullptr) return 0;
  uint8_t job[18];
  store_u32(job, EVENT_TYPE_TELEPORT);
  store_u32(job + 4, x);
  store_u32(job + 8, y);
  store_u32(job + 12, z);
  store_u16(job + 16, uint16_t(heading));
  p->put_job(4, s, job);
  return 0;
}

void pop_vector(pcode_machine& m, float out[3]) {
  const uint8_t* v = m.bytes(m.pop_address(), 12, false);
  for (int i = 0; i < 3; ++i) out[i] = v != nullptr ? load_f32(v + 4 * i) : 0.0f;
}

int cmd_sit(pcode_machine& m) {
  uint8_t key[16];
  pop_key(m, key);
  float rotation[3], position[3];
  pop_vector(m, rotation);
  pop_vector(m, position);
  int32_t mesh = m.pop_int();
  if (m.fault != nullptr) return 0;
  if (is_worn(m)) {
    m.push_int(0);
    return 0;
  }
  row_of<object4_table::layout> row;
  if (!read_current_object(m, row)) return 0;
  script_world_port* p = port_of(m);
  int32_t s = find_avatar_session(m, key);
  if (mesh < 1 || mesh > int32_t(row[object4_table::mesh_count]) || s < 0 ||
      !may_act_on_avatar(*m.context, key)) {
    m.push_int(0);
    return 0;
  }
  script_world_port::seat old = p->session_seat(s);
  // What the old seat played on the avatar ends with it.
  if (old.sitting) stop_object_animations_on_avatar(m, s, old.object);
  if (old.sitting && old.object != m.context->object_id) p->notify_avatar_unsits(old.object, key);
  script_world_port::seat seat;
  seat.sitting = true;
  seat.object = m.context->object_id;
  seat.mesh = mesh;
  std::memcpy(seat.position, position, 12);
  std::memcpy(seat.rotation, rotation, 12);
  p->set_session_seat(s, seat, uint16_t(row[object4_table::x] | row[object4_table::y] << 8));
  uint8_t job[34];
  store_u32(job, EVENT_TYPE_SIT);
  store_u32(job + 4, m.context->object_id);
  store_u16(job + 8, uint16_t(mesh));
  for (int i = 0; i < 3; ++i) {
    store_f32(job + 10 + 4 * i, position[i]);
    store_f32(job + 22 + 4 * i, rotation[i]);
  }
  p->put_job(2, s, job);
  if (p->script_handles_event(m.context->object_id, m.context->item_nr, 28)) {
    uint8_t keys[12];
    store_u32(keys, EVENT_TYPE_ENABLE_CONTROL_KEYS);
    store_u32(keys + 4, m.context->object_id);
    store_u32(keys + 8, m.context->item_nr);
    p->put_job(6, s, keys);
  }
  m.push_int(1);
  return 0;
}

// The avatar's session when it sits on the current object, else -1.
int32_t seated_here(pcode_machine& m, const uint8_t key[16]) {
  int32_t s = find_avatar_session(m, key);
  if (s < 0) return -1;
  script_world_port::seat seat = port_of(m)->session_seat(s);
  return seat.sitting && seat.object == m.context->object_id ? s : -1;
}

int cmd_unsit(pcode_machine& m) {
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  int32_t s = seated_here(m, key);
  if (s < 0) return 0;
  script_world_port* p = port_of(m);
  stop_object_animations_on_avatar(m, s, m.context->object_id);
  p->set_session_seat(s, script_world_port::seat{}, 0);
  uint8_t job[4];
  store_u32(job, EVENT_TYPE_UNSIT);
  p->put_job(2, s, job);
  return 0;
}

int cmd_is_sitting(pcode_machine& m) {
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  m.push_int(seated_here(m, key) >= 0);
  return 0;
}

int cmd_get_sitter(pcode_machine& m) {
  uint8_t* out = m.bytes(m.pop_address(), 44, true);
  uint8_t* cursor = m.bytes(make_script_address(2, sitter_cursor_offset), 4, true);
  if (m.fault != nullptr || out == nullptr || cursor == nullptr) return 0;
  if (is_worn(m)) {
    set_builtin_error(*m.context, "error: not allowed for worn object\n");
    m.push_int(0);
    return 0;
  }
  script_world_port* p = port_of(m);
  int32_t limit = p->session_limit();
  for (int32_t s = std::max<int32_t>(int32_t(load_u32(cursor)), 0); s < limit; ++s) {
    if (!p->session_logged_in(s)) continue;
    script_world_port::seat seat = p->session_seat(s);
    if (!seat.sitting || seat.object != m.context->object_id) continue;
    p->session_key(s, out);
    store_u32(out + 16, uint32_t(seat.mesh));
    for (int i = 0; i < 3; ++i) {
      store_f32(out + 20 + 4 * i, seat.position[i]);
      store_f32(out + 32 + 4 * i, seat.rotation[i]);
    }
    store_u32(cursor, uint32_t(s + 1));
    m.push_int(1);
    return 0;
  }
  std::memset(out, 0, 44);
  store_u32(cursor, 0);
  m.push_int(0);
  return 0;
}

// Whether an owner of (rank, join time) may change a target of (rank, join time).
bool member_outranks(int owner_rank, uint32_t owner_join, int target_rank, uint32_t target_join) {
  if (target_rank == -1) return owner_rank >= 3;
  if (owner_rank < 2) return false;
  return owner_rank > target_rank || (owner_rank == target_rank && owner_join < target_join);
}

int cmd_set_avatar_rank(pcode_machine& m) {
  int32_t rank = m.pop_int();
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  if (rank < -1 || rank > 6 || is_worn(m)) return E_BAD_ARGUMENT;
  uint8_t area[2];
  current_object_area(m, area);
  row_of<area_quotas_table::layout> quota{};
  quota[area_quotas_table::x] = area[0];
  quota[area_quotas_table::y] = area[1];
  if (!read_record(m, quota, RECORD_EQUAL, "area")) return 0;
  uint32_t domain = load_u32(quota + area_quotas_table::domain_id);
  uint8_t owner_key[16];
  row_of<members2_table::layout> owner;
  row_of<signature2_table::layout> user;
  current_object_owner(m, owner_key);
  if (!read_member(m, domain, owner_key, owner) || !read_user(m, key, user)) return 0;
  row_of<members2_table::layout> target;
  // A missing member counts as rank 0 joined now; its record is made only
  // when the change is written.
  bool exists = read_member(m, domain, key, target);
  if (m.fault != nullptr) return 0;
  if (!exists) {
    target[members2_table::rank] = 0;
    store_u32(target + members2_table::join_time, port_of(m)->day_clock(288));
  }
  int owner_rank = int8_t(owner[members2_table::rank]),
      target_rank = int8_t(target[members2_table::rank]);
  if (!member_outranks(owner_rank, load_u32(owner + members2_table::join_time), target_rank,
                       load_u32(target + members2_table::join_time)))
    return 0;
  if (rank > owner_rank || (rank == -1 && owner_rank < 3) || rank == target_rank) return 0;
  target[members2_table::rank] = uint8_t(int8_t(rank));
  script_world_port* p = port_of(m);
  int r = exists ? p->update(target, "primary") : p->insert(target);
  if (r < 0) {
    trace_printf("script %u/%u: set_avatar_rank write failed (%d)\n", m.context->object_id,
                 m.context->item_nr, r);
    return E_INTERN_ERROR;
  }
  p->notify_member_rank_changed(domain, key);
  return 0;
}

int cmd_set_camera_stability(pcode_machine& m) {
  uint8_t key[16];
  pop_key(m, key);
  int32_t stability = m.pop_int();
  if (m.fault != nullptr) return 0;
  if (stability < 0 || stability > 2) return E_BAD_ARGUMENT;
  int32_t s = seated_here(m, key);
  if (s < 0) return 0;
  uint8_t job[8];
  store_u32(job, EVENT_TYPE_SET_CAMERA_STABILITY);
  store_u32(job + 4, uint32_t(stability));
  port_of(m)->put_job(2, s, job);
  return 0;
}

int cmd_camera_focus_check(pcode_machine& m) {
  int32_t bone = m.pop_int();
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  if (!is_worn(m)) {
    set_builtin_error(*m.context, "error: only allowed for worn object\n");
    return E_ALLOWED_ONLY_FOR_WORN_OBJECT;
  }
  script_world_port* p = port_of(m);
  int32_t target = find_avatar_session(m, key);
  uint8_t job[23] = {};
  store_u32(job, EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK);
  store_u32(job + 4, m.context->object_id);
  store_u32(job + 8, m.context->item_nr);
  job[12] = target >= 0;
  store_u16(job + 13, target >= 0 ? p->session_avatar_nr(target) : 0);
  store_u32(job + 15, uint32_t(std::clamp(bone, 0, 158)));
  store_u32(job + 19, attachment_id_slot(m.context->object_id));
  p->put_job(6, attachment_id_session(m.context->object_id), job);
  return 0;
}

int refuse_unless_worn_sequence(pcode_machine& m) {
  set_builtin_error(*m.context, "error: only allowed for worn object\n");
  return E_BAD_SEQUENCE;
}

int cmd_set_arm_power(pcode_machine& m) {
  int32_t power = m.pop_int();
  if (m.fault != nullptr) return 0;
  if (!is_worn(m)) return refuse_unless_worn_sequence(m);
  port_of(m)->set_arm_power(attachment_id_session(m.context->object_id), power);
  return 0;
}

int cmd_set_arm_range(pcode_machine& m) {
  float distance = m.pop_float();
  if (m.fault != nullptr) return 0;
  if (!is_worn(m)) return refuse_unless_worn_sequence(m);
  uint8_t job[8];
  store_u32(job, EVENT_TYPE_ARM_RANGE);
  store_f32(job + 4, distance);
  port_of(m)->put_job(6, attachment_id_session(m.context->object_id), job);
  return 0;
}

int cmd_apply_impulse(pcode_machine& m) {
  float impulse[3];
  pop_vector(m, impulse);
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  int32_t s = find_avatar_session(m, key);
  if (s < 0) {
    m.push_int(-1);
    return 0;
  }
  if (!may_act_on_avatar(*m.context, key)) {
    m.push_int(-2);
    return 0;
  }
  uint8_t job[33] = {};
  store_u32(job, EVENT_TYPE_PUSH_AVATAR);
  current_object_owner(m, job + 4);
  // x, up, y
  const float order[3] = {impulse[0], impulse[2], impulse[1]};
  for (int i = 0; i < 3; ++i) {
    float v = order[i];
    if (!(v >= -1000000.0f)) v = -1000000.0f;
    if (v > 1000000.0f) v = 1000000.0f;
    store_f32(job + 20 + 4 * i, v);
  }
  port_of(m)->put_job(0, s, job);
  m.push_int(0);
  return 0;
}

const builtin_binding avatars[] = {
    {u"avatar_online", with_port<cmd_avatar_online>},
    {u"avatar_name", with_port<cmd_avatar_name>},
    {u"avatar_gender", with_port<cmd_avatar_gender>},
    {u"avatar_experience", with_port<cmd_avatar_experience>},
    {u"avatar_timezone", with_port<cmd_avatar_timezone>},
    {u"avatar_title", with_port<cmd_avatar_title>},
    {u"avatar_language", with_port<cmd_avatar_language>},
    {u"avatar_adult", with_port<cmd_avatar_adult>},
    {u"avatar_rank", with_port<cmd_avatar_rank>},
    {u"has_rank", with_port<cmd_has_rank>},
    {u"avatar_world_position", with_port<cmd_avatar_world_position>},
    {u"avatar_z_rotation", with_port<cmd_avatar_z_rotation>},
    {u"avatar_key", with_port<cmd_avatar_key>},
    {u"avatars_online_count", with_port<cmd_avatars_online_count>},
    {u"next_avatar", with_port<cmd_next_avatar>},
    {u"set_avatar_world_position_and_angle", with_port<cmd_set_avatar_world_position>},
    {u"sit", with_port<cmd_sit>},
    {u"unsit", with_port<cmd_unsit>},
    {u"is_sitting", with_port<cmd_is_sitting>},
    {u"get_sitter", with_port<cmd_get_sitter>},
    {u"set_avatar_rank", with_port<cmd_set_avatar_rank>},
    {u"set_camera_stability", with_port<cmd_set_camera_stability>},
    {u"camera_focus_check", with_port<cmd_camera_focus_check>},
    {u"set_arm_power", with_port<cmd_set_arm_power>},
    {u"set_arm_range", with_port<cmd_set_arm_range>},
    {u"apply_impulse", with_port<cmd_apply_impulse>},
};

}  // namespace

std::span<const builtin_binding> avatar_builtin_bindings() { return avatars; }
