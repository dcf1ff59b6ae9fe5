#include "world/geometry_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "editor/mesh_container.h"
#include "platform/clock.h"
#include "scene/quaternions.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/stored_containers.h"

namespace {

using digest16 = std::array<uint8_t, 16>;
constexpr float empty_box_start = 1024000000.0f;
constexpr int32_t area_span = 65536;

struct cached_area {
  uint16_t key;
  std::vector<object_cache_slot> slots;
  uint32_t last_use = 0;  // tick count of the last ray that needed it
};

// Entries of a std::map never move: cached meshes point at them.
std::map<digest16, mesh_geometry>& geometry_tree() {
  static std::map<digest16, mesh_geometry> tree;
  return tree;
}
std::vector<cached_area> areas;
std::unordered_map<uint16_t, uint32_t> area_indexes;
struct overlap_list {
  uint16_t key;
  std::vector<overlap_entry> entries;
};
std::vector<overlap_list> overlap_lists;
std::unordered_map<uint16_t, uint32_t> overlap_indexes;

digest16 digest_of(const uint8_t s[16]) {
  digest16 d;
  std::memcpy(d.data(), s, 16);
  return d;
}

void release_cached_meshes(std::vector<cached_mesh>& meshes) {
  for (cached_mesh& m : meshes) release_mesh_geometry(m.geometry);
  meshes.clear();
}

// The neighbour offsets a box reaches: bits 16..23 of min and max, signed.
int8_t area_offset(int32_t v) { return int8_t(uint32_t(v) >> 16 & 0xFF); }

template <typename F>
void for_each_neighbour(const int32_t box[6], area_key home, F f) {
  for (int dx = area_offset(box[0]); dx <= area_offset(box[3]); ++dx)
    for (int dz = area_offset(box[2]); dz <= area_offset(box[5]); ++dz)
      if (dx != 0 || dz != 0) f(area_key{uint8_t(home.x + dx), uint8_t(home.y + dz)});
}

overlap_list& create_overlap_list(uint16_t key) {
  overlap_indexes[key] = uint32_t(overlap_lists.size());
  overlap_lists.push_back({key, {}});
  return overlap_lists.back();
}

void register_overlap(uint16_t nr, const uint8_t page0[object_record_size], area_key area) {
  uint16_t key = area_hash_key(area);
  auto found = overlap_indexes.find(key);
  overlap_list& list = found == overlap_indexes.end() ? create_overlap_list(key)
                                                      : overlap_lists[found->second];
  list.entries.push_back({area_hash_key(object_area(page0)), nr});
}

void remove_overlap(uint16_t nr, area_key home, area_key area) {
  auto found = overlap_indexes.find(area_hash_key(area));
  if (found == overlap_indexes.end()) return;
  std::vector<overlap_entry>& e = overlap_lists[found->second].entries;
  overlap_entry gone{area_hash_key(home), nr};
  e.erase(std::remove(e.begin(), e.end(), gone), e.end());
}

void compute_slot_box(object_cache_slot& slot) {
  float lo[3] = {empty_box_start, empty_box_start, empty_box_start};
  float hi[3] = {-empty_box_start, -empty_box_start, -empty_box_start};
  for (const cached_mesh& m : slot.meshes) {
    if (!m.active || !m.geometry || !m.geometry->geometry) continue;
    int32_t b[6];
    if (!mesh_geometry_box(b, *m.geometry->geometry)) continue;
    for (int k = 0; k < 8; ++k) {
      vector3 corner{float(b[(k & 1) ? 3 : 0]) * 0.01f, float(b[(k & 2) ? 4 : 1]) * 0.01f,
                     float(b[(k & 4) ? 5 : 2]) * 0.01f};
      vector3 turned, placed;
      vector_transform3(corner, m.rotation, turned);
      vector_add(turned, m.origin, placed);
      const float* p = &placed.x;
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    }
  }
  int32_t low[3], high[3];
  round_vector(low, lo);
  round_vector(high, hi);
  if (high[0] == low[0] + area_span) high[0]--;
  if (high[2] == low[2] + area_span) high[2]--;
  low[1] += slot.level * area_span;
  high[1] += slot.level * area_span;
  for (int a = 0; a < 3; ++a) {
    slot.box[a] = low[a];
    slot.box[3 + a] = high[a];
  }
}

// The stored mesh decoded into its tree, or none.
std::unique_ptr<collision_tree> decode_stored_mesh(const uint8_t signature[16]) {
  if (!test_container_exists(CONTAINER_MESH, signature)) {
    trace_printf("error: get_mesh_geometry() : mesh container %02x%02x%02x is not stored\n",
                 signature[0], signature[1], signature[2]);
    return nullptr;
  }
  std::vector<uint8_t> bytes = retrieve_container(CONTAINER_MESH, signature, 0);
  if (!check_mesh_container(bytes) || check_mesh_blob_header(bytes) || !mesh_has_polygons(bytes))
    return nullptr;
  std::vector<collision_triangle> triangles;
  if (decode_mesh_triangles(triangles, bytes) < 0) {
    trace_printf("warning: get_mesh_geometry() : mesh container %02x%02x%02x does not decode\n",
                 signature[0], signature[1], signature[2]);
    return nullptr;
  }
  if (triangles.empty()) return nullptr;
  auto g = std::make_unique<collision_tree>();
  build_collision_tree(triangles, *g);
  return g;
}

}  // namespace

int find_world_hash_index(area_key area) {
  auto found = area_indexes.find(area_hash_key(area));
  return found == area_indexes.end() ? -1 : int(found->second);
}

uint32_t add_cached_area(area_key area) {
  int i = find_world_hash_index(area);
  if (i >= 0) return uint32_t(i);
  area_indexes[area_hash_key(area)] = uint32_t(areas.size());
  areas.push_back({area_hash_key(area), {}, clock_read_tick()});
  return uint32_t(areas.size() - 1);
}

uint32_t cache_area_objects(area_key area) {
  uint32_t index = add_cached_area(area);
  uint8_t row[object_record_size] = {};
  row[object4_table::x.offset] = area.x;
  row[object4_table::y.offset] = area.y;
  row[object4_table::exists.offset] = 1;
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(server_tables[server_row::OBJECT4], {row, object_record_size}, mode, "nr"),
                  "cache_area_objects() : db_retrieve()")) {
    mode = db_greater;
    if (object4_table::x_of(row) != area.x || object4_table::y_of(row) != area.y ||
        object4_table::exists_of(row) != 1)
      break;
    if (object4_table::page_of(row) != 0) continue;
    const object_cache_slot* slot = cached_object_slot(area, object4_table::nr_of(row));
    if (slot && slot->object_id != 0) continue;  // entered already
    uint8_t page0[object_record_size];
    std::memcpy(page0, row, object_record_size);
    mesh_table meshes;
    load_object_meshes(meshes, page0);
    update_object_cache_slot(page0, meshes, index, true);
  }
  return index;
}

void drop_cached_area(area_key area) {
  int i = find_world_hash_index(area);
  if (i < 0) return;
  for (object_cache_slot& slot : areas[size_t(i)].slots) {
    if (slot.object_id == 0) continue;
    release_cached_meshes(slot.meshes);
    for_each_neighbour(slot.box, area, [&](area_key n) {
      remove_overlap(uint16_t(&slot - areas[size_t(i)].slots.data()), area, n);
    });
  }
  // The last area takes the freed place.
  uint32_t last = uint32_t(areas.size() - 1);
  area_indexes.erase(area_hash_key(area));
  if (uint32_t(i) != last) {
    areas[size_t(i)] = std::move(areas[last]);
    area_indexes[areas[size_t(i)].key] = uint32_t(i);
  }
  areas.pop_back();
}

void update_object_cache_slot(const uint8_t page0[object_record_size], const mesh_table& meshes,
                              uint32_t area_index, bool new_object) {
  fatal_check(area_index < areas.size(), "update_object_cache_slot: no such area");
  cached_area& a = areas[area_index];
  uint16_t nr = object4_table::nr_of(page0);
  if (a.slots.size() < size_t(nr) + 1) a.slots.resize(size_t(nr) + 1);
  object_cache_slot& slot = a.slots[nr];
  fatal_check(new_object == (slot.object_id == 0),
              "update_object_cache_slot: the slot does not match the new flag");
  std::vector<cached_mesh> fresh = build_cached_meshes(page0, meshes);
  release_cached_meshes(slot.meshes);
  slot.meshes = std::move(fresh);
  slot.object_id = object4_table::id_of(page0);
  slot.level = int8_t(page0[object_page0::level]);
  area_key home = object_area(page0);
  if (!new_object) for_each_neighbour(slot.box, home, [&](area_key n) { remove_overlap(nr, home, n); });
  compute_slot_box(slot);
  for_each_neighbour(slot.box, home, [&](area_key n) { register_overlap(nr, page0, n); });
}

void refresh_object_mesh_cache(const uint8_t page0[object_record_size], const mesh_table& meshes) {
  int i = find_world_hash_index(object_area(page0));
  if (i >= 0) update_object_cache_slot(page0, meshes, uint32_t(i), false);
}

void enter_new_object_in_geometry_cache(const uint8_t page0[object_record_size],
                                        const mesh_table& meshes) {
  int i = find_world_hash_index(object_area(page0));
  if (i >= 0) update_object_cache_slot(page0, meshes, uint32_t(i), true);
}

namespace {

void update_slot_from_stored_meshes(const uint8_t page0[object_record_size], bool new_object) {
  int i = find_world_hash_index(object_area(page0));
  if (i < 0) return;
  mesh_table meshes;
  load_object_meshes(meshes, page0);
  update_object_cache_slot(page0, meshes, uint32_t(i), new_object);
}

}  // namespace

void refresh_object_place_in_geometry_cache(const uint8_t page0[object_record_size]) {
  update_slot_from_stored_meshes(page0, false);
}

void enter_arriving_object_in_geometry_cache(const uint8_t page0[object_record_size]) {
  update_slot_from_stored_meshes(page0, true);
}

void forget_object_in_geometry_cache(const uint8_t page0[object_record_size]) {
  area_key home = object_area(page0);
  int i = find_world_hash_index(home);
  if (i < 0) return;
  cached_area& a = areas[size_t(i)];
  uint16_t nr = object4_table::nr_of(page0);
  if (nr >= a.slots.size() || a.slots[nr].object_id != object4_table::id_of(page0)) return;
  object_cache_slot& slot = a.slots[nr];
  release_cached_meshes(slot.meshes);
  for_each_neighbour(slot.box, home, [&](area_key n) { remove_overlap(nr, home, n); });
  slot = object_cache_slot{};
}

void touch_cached_area(uint32_t index, uint32_t tick) {
  fatal_check(index < areas.size(), "touch_cached_area: no such area");
  areas[index].last_use = tick;
}

uint32_t cached_area_last_use(area_key area) {
  int i = find_world_hash_index(area);
  return i < 0 ? 0 : areas[size_t(i)].last_use;
}

uint32_t cached_area_slot_count(area_key area) {
  int i = find_world_hash_index(area);
  return i < 0 ? 0 : uint32_t(areas[size_t(i)].slots.size());
}

const object_cache_slot* cached_object_slot(area_key area, uint16_t nr) {
  int i = find_world_hash_index(area);
  if (i < 0 || nr >= areas[size_t(i)].slots.size()) return nullptr;
  return &areas[size_t(i)].slots[nr];
}

const std::vector<overlap_entry>* find_overlap_list(uint16_t key) {
  auto found = overlap_indexes.find(key);
  return found == overlap_indexes.end() ? nullptr : &overlap_lists[found->second].entries;
}

std::vector<cached_mesh> build_cached_meshes(const uint8_t page0[object_record_size],
                                             const mesh_table& meshes) {
  uint32_t count = std::min<uint32_t>(page0[object_page0::mesh_count], max_object_meshes);
  std::vector<cached_mesh> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* m = meshes.at(i);
    compute_mesh_frame(out[i], m + mesh_record::placement, page0 + object_page0::placement);
    out[i].active = m[mesh_record::options + mesh_record::option_active];
    out[i].geometry = get_mesh_geometry(m + mesh_record::mesh);
  }
  return out;
}

void compute_mesh_frame(cached_mesh& out, const uint8_t mesh[14], const uint8_t object[15]) {
  vector3 object_origin{float(load_u16(object)), float(load_u16(object + 2)),
                        float(load_u16(object + 4))};
  quaternion q;
  matrix3 object_rotation, mesh_rotation;
  unpack_rotation(load_u64(object + 6), q);
  quaternion_to_matrix(q, object_rotation);
  unpack_rotation(load_u64(mesh + 6), q);
  quaternion_to_matrix(q, mesh_rotation);
  vector3 offset{float(int16_t(load_u16(mesh))), float(int16_t(load_u16(mesh + 2))),
                 float(int16_t(load_u16(mesh + 4)))};
  vector3 turned;
  vector_transform3(offset, object_rotation, turned);
  vector_add(object_origin, turned, out.origin);
  // Row vectors: the mesh's rotation first, then the object's.
  matrix3_multiply(mesh_rotation, object_rotation, out.rotation);
}

mesh_geometry* get_mesh_geometry(const uint8_t signature[16]) {
  if (signature_is_zero(signature)) return nullptr;
  auto& tree = geometry_tree();
  digest16 key = digest_of(signature);
  auto found = tree.find(key);
  if (found != tree.end()) {
    found->second.use_count++;
    return &found->second;
  }
  mesh_geometry& g = tree[key];
  g.signature = key;
  g.geometry = decode_stored_mesh(signature);
  g.use_count = 1;
  return &g;
}

void release_mesh_geometry(mesh_geometry* g) {
  if (!g) return;
  fatal_check(g->use_count > 0, "release_mesh_geometry: not in use");
  if (--g->use_count > 0) return;
  geometry_tree().erase(g->signature);
}

uint32_t mesh_geometry_use_count(const uint8_t signature[16]) {
  auto found = geometry_tree().find(digest_of(signature));
  return found == geometry_tree().end() ? 0 : found->second.use_count;
}

bool check_mesh_blob_header(std::span<const uint8_t> bytes) {
  if (bytes.size() < size_t(MESH_HEADER_SIZE) || bytes[0] > 1) return false;
  uint32_t more = bytes[0] == 1 && bytes.size() >= size_t(MESH_HEADER_SIZE + MESH_EXTENSION_SIZE)
                      ? load_u32(bytes.data() + MESH_HEADER_SIZE + 16)
                      : 0;
  return uint64_t(load_u16(bytes.data() + 45)) + more != 0;
}

bool mesh_has_polygons(std::span<const uint8_t> bytes) {
  if (bytes.size() < size_t(MESH_HEADER_SIZE) || bytes[0] > 1 || !check_mesh_container(bytes))
    return false;
  mesh_header h;
  mesh_extension e;
  mesh_sections s;
  get_mesh_sections(bytes, h, e, s);
  return uint64_t(h.colliding_parts) + e.colliding_parts != 0;
}

int decode_mesh_triangles(std::vector<collision_triangle>& out, std::span<const uint8_t> bytes) {
  uint8_t flagged_parts = 0;
  if (decode_collision_mesh(bytes, out, flagged_parts) < 0) return -1;
  std::erase_if(out, [](const collision_triangle& t) { return t.flag == 1; });
  return 0;
}

bool mesh_geometry_box(int32_t out[6], const collision_tree& geometry) {
  return collision_tree_leaf_bounds(geometry, out);
}

void round_vector(int32_t out[3], const float in[3]) {
  for (int a = 0; a < 3; ++a) out[a] = int32_t(std::lrint(in[a]));
}

namespace {
size_t eviction_cursor = 0;
}  // namespace

void evict_idle_area_cache_entry(uint32_t now) {
  if (eviction_cursor >= areas.size()) {
    eviction_cursor = 0;
    return;
  }
  const cached_area& a = areas[eviction_cursor];
  if (uint32_t(now - a.last_use) <= AREA_CACHE_IDLE_LIMIT_MS) {
    eviction_cursor++;
    return;
  }
  // The last entry moves into the slot: the cursor looks at it next minute.
  drop_cached_area(area_key{uint8_t(a.key & 0xFF), uint8_t(a.key >> 8)});
}

size_t cached_area_count() { return areas.size(); }
