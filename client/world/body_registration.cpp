// The avatars' collision entries and the registrations that put the moving
// bodies into the broad phase ahead of a sweep.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "client/world/avatar_events.h"
#include "client/world/avatar_messages.h"
#include "client/world/body_sweeps.h"
#include "client/world/world_tables.h"
#include "core/trace.h"
#include "scene/swept_boxes.h"

namespace {

// Each box reaches this far beyond the body (whole mm), on each side.
constexpr int32_t BODY_BOX_X = 303, BODY_BOX_Y = 903, BODY_BOX_Z = 303;
// The areas around a sweep that must be loaded and complete.
constexpr int32_t AREA_CHECK_MARGIN = 64000;
constexpr int REMOVAL_FRAMES = 60;
// A block's heading unit: 65536 per turn.
constexpr double HEADING_UNITS_PER_RADIAN = 10430.378350470453;
// A descending sweep always looks this far down.
constexpr float LOOK_DOWN_MM = 20.0f;
constexpr float CLOSED_PROBE_MM = 500.0f;
// In a domain's enter information: the user's member rank (negative:
// banned), then the domain bytes, of which byte 7 marks a private domain.
constexpr int DOMAIN_INFO_RANK = 4;
constexpr int DOMAIN_INFO_BYTES = 5;
constexpr int DOMAIN_BYTE_PRIVATE = 7;

struct avatar_body_entry {
  uint16_t avatar_id = 0;
  uint8_t removal_pending = 0;
  int32_t frames_left = 0;
  uint8_t registered = 0;
  uint8_t frozen = 0;
  uint8_t has_block = 0;
  uint8_t block[AVATAR_STATE_SIZE] = {};
  float displacement[3] = {};
};

// At most AVATAR_BODY_ENTRIES entries, created on first use; index maps an
// avatar number to its entry (-1 none).
struct body_table {
  std::array<avatar_body_entry, AVATAR_BODY_ENTRIES> entries{};
  int count = 0;
  std::array<int16_t, 65536> index;
  body_table() { index.fill(-1); }
};

body_table& table() {
  static body_table t;
  return t;
}

body_sweep_hooks hooks;

uint16_t own_avatar() {
  uint16_t id = 0;
  if (hooks.own_avatar_id && !hooks.own_avatar_id(id)) return 0;
  return id;
}

avatar_body_entry* find_entry(uint16_t avatar_id) {
  int i = table().index[avatar_id];
  return i < 0 ? nullptr : &table().entries[size_t(i)];
}

// The entry of an avatar, made on first use. A full table gives a frozen
// entry (a body the table released) to the newcomer; with none, nothing.
avatar_body_entry* find_or_make_entry(uint16_t avatar_id) {
  if (avatar_body_entry* e = find_entry(avatar_id)) return e;
  body_table& t = table();
  int slot = -1;
  if (t.count < AVATAR_BODY_ENTRIES) {
    slot = t.count++;
  } else {
    for (int i = 0; i < t.count && slot < 0; ++i)
      if (t.entries[size_t(i)].frozen) slot = i;
    if (slot < 0) return nullptr;
    t.index[t.entries[size_t(slot)].avatar_id] = -1;
  }
  avatar_body_entry& e = t.entries[size_t(slot)];
  e = avatar_body_entry{};
  e.avatar_id = avatar_id;
  t.index[avatar_id] = int16_t(slot);
  return &e;
}

// Whole millimetres of a box stretch: floor, held to the coordinate ring;
// a value that is no number stretches nothing.
int32_t whole_stretch(float d) {
  if (!std::isfinite(d)) return 0;
  return int32_t(std::floor(std::clamp(d, -16777216.0f, 16777216.0f)));
}

int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// The box of the avatar's body at the block's position (whole mm over the
// grid), stretched by d on the side each component points to.
swept_box body_box(const packed_position& p, const float d[3]) {
  global_position g;
  fixed_pos_to_int(p, g);
  swept_box b{wrap_add(g.x, -BODY_BOX_X), wrap_add(g.x, BODY_BOX_X), wrap_add(g.z, -BODY_BOX_Z),
              wrap_add(g.z, BODY_BOX_Z), wrap_add(g.y, -BODY_BOX_Y), wrap_add(g.y, BODY_BOX_Y)};
  auto stretch = [](int32_t& low, int32_t& high, float v) {
    if (v < 0) {
      low = wrap_add(low, -whole_stretch(-v));
    } else {
      high = wrap_add(high, whole_stretch(v));
    }
  };
  stretch(b.x_min, b.x_max, d[0]);
  stretch(b.y_min, b.y_max, d[1]);
  stretch(b.z_min, b.z_max, d[2]);
  return b;
}

// A grid box relative to the area of p, as the broad phase takes it (y
// keeps the level's share).
collision_box relative_box(const packed_position& p, const swept_box& b, uint16_t& owner_area) {
  const uint8_t ax = uint8_t(p.word[0] >> 24), az = uint8_t(p.word[1] >> 24);
  owner_area = uint16_t(ax + 256 * az);
  const int32_t ox = int32_t(ax) * 65536, oz = int32_t(az) * 65536;
  return {wrap_add(b.x_min, -ox), wrap_add(b.x_max, -ox), wrap_add(b.z_min, -oz),
          wrap_add(b.z_max, -oz), b.y_min, b.y_max};
}

// Every area the box reaches within the margin is loaded and complete.
bool areas_complete(const swept_box& b) {
  const int32_t x0 = (b.x_min - AREA_CHECK_MARGIN) >> 16, x1 = (b.x_max + AREA_CHECK_MARGIN) >> 16;
  const int32_t z0 = (b.z_min - AREA_CHECK_MARGIN) >> 16, z1 = (b.z_max + AREA_CHECK_MARGIN) >> 16;
  // Past a whole turn of the grid every area is looked at once.
  const int32_t nx = std::min(x1 - x0, 255), nz = std::min(z1 - z0, 255);
  for (int32_t i = 0; i <= nx; ++i) {
    for (int32_t k = 0; k <= nz; ++k) {
      int index = find_area_index({uint8_t(x0 + i), uint8_t(z0 + k)});
      if (index < 0 || !client_area_at(index).complete) return false;
    }
  }
  return true;
}

// The block's position with the offset added, brought into its area;
// false when that is no place.
bool moved_position(const packed_position& p, float dx, float dy, float dz, world_position& out) {
  out = world_position{};
  unpack_world_position(p, out);
  out.x += dx, out.y += dy, out.z += dz;
  return normalize_world_position(out) == 0;
}

int area_open_at(const world_position& w) { return area_open_to_user(w.area_x, w.area_z); }

// The domain test of the own avatar's move: 0, or the closed results.
int domain_check(const packed_position& p, const float d[3]) {
  world_position moved;
  if (!moved_position(p, d[0], d[1], d[2], moved)) return SWEEP_AREAS_MISSING;
  int open = area_open_at(moved);
  if (open < 0) return SWEEP_AREAS_MISSING;
  if (open > 0) return 0;
  // The way is shut: is the avatar at a border, or does it stand inside?
  static constexpr float probes[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  for (const auto& s : probes) {
    world_position w;
    if (moved_position(p, s[0] * CLOSED_PROBE_MM, 0, s[1] * CLOSED_PROBE_MM, w) && area_open_at(w) > 0)
      return SWEEP_BORDER_CLOSED;
  }
  return SWEEP_AREA_CLOSED;
}

// 65536 units per turn, truncated, as a block's heading.
uint16_t heading_of(const quaternion& q) {
  double yaw, pitch, roll;
  quaternion_to_euler(q, yaw, pitch, roll);
  double h = std::trunc(HEADING_UNITS_PER_RADIAN * yaw);
  if (!std::isfinite(h)) return 0;
  return uint16_t(int32_t(h));
}

// A block that names a carrier object takes the position of its carrier
// offset on that object's part (when the part is found).
void place_on_carrier(uint8_t block[AVATAR_STATE_SIZE]) {
  uint32_t carrier;
  std::memcpy(&carrier, block + avatar_state_at::CARRIER_OBJECT, 4);
  if (carrier == 0) return;
  uint16_t area_key = 0, slot = 0;
  if (find_object_world_position(carrier, area_key, slot) != 0) return;
  uint32_t found = 0;
  quaternion part_rotation;
  float m[16];
  int8_t level = 0;
  if (find_part_transform(found, part_rotation, m, level, block[avatar_state_at::CARRIER_PART], slot,
                          area_key) != 0)
    return;
  int16_t offset[3];  // stored x, z, y
  std::memcpy(offset, block + avatar_state_at::CARRIER_OFFSET, 6);
  const float v[3] = {float(offset[0]), float(offset[2]), float(offset[1])};
  world_position w{};
  w.x = v[0] * m[0] + v[1] * m[4] + v[2] * m[8] + m[12];
  w.y = v[0] * m[1] + v[1] * m[5] + v[2] * m[9] + m[13];
  w.z = v[0] * m[2] + v[1] * m[6] + v[2] * m[10] + m[14];
  w.area_x = uint8_t(area_key), w.area_z = uint8_t(area_key >> 8), w.level = level;
  if (normalize_world_position(w) != 0) return;  // a placement that is no number
  // Whole millimetres, truncated, in the packed form.
  const uint32_t words[3] = {
      uint32_t(w.area_x) << 24 | uint32_t(std::trunc(w.x)) << 8,
      uint32_t(w.area_z) << 24 | uint32_t(std::trunc(w.z)) << 8,
      uint32_t(uint8_t(w.level)) << 24 | uint32_t(std::trunc(w.y)) << 8,
  };
  std::memcpy(block + avatar_state_at::POSITION, words, 12);
  uint64_t code;
  std::memcpy(&code, block + avatar_state_at::CARRIER_ROTATION, 8);
  quaternion seat, both;
  unpack_rotation(code, seat);
  quaternion_multiply(seat, part_rotation, both);
  uint16_t heading = heading_of(both);
  std::memcpy(block + avatar_state_at::HEADING, &heading, 2);
}

void put_body(avatar_body_entry& e, const packed_position& p, const swept_box& b) {
  if (e.frozen) return;
  uint16_t owner = 0;
  collision_box box = relative_box(p, b, owner);
  // A full broad phase traces itself; the body then touches nothing.
  if (set_avatar_body(e.avatar_id, owner, box) == 0) e.registered = 1;
}

}  // namespace

void set_body_sweep_hooks(const body_sweep_hooks& h) { hooks = h; }

int area_open_to_user(uint8_t area_x, uint8_t area_z) {
  domain_key key{};
  if (!get_area_domain_key({area_x, area_z}, key)) return -1;
  if (key.domain_id == 0) return 1;
  domain_entry e;
  if (!copy_domain_entry(key.domain_id, e) || !e.valid) return -1;
  const uint8_t* info = e.info.bytes;
  if (int8_t(info[DOMAIN_INFO_RANK]) < 0) return 0;
  const bool is_private = info[DOMAIN_INFO_BYTES + DOMAIN_BYTE_PRIVATE] != 0;
  if (is_private && !(hooks.private_domains_allowed && hooks.private_domains_allowed())) return 0;
  return 1;
}

int register_avatar_body(uint16_t avatar_id, const float displacement[3], const uint8_t block[36]) {
  uint8_t b[AVATAR_STATE_SIZE];
  std::memcpy(b, block, AVATAR_STATE_SIZE);
  place_on_carrier(b);
  const packed_position p = load_packed_position(b + avatar_state_at::POSITION);
  const swept_box box = body_box(p, displacement);
  if (avatar_id == own_avatar()) {
    if (!areas_complete(box)) return SWEEP_AREAS_MISSING;
    if (int r = domain_check(p, displacement); r != 0) return r;
  }
  avatar_body_entry* e = find_or_make_entry(avatar_id);
  if (!e) return 0;
  std::memcpy(e->block, b, AVATAR_STATE_SIZE);
  std::memcpy(e->displacement, displacement, 12);
  e->has_block = 1;
  put_body(*e, p, box);
  return 0;
}

bool gather_collision_candidates(const world_position& body, const float velocity[3], float time) {
  world_position at = body;
  if (normalize_world_position(at) != 0) return false;  // no place to sweep from
  uint8_t block[AVATAR_STATE_SIZE] = {};
  packed_position p;
  pack_area_position(at, p);
  store_packed_position(p, block + avatar_state_at::POSITION);
  uint16_t heading = heading_of(at.orientation);
  std::memcpy(block + avatar_state_at::HEADING, &heading, 2);
  float d[3] = {velocity[0] * time, velocity[1] * time, velocity[2] * time};
  if (velocity[1] < 0 && d[1] > -LOOK_DOWN_MM) d[1] = -LOOK_DOWN_MM;
  int r = register_avatar_body(own_avatar(), d, block);
  if (r == SWEEP_AREA_CLOSED && !(at.area_x == 0 && at.area_z == 0 && at.level >= 1)) {
    trace_printf("info: own avatar in a closed area %u,%u, sent to the start point\n",
                 unsigned(at.area_x), unsigned(at.area_z));
    if (hooks.teleport_to_start_point) hooks.teleport_to_start_point();
  }
  return r == 0;
}

void register_probe_body(const packed_position& position, float radius, const float probe[3]) {
  if (!std::isfinite(radius) || !std::isfinite(probe[0]) || !std::isfinite(probe[1]) ||
      !std::isfinite(probe[2]))
    return;
  avatar_body_entry* e = find_or_make_entry(own_avatar());
  if (!e) return;
  swept_box b;
  swept_box_sphere(position, std::max(radius, 0.0f), {probe[0], probe[1], probe[2]}, b);
  put_body(*e, position, b);
}

bool register_vehicle_body(const packed_position& position, const int32_t half_extent[3],
                           const float displacement[3]) {
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(displacement[k])) return false;
  swept_box b;
  const vector3 half{float(std::max(half_extent[0], 0)), float(std::max(half_extent[1], 0)),
                     float(std::max(half_extent[2], 0))};
  swept_box_box(position, half, {displacement[0], displacement[1], displacement[2]}, b);
  if (!areas_complete(b)) return false;
  world_position moved;
  domain_key key;
  if (!moved_position(position, displacement[0], displacement[1], displacement[2], moved) ||
      !get_area_domain_key({moved.area_x, moved.area_z}, key))
    return false;
  avatar_body_entry* e = find_or_make_entry(own_avatar());
  if (!e) return true;
  std::memset(e->block, 0, AVATAR_STATE_SIZE);
  store_packed_position(position, e->block + avatar_state_at::POSITION);
  std::memcpy(e->displacement, displacement, 12);
  e->has_block = 1;
  put_body(*e, position, b);
  return true;
}

bool avatar_collision_block(uint16_t avatar_id, uint8_t block[36], float displacement[3]) {
  const avatar_body_entry* e = find_entry(avatar_id);
  if (!e || !e->has_block) return false;
  std::memcpy(block, e->block, AVATAR_STATE_SIZE);
  std::memcpy(displacement, e->displacement, 12);
  return true;
}

void note_avatar_state(uint16_t avatar_id, const uint8_t block[36]) {
  if (avatar_id == own_avatar()) return;  // the own body is the motion's
  avatar_body_entry* e = find_or_make_entry(avatar_id);
  if (!e) return;
  float d[3] = {};
  if (e->has_block) {
    // The packed words' own unit, x and z round the ring.
    uint32_t now[3], before[3];
    std::memcpy(now, block + avatar_state_at::POSITION, 12);
    std::memcpy(before, e->block + avatar_state_at::POSITION, 12);
    d[0] = float(int32_t(now[0] - before[0])) / 256.0f;
    d[2] = float(int32_t(now[1] - before[1])) / 256.0f;
    d[1] = float(int64_t(int32_t(now[2])) - int32_t(before[2])) / 256.0f;
  }
  e->removal_pending = 0;
  e->frozen = 0;
  (void)register_avatar_body(avatar_id, d, block);
}

void mark_avatar_body_removed(uint16_t avatar_id) {
  avatar_body_entry* e = find_entry(avatar_id);
  if (!e || e->frozen) return;
  e->removal_pending = 1;
  e->frames_left = REMOVAL_FRAMES;
}

void step_avatar_bodies() {
  body_table& t = table();
  const uint16_t own = own_avatar();
  for (int i = 0; i < t.count; ++i) {
    avatar_body_entry& e = t.entries[size_t(i)];
    if (e.removal_pending) {
      if (--e.frames_left > 0) continue;
      release_avatar_body(e.avatar_id);
      e.removal_pending = 0;
      e.registered = 0;
      e.frozen = 1;
      continue;
    }
    if (e.frozen || !e.has_block || e.avatar_id == own) continue;
    uint8_t block[AVATAR_STATE_SIZE];
    float d[3];
    std::memcpy(block, e.block, AVATAR_STATE_SIZE);
    std::memcpy(d, e.displacement, 12);
    (void)register_avatar_body(e.avatar_id, d, block);
  }
}

void clear_avatar_bodies() {
  body_table& t = table();
  for (int i = 0; i < t.count; ++i)
    if (t.entries[size_t(i)].registered) release_avatar_body(t.entries[size_t(i)].avatar_id);
  for (int i = 0; i < t.count; ++i) t.index[t.entries[size_t(i)].avatar_id] = -1;
  t.count = 0;
}

int avatar_body_entry_count() { return table().count; }
