// The collision world: area commands, collision parts and meshes, and the
// slots' bodies in the broad phase.
#include "client/world/collision_world.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "client/world/container_wishes.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "scene/positions.h"
#include "scene/quaternions.h"
#include "tables/cache_cached_object4_table.h"

namespace {

namespace row = cache_cached_object4_table;

constexpr int ROW_POSITION = row::position.offset;
constexpr int ROW_ROTATION = row::position_rotation;
constexpr int ROW_LEVEL = row::position_level;
constexpr int ROW_SHAPE_FLAGS = row::vehicle.offset;
constexpr int ROW_MESH_COUNT = row::mesh_count.offset;
constexpr int ENTRY_POSITION = row::mesh_position.offset;
constexpr int ENTRY_ROTATION = row::mesh_rotation.offset;
constexpr int ENTRY_ACTIVE = row::mesh_active;
constexpr int ENTRY_MESH = row::mesh_sign.offset;
static_assert(ROW_ROTATION == 19 && ROW_LEVEL == 27 && ROW_SHAPE_FLAGS == 186 &&
              ROW_MESH_COUNT == 187 && ENTRY_ACTIVE == 43 && ENTRY_MESH == 64);

// The client area table: an array with a map from the area key; removal
// moves the last record into the gap.
std::vector<client_area_record> areas;
std::unordered_map<uint16_t, int> area_index;

std::map<container_signature, std::unique_ptr<collision_mesh>> meshes;

bool has_reference_area = false;
uint16_t reference_area = 0;

bool is_reference(world_area a) { return has_reference_area && world_area_key(a) == reference_area; }

uint32_t waiting_key(uint16_t area_key, uint16_t object_number) {
  return area_key | uint32_t(object_number) << 16;
}

bool all_zero(const container_signature& s) {
  return std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; });
}

client_area_record* find_area(world_area a) {
  auto it = area_index.find(world_area_key(a));
  return it == area_index.end() ? nullptr : &areas[size_t(it->second)];
}

void complete_test(client_area_record& r) {
  if (r.complete || !r.objects_listed || r.waiting_objects != 0) return;
  r.complete = 1;
  trace_printf("info: collision world : area %u,%u complete\n", unsigned(r.area.area_x),
               unsigned(r.area.area_z));
}

collision_mesh* refer_collision_mesh(uint16_t area_key, uint16_t object_number,
                                     const container_signature& signature) {
  if (all_zero(signature)) return nullptr;
  std::unique_ptr<collision_mesh>& m = meshes[signature];
  if (!m) {
    m = std::make_unique<collision_mesh>();
    m->signature = signature;
    wish_container(0, CONTAINER_WISH_AREA_MESH, 0, signature.data());
  }
  if (!m->arrived) m->waiting.push_back(waiting_key(area_key, object_number));
  ++m->users;
  return m.get();
}

void release_collision_mesh(uint16_t area_key, uint16_t object_number, collision_mesh*& mesh) {
  if (!mesh) return;
  std::vector<uint32_t>& w = mesh->waiting;
  auto it = std::find(w.begin(), w.end(), waiting_key(area_key, object_number));
  if (it != w.end()) {
    *it = w.back();
    w.pop_back();
  }
  if (--mesh->users == 0) {
    container_signature sign = mesh->signature;
    withdraw_container(0, CONTAINER_WISH_AREA_MESH, sign.data());
    meshes.erase(sign);
  }
  mesh = nullptr;
}

void release_parts(uint16_t area_key, uint16_t object_number, collision_slot& s) {
  for (collision_part& p : s.parts) release_collision_mesh(area_key, object_number, p.mesh);
  s.parts.clear();
}

void enter_collision_grid(const collision_box& box, uint16_t area_key, uint16_t object_number) {
  // A refusal (a full table) is traced by the broad phase: the object then
  // collides with nothing.
  (void)set_object_body(area_key, object_number, box);
}

void leave_collision_grid(uint16_t object_number, uint16_t area_key) {
  release_object_body(area_key, object_number);
}

// The slot's state from its parts, entering the grid for 3.
uint8_t settle_slot(collision_slot& s, uint16_t area_key, uint16_t object_number) {
  collision_box box{};
  uint8_t state = collision_state(s, box);
  if (state == 3) enter_collision_grid(box, area_key, object_number);
  return state;
}

rigid_transform frame_of(const uint8_t* position_u16, const uint8_t* rotation) {
  rigid_transform t{};
  const uint16_t p[3] = {load_u16(position_u16), load_u16(position_u16 + 2), load_u16(position_u16 + 4)};
  vector_from_u16(p, t.origin);
  quaternion q;
  unpack_rotation(load_u64(rotation), q);
  quaternion_to_matrix(q, t.rotation);
  return t;
}

rigid_transform part_frame_of(const uint8_t* entry) {
  rigid_transform t{};
  const int16_t p[3] = {load_i16(entry + ENTRY_POSITION), load_i16(entry + ENTRY_POSITION + 2),
                        load_i16(entry + ENTRY_POSITION + 4)};
  int16_vector_to_float(p, t.origin);
  quaternion q;
  unpack_rotation(load_u64(entry + ENTRY_ROTATION), q);
  quaternion_to_matrix(q, t.rotation);
  return t;
}

void enter_area(const area_command& c) {
  uint16_t key = world_area_key(c.area);
  if (client_area_record* r = find_area(c.area)) {
    // Entered again: the record stays, its slots grow.
    if (r->slots.size() < c.object_slots) r->slots.resize(c.object_slots);
    return;
  }
  if (areas.size() == areas.capacity()) areas.reserve(areas.size() + 16);
  client_area_record r;
  r.area = c.area;
  r.domain = c.domain;
  r.slots.resize(c.object_slots);
  area_index[key] = int(areas.size());
  areas.push_back(std::move(r));
  if (open_object_bodies(key) != 0) {
    trace_printf("collision world: no grid record for area %u,%u\n", c.area.area_x, c.area.area_z);
  }
  open_domain(c.domain.domain_id);
  if (is_reference(c.area)) set_current_domain(c.domain);
}

void change_area_domain(const area_command& c) {
  client_area_record* r = find_area(c.area);
  if (!r) return;
  if (r->domain.domain_id != c.domain.domain_id) {
    close_domain(r->domain.domain_id);
    open_domain(c.domain.domain_id);
  }
  if (is_reference(c.area)) set_current_domain(c.domain);
  r->domain = c.domain;
}

void remove_objects(const object_range& range) {
  client_area_record* r = find_area(range.area);
  if (!r || r->slots.empty()) return;
  uint16_t key = world_area_key(range.area);
  size_t end = std::min(r->slots.size(), size_t(range.first_object) + range.count);
  for (size_t n = range.first_object; n < end; ++n) {
    collision_slot& s = r->slots[n];
    if (s.parts.empty() && s.state == 0) continue;
    if (s.state == 3) leave_collision_grid(uint16_t(n), key);
    if (s.state == 1) --r->waiting_objects;
    s.state = 0;
    release_parts(key, uint16_t(n), s);
  }
  complete_test(*r);
}

void load_object(const cached_object& o) {
  const uint8_t* rw = o.row;
  world_area a{row::x_of(rw), row::y_of(rw)};
  client_area_record* r = find_area(a);
  if (!r) return;
  uint16_t key = world_area_key(a);
  uint16_t number = row::nr_of(rw);
  int count = rw[ROW_MESH_COUNT];
  if (count > COLLISION_MESHES_MAX) {
    trace_printf("collision world: object %u of area %u,%u names %d meshes, dropped\n", number,
                 a.area_x, a.area_z, count);
    return;
  }
  if (number >= r->slots.size()) r->slots.resize(size_t(number) + 256);
  rigid_transform object_frame = frame_of(rw + ROW_POSITION, rw + ROW_ROTATION);
  // The new parts refer to their meshes before the old ones let go, so a
  // mesh both use is neither withdrawn nor asked for again.
  std::vector<collision_part> parts(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const uint8_t* entry = o.mesh_entries[i];
    rigid_transform part = part_frame_of(entry);
    compose_rigid_transforms(part, object_frame, parts[size_t(i)].frame);
    parts[size_t(i)].active = entry[ENTRY_ACTIVE];
    container_signature sign;
    std::copy_n(entry + ENTRY_MESH, 16, sign.begin());
    parts[size_t(i)].mesh = refer_collision_mesh(key, number, sign);
  }
  collision_slot& s = r->slots[number];
  s.shape_flags = rw[ROW_SHAPE_FLAGS];
  if (s.state == 3) leave_collision_grid(number, key);
  // A slot still counted as waiting is counted once, however often it loads.
  if (s.state == 1) {
    --r->waiting_objects;
    s.state = 0;
  }
  release_parts(key, number, s);
  s.parts = std::move(parts);
  s.level = int8_t(rw[ROW_LEVEL]);
  if (!r->objects_listed) {
    s.state = 1;
    ++r->waiting_objects;
  }
  uint8_t settled = settle_slot(s, key, number);
  if (s.state == 1) {
    if (settled != 0) {
      s.state = settled;
      --r->waiting_objects;
    }
  } else {
    s.state = settled;
  }
  // Also after a listed area's last waiting slot loaded again.
  complete_test(*r);
}

void collision_mesh_ready(area_command& c) {
  auto it = meshes.find(c.signature);
  if (it == meshes.end() || it->second->arrived) {
    c.tree.reset();  // nobody waits for it
    return;
  }
  collision_mesh& m = *it->second;
  m.arrived = true;
  m.geometry = c.tree ? std::move(c.tree) : std::make_unique<collision_tree>();
  std::copy_n(c.bounds, 6, m.bounds);
  m.has_triangles = c.has_triangles;
  m.decoder_flag = c.flagged_parts;
  std::vector<uint32_t> waiting = std::move(m.waiting);
  m.waiting.clear();
  for (uint32_t w : waiting) {
    world_area a{uint8_t(w), uint8_t(w >> 8)};
    uint16_t number = uint16_t(w >> 16);
    client_area_record* r = find_area(a);
    if (!r || number >= r->slots.size()) continue;
    collision_slot& s = r->slots[number];
    if (s.state >= 2) continue;
    uint8_t settled = settle_slot(s, uint16_t(w), number);
    if (settled < 2) continue;
    if (s.state == 1) {
      --r->waiting_objects;
      s.state = settled;
      complete_test(*r);
    } else {
      s.state = settled;
    }
  }
}

void leave_area(world_area a) {
  auto it = area_index.find(world_area_key(a));
  if (it == area_index.end()) return;
  int i = it->second;
  uint16_t key = world_area_key(a);
  client_area_record& r = areas[size_t(i)];
  close_domain(r.domain.domain_id);
  for (size_t n = 0; n < r.slots.size(); ++n) release_parts(key, uint16_t(n), r.slots[n]);
  release_object_bodies(key);
  area_index.erase(it);
  if (size_t(i) + 1 != areas.size()) {
    areas[size_t(i)] = std::move(areas.back());
    area_index[world_area_key(areas[size_t(i)].area)] = i;
  }
  areas.pop_back();
}

}  // namespace

int find_area_index(world_area area) {
  auto it = area_index.find(world_area_key(area));
  return it == area_index.end() ? -1 : it->second;
}

const client_area_record& client_area_at(int index) { return areas.at(size_t(index)); }
size_t client_area_count() { return areas.size(); }

void set_collision_reference_area(world_area area) {
  has_reference_area = true;
  reference_area = world_area_key(area);
}

void clear_collision_reference_area() { has_reference_area = false; }

uint8_t collision_state(const collision_slot& slot, collision_box& box) {
  vector3 lo{1024000, 1024000, 1024000}, hi{-1024000, -1024000, -1024000};
  if (slot.shape_flags == 0) {
    for (const collision_part& p : slot.parts) {
      if (!p.active || !p.mesh) continue;
      if (!p.mesh->arrived) {
        box = {};
        return 0;
      }
      if (!p.mesh->has_triangles) continue;
      for (int corner = 0; corner < 8; ++corner) {
        int32_t c[3];
        for (int j = 0; j < 3; ++j) c[j] = p.mesh->bounds[(corner >> j & 1) ? 3 + j : j];
        vector3 local, placed;
        hundredths_to_position(c, local);
        transform_point_from_frame(local, p.frame, placed);
        lo = {std::min(lo.x, placed.x), std::min(lo.y, placed.y), std::min(lo.z, placed.z)};
        hi = {std::max(hi.x, placed.x), std::max(hi.y, placed.y), std::max(hi.z, placed.z)};
      }
    }
  }
  box = {};
  if (!(hi.x >= lo.x)) return 2;
  // Held well inside int32 whatever the content's bounds say.
  auto whole = [](float v) { return int32_t(std::trunc(std::clamp(v, -1.0e9f, 1.0e9f))); };
  int32_t level = int32_t(slot.level) * 65536;
  box.x_min = whole(lo.x) - 1, box.x_max = whole(hi.x) + 2;
  box.z_min = whole(lo.z) - 1, box.z_max = whole(hi.z) + 2;
  box.y_min = whole(lo.y) - 1 + level, box.y_max = whole(hi.y) + 2 + level;
  return 3;
}

collision_slot* find_collision_slot(world_area area, uint32_t object_number) {
  client_area_record* r = find_area(area);
  if (!r || object_number >= r->slots.size()) return nullptr;
  return &r->slots[object_number];
}

uint8_t move_collision_slot(world_area area, uint16_t object_number, collision_slot& slot) {
  if (slot.state < 2) return slot.state;
  collision_box box{};
  uint8_t state = collision_state(slot, box);
  if (state < 2) return slot.state;
  uint16_t key = world_area_key(area);
  if (state == 3) {
    // Entering and moving are one broad-phase call: it finds the body or
    // makes it.
    enter_collision_grid(box, key, object_number);
  } else if (slot.state == 3) {
    leave_collision_grid(object_number, key);
  }
  slot.state = state;
  return state;
}

const collision_mesh* find_collision_mesh(const container_signature& signature) {
  auto it = meshes.find(signature);
  return it == meshes.end() ? nullptr : it->second.get();
}

size_t collision_mesh_count() { return meshes.size(); }

void apply_area_command(area_command& c) {
  switch (c.kind) {
    case AREA_ENTER:
      enter_area(c);
      break;
    case AREA_LISTED:
      if (client_area_record* r = find_area(c.area)) {
        r->objects_listed = 1;
        complete_test(*r);
      }
      break;
    case AREA_DOMAIN_CHANGED:
      change_area_domain(c);
      break;
    case AREA_REMOVE_OBJECTS:
      remove_objects(c.range);
      break;
    case AREA_OBJECT_LOADED:
      if (c.object) load_object(*c.object);
      break;
    case AREA_COLLISION_MESH_READY:
      collision_mesh_ready(c);
      break;
    case AREA_LEAVE:
      leave_area(c.area);
      break;
    default:
      break;
  }
}

void clear_collision_world() {
  areas.clear();
  area_index.clear();
  meshes.clear();
  has_reference_area = false;
  reset_broad_phase();
}
