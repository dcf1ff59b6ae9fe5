// The scene world and the object commands that build it.
#include "client/world/scene_world.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "client/world/container_wishes.h"
#include "client/world/object_motion.h"
#include "client/world/object_sounds.h"
#include "client/world/particle_emitters.h"
#include "client/world/world_tables.h"
#include "core/fatal.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "render/render_ops.h"
#include "scene/animation_reader.h"
#include "tables/cache_cached_object4_table.h"
#include "tables/cache_oash_table.h"

namespace {

// Where the object command reads the cached rows.
namespace object_row {
using namespace cache_cached_object4_table;
constexpr uint32_t AREA_X = x.offset, AREA_Z = y.offset, NUMBER = nr.offset, ID = id.offset;
// The position field: u16 x, y (height), z, the packed rotation, the level.
constexpr uint32_t POS_X = position.offset, POS_Y = position.offset + 2,
                   POS_Z = position.offset + 4, ROTATION = position_rotation,
                   LEVEL = position_level;
constexpr uint32_t MOVE = move.offset, HAS_OASH = has_oash.offset, SOUND = sound.offset,
                   SHAPE_FLAGS = vehicle.offset, MESH_COUNT = mesh_count.offset;
constexpr uint32_t MESH_POSITION = mesh_position.offset, MESH_ROTATION = mesh_rotation.offset,
                   MESH_PARTICLE = mesh_particle.offset,
                   MESH_MATERIAL = mesh_options.offset, MESH_SIGNATURE = mesh_sign.offset,
                   MESH_REPLACEMENT = mesh_texture.offset;
static_assert(MESH_ROTATION + 8 <= MESH_PARTICLE && LEVEL + 1 == MOVE);
constexpr uint32_t OASH_ENTRIES = cache_oash_table::slots.offset,
                   OASH_SIGNATURE = cache_oash_table::slot_sign;
static_assert(cache_oash_table::slot_size == ANIMATION_ENTRY_SIZE &&
              cache_oash_table::slots.size == ANIMATION_ENTRIES * ANIMATION_ENTRY_SIZE);
}  // namespace object_row
using namespace object_row;

// The 32-byte material block: flags, glow, seven further bytes, active,
// colour, opacity, light (cone, colour, attenuation, range), uv.

// Container kinds of the wish queues.
constexpr uint8_t KIND_MESH = 0, KIND_TEXTURE = 1, KIND_ANIMATION = 7, KIND_MOVE = 8,
                  KIND_PARTICLES = 10, KIND_SOUND = 12;
constexpr uint8_t WISH_URGENT = 0, WISH_NORMAL = 1;

struct scene_areas_table {
  std::vector<scene_area_record> records;
  std::unordered_map<uint16_t, int> index;
};
scene_areas_table scene_areas;
bool scene_changed_flag = false;

template <typename record>
using signature_table = std::map<container_signature, std::unique_ptr<record>>;
signature_table<scene_mesh> meshes;
signature_table<scene_texture> textures;
signature_table<scene_move_record> moves;
signature_table<scene_particle_data> particle_data;
signature_table<scene_sound_data> sounds;
signature_table<scene_animation> animations;

std::map<uint32_t, std::unique_ptr<object_motion_record>> motion_records;

uint64_t vertex_total = 0, texel_total = 0;
deferred_release_list deferred;
vehicle_record_hook vehicle_hook = nullptr;
bool has_reference_area = false;
world_area reference_area{};

bool is_reference_area(world_area a) {
  return has_reference_area && world_area_key(a) == world_area_key(reference_area);
}
bool vehicle_hook_missing_traced = false;

struct buffer_slot_ids {
  std::vector<std::array<uint8_t, 40>> slots;
  uint32_t next = 0;
  std::vector<uint32_t> freed;
};
buffer_slot_ids buffer_slots;

struct object_place {
  uint16_t area_key;
  uint32_t object_number;
};
checked_mutex place_lock;
std::unordered_map<uint32_t, object_place> object_places KEROVA_GUARDED_BY(place_lock);

uint16_t key_of(world_area a) { return world_area_key(a); }

bool is_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}
bool is_zero(const container_signature& s) { return is_zero(s.data(), s.size()); }

container_signature signature_at(const uint8_t* p) {
  container_signature s;
  std::memcpy(s.data(), p, 16);
  return s;
}

template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

scene_area_record* scene_area_of(world_area a) {
  auto it = scene_areas.index.find(key_of(a));
  return it == scene_areas.index.end() ? nullptr : &scene_areas.records[size_t(it->second)];
}

template <typename record>
record* find_in(signature_table<record>& t, const container_signature& s) {
  auto it = t.find(s);
  return it == t.end() ? nullptr : it->second.get();
}

// The record of the signature, made when missing; made tells which.
template <typename record>
record* find_or_make(signature_table<record>& t, const container_signature& s, bool& made) {
  auto [it, inserted] = t.try_emplace(s);
  made = inserted;
  if (inserted) {
    it->second = std::make_unique<record>();
    it->second->signature = s;
  }
  return it->second.get();
}

template <typename record>
void erase_from(signature_table<record>& t, const container_signature& s, const char* what) {
  fatal_check(t.erase(s) == 1, what);
}

void release_gpu_vertices(uint64_t buffer, bool skinned, uint32_t vertex_count) {
  if (!buffer) return;
  if (deferred.defer) {
    defer_release(deferred, skinned ? DEFERRED_SKINNED_VERTICES : DEFERRED_STATIC_VERTICES, buffer,
                  vertex_count * (skinned ? 64u : 48u));
  } else {
    render_release_vertex_buffer(buffer);
  }
}

void release_gpu_texture(uint64_t texture, uint32_t texel_count) {
  if (!texture) return;
  if (deferred.defer) {
    defer_release(deferred, DEFERRED_TEXTURE, texture, texel_count * 4);
  } else {
    render_release_texture(texture);
  }
}

// A matrix from a rotation and a position as its translation row.
matrix4 frame_matrix(const quaternion& q, const vector3& p) {
  matrix4 m;
  quaternion_to_matrix_2(q, m);
  m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z, m.m[3][3] = 1;
  return m;
}

quaternion rotation_at(const uint8_t* p) {
  quaternion q;
  unpack_rotation(load<uint64_t>(p), q);
  return q;
}

packed_position packed_from_row(const uint8_t* row) {
  packed_position p;
  uint16_t x = load<uint16_t>(row + POS_X), y = load<uint16_t>(row + POS_Y),
           z = load<uint16_t>(row + POS_Z);
  p.word[0] = uint32_t(row[AREA_X]) << 24 | uint32_t(x) << 8;
  p.word[1] = uint32_t(row[AREA_Z]) << 24 | uint32_t(z) << 8;
  p.word[2] = uint32_t(row[LEVEL]) << 24 | uint32_t(y) << 8;
  return p;
}

// A motion state as the row and its mesh entries describe the object.
void build_motion_state(const cached_object& o, uint32_t mesh_count, motion_state& s) {
  const uint8_t* row = o.row;
  std::memset(s.slot_ticks, 0, sizeof s.slot_ticks);
  s.position[0] = int32_t(row[AREA_X]) * 65536 + load<uint16_t>(row + POS_X);
  s.position[1] = int32_t(row[AREA_Z]) * 65536 + load<uint16_t>(row + POS_Z);
  s.position[2] = int32_t(int8_t(row[LEVEL])) * 65536 + load<uint16_t>(row + POS_Y);
  s.rotation = rotation_at(row + ROTATION);
  s.meshes.resize(mesh_count);
  for (uint32_t i = 0; i < mesh_count; ++i) {
    const uint8_t* e = o.mesh_entries[i];
    mesh_motion_state& m = s.meshes[i];
    for (int k = 0; k < 3; ++k) m.position[k] = float(load<int16_t>(e + MESH_POSITION + 2 * k));
    m.rotation = rotation_at(e + MESH_ROTATION);
    std::memcpy(m.material, e + MESH_MATERIAL, MATERIAL_BLOCK_SIZE);
    normalise_material_block(m.material);
    m.texture = signature_at(e + MESH_REPLACEMENT);
  }
}

void give_back_levels(const std::vector<int32_t>& levels, scene_mesh* mesh, int slot) {
  for (size_t k = 0; k < levels.size(); ++k) {
    int32_t level = levels[k];
    if (level == -1) continue;
    scene_texture* t = mesh->parts[k].textures[slot];
    fatal_check(
        t && level >= 0 && level < TEXTURE_DETAIL_LEVELS && t->level_registrations[level] > 0,
        "texture detail registration given back twice");
    --t->level_registrations[level];
  }
}

void release_replacement(scene_part& part) {
  if (part.replacement_levels) {
    for (int32_t level : *part.replacement_levels) {
      if (level == -1) continue;
      fatal_check(part.replacement && level >= 0 && level < TEXTURE_DETAIL_LEVELS &&
                      part.replacement->level_registrations[level] > 0,
                  "replacement texture registration given back twice");
      --part.replacement->level_registrations[level];
    }
    part.replacement_levels.reset();
  }
  release_scene_texture(part.replacement);
}

void release_animation_state(std::unique_ptr<object_animation_state>& s) {
  if (!s) return;
  for (int i = s->table.count - 1; i >= 0; --i) release_animation(s->table.slots[i].animation);
  s->table.count = 0;
  for (object_animation_slot& slot : s->slots) release_animation(slot.animation);
  s.reset();
}

// Stops, releases and starts the object's animations from its OASh entries.
void apply_animation_entries(scene_object& o, const uint8_t* shape) {
  if (!o.animation) o.animation = std::make_unique<object_animation_state>();
  object_animation_state& s = *o.animation;
  for (int i = 0; i < ANIMATION_ENTRIES; ++i) {
    const uint8_t* entry = shape + OASH_ENTRIES + ANIMATION_ENTRY_SIZE * i;
    object_animation_slot& slot = s.slots[i];
    if (std::memcmp(slot.entry, entry, ANIMATION_ENTRY_SIZE) == 0) continue;
    container_signature wanted = signature_at(entry + OASH_SIGNATURE);
    if (slot.playing) {
      if (slot.animation) {
        stop_animation_slot(s.table, *slot.animation, ANIMATION_CLASS_SERVER, false);
      }
      slot.playing = 0;
    }
    if (slot.animation && slot.animation->signature != wanted) release_animation(slot.animation);
    if (entry[0]) {
      if (!slot.animation && !is_zero(wanted)) slot.animation = refer_animation(wanted);
      s.changed = 1;
    }
    std::memcpy(slot.entry, entry, ANIMATION_ENTRY_SIZE);
  }
}

object_motion_record& motion_record_of(uint32_t object_id) {
  std::unique_ptr<object_motion_record>& r = motion_records[object_id];
  if (!r) {
    r = std::make_unique<object_motion_record>();
    r->object_id = object_id;
  }
  return *r;
}

void load_object(object_command& c) {
  if (!c.object) return;
  const cached_object& o = *c.object;
  const uint8_t* row = o.row;
  world_area area{row[AREA_X], row[AREA_Z]};
  scene_area_record* a = scene_area_of(area);
  if (!a) return;
  uint32_t mesh_count = row[MESH_COUNT];
  uint16_t number = load<uint16_t>(row + NUMBER);
  uint32_t object_id = load<uint32_t>(row + ID);
  if (mesh_count > CACHED_MESH_ENTRIES) {
    trace_printf("warning: object %u of area %u,%u has %u meshes, row skipped\n", object_id,
                 area.area_x, area.area_z, mesh_count);
    return;
  }
  if (number >= a->objects.size()) a->objects.resize(size_t(number) + 256);
  scene_object& obj = a->objects[number];
  // A number that the server gives to another object without removing the
  // first: the first goes whole, so that its motion record, sound and place
  // are not carried over to the new id.
  if (obj.loaded && obj.object_id != object_id) remove_scene_object(number, area, obj);

  vector3 object_position{float(load<uint16_t>(row + POS_X)), float(load<uint16_t>(row + POS_Y)),
                          float(load<uint16_t>(row + POS_Z))};
  quaternion object_rotation = rotation_at(row + ROTATION);
  matrix4 object_matrix = frame_matrix(object_rotation, object_position);
  int8_t level = int8_t(row[LEVEL]);

  std::vector<scene_part> parts(mesh_count);
  for (uint32_t i = 0; i < mesh_count; ++i) {
    const uint8_t* e = o.mesh_entries[i];
    scene_part& p = parts[i];
    std::memcpy(p.raw_position, e + MESH_POSITION, 6);
    std::memcpy(p.raw_rotation, e + MESH_ROTATION, 8);
    vector3 part_position;
    int16_vector_to_float(p.raw_position, part_position);
    quaternion part_rotation = rotation_at(e + MESH_ROTATION);
    matrix4 part_matrix = frame_matrix(part_rotation, part_position);
    matrix4_multiply(part_matrix, object_matrix, p.model);
    quaternion_multiply(object_rotation, part_rotation, p.rotation);
    p.draw_value = -1.0f;
    std::memcpy(p.material, e + MESH_MATERIAL, MATERIAL_BLOCK_SIZE);
    normalise_material_block(p.material);
    p.mesh = refer_scene_mesh(false, signature_at(e + MESH_SIGNATURE));
    if (!is_zero(e + MESH_PARTICLE, 16)) {
      emitter_placement place{};
      place.owner = {object_id, i};
      place.signature = signature_at(e + MESH_PARTICLE);
      place.position.x = p.model.m[3][0];
      place.position.y = p.model.m[3][1];
      place.position.z = p.model.m[3][2];
      place.position.orientation = p.rotation;
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) place.position.orientation_matrix.m[r][k] = p.model.m[r][k];
      place.position.area_x = area.area_x;
      place.position.area_z = area.area_z;
      place.position.level = level;
      place.object_number = number;
      register_particle_emitter(place);
      p.has_emitter = 1;
    }
    container_signature replacement = signature_at(e + MESH_REPLACEMENT);
    if (i < obj.parts.size() && obj.parts[i].replacement &&
        obj.parts[i].replacement->signature == replacement) {
      p.replacement = std::exchange(obj.parts[i].replacement, nullptr);
      p.replacement_levels = std::move(obj.parts[i].replacement_levels);
    } else {
      p.replacement = refer_texture(replacement, 0);
    }
  }
  release_scene_parts(obj);
  obj.parts = std::move(parts);
  obj.object_id = object_id;
  obj.level = level;
  std::memcpy(obj.rotation, row + ROTATION, 8);
  obj.position = packed_from_row(row);
  obj.rest_position = obj.position;
  std::memcpy(obj.rest_rotation, obj.rotation, 8);
  obj.shape_flags = row[SHAPE_FLAGS];
  obj.loaded = 1;

  container_signature move_signature = signature_at(row + MOVE);
  bool has_move = !is_zero(move_signature);
  if (!obj.motion) {
    bool any_mesh = std::any_of(obj.parts.begin(), obj.parts.end(),
                                [](const scene_part& p) { return p.mesh != nullptr; });
    if (has_move || (any_mesh && motion_records.count(object_id))) {
      object_motion_record& r = motion_record_of(object_id);
      r.placements.push_back({area.area_x, area.area_z, int32_t(number)});
      obj.motion = &r;
      ++a->motion_records;
    }
  }
  if (obj.motion && has_move &&
      (obj.motion->actions.empty() || !obj.motion->actions.back().move ||
       obj.motion->actions.back().move->signature != move_signature)) {
    object_action& act = obj.motion->actions.emplace_back();
    act.move = refer_move_buffer(move_signature);
    build_motion_state(o, mesh_count, act.start);
    act.target = act.current = act.base = act.start;
  }
  if (obj.motion && !obj.motion->actions.empty()) {
    object_action& act = obj.motion->actions.back();
    build_motion_state(o, mesh_count, act.base);
    if (act.move && act.move->move) copy_rest_to_unmoved_slots(act.move->move->slot_masks, act);
  }

  container_signature sound = signature_at(row + SOUND);
  bool sound_set = !is_zero(sound);
  if (sound_set) {
    register_object_sound(object_id, 0, obj.position, key_of(area), number, sound);
  }
  if (obj.sound_on) drop_object_sound_user(object_id, 0);
  obj.sound_on = sound_set;
  if (obj.further_sounds) move_further_object_sounds(object_id, obj.position, key_of(area), number);

  if (row[HAS_OASH] && c.shape) {
    apply_animation_entries(obj, c.shape->data());
  } else {
    release_animation_state(obj.animation);
  }
  register_object_place(object_id, area, number);
}

void mesh_ready(object_command& c) {
  scene_mesh* m = find_in(meshes, c.signature);
  if (!c.mesh || !m || m->vertex_buffer) return;
  drawn_mesh& d = *c.mesh;
  bool skinned = d.skinned != 0;
  uint32_t count = uint32_t(skinned ? d.skinned_vertices.size() : d.static_vertices.size());
  if (count == 0) {
    if (skinned) {
      skinned_vertex zero{};
      m->vertex_buffer = upload_object_buffers(1, &zero);
    } else {
      static_vertex zero{};
      m->vertex_buffer = render_create_vertex_buffer(1, &zero, 0);
    }
  } else {
    reclaim_render_memory(count * 48);
    m->vertex_buffer = skinned ? upload_object_buffers(count, d.skinned_vertices.data())
                               : render_create_vertex_buffer(count, d.static_vertices.data(), 0);
  }
  m->vertex_count = count;
  trace_printf("info: scene world : mesh %02x%02x%02x ready, %u vertices\n", m->signature[0],
               m->signature[1], m->signature[2], unsigned(count));
  m->skinned = d.skinned;
  m->option = d.option;
  m->skeleton = std::move(d.skeleton);
  m->parts.resize(d.parts.size());
  for (size_t k = 0; k < d.parts.size(); ++k) {
    m->parts[k].part = d.parts[k];
    for (int j = 0; j < 3; ++j) {
      container_signature s{};
      if (k < d.part_textures.size()) s = signature_at(d.part_textures[k].signature[j]);
      m->parts[k].textures[j] = refer_texture(s, uint8_t(j));
    }
  }
  vertex_total += count;
}

void texture_ready(object_command& c) {
  scene_texture* t = find_in(textures, c.signature);
  if (!t) return;
  if (c.image.width == 0 || c.image.height == 0 || !c.image.pixels) {
    trace_printf("warning: an empty texture image was dropped\n");
    return;
  }
  t->image_byte_7 = c.image_byte_7;
  t->level = c.level;
  t->detail_refreshed = 0;
  t->load_pending = 0;
  if (t->texture) {
    render_release_texture(t->texture);
    t->texture = 0;
    texel_total -= t->texel_count;
  }
  t->texel_count = c.image.width * c.image.height;
  texel_total += t->texel_count;
  reclaim_render_memory(t->texel_count * 4);
  t->texture = render_create_texture(c.image, 0, 1, t->slot_kind == 0 ? 1 : 0);
  t->alpha = c.alpha;
}

void animation_ready(object_command& c) {
  scene_animation* a = find_in(animations, c.signature);
  if (!a || a->loaded || !c.animation) return;
  set_animation_loaded(*a, std::move(*c.animation));
}

void enter_area(const object_command& c) {
  if (scene_area_record* r = scene_area_of(c.area)) {
    if (r->objects.size() < c.object_slots) r->objects.resize(c.object_slots);
    return;
  }
  open_domain(c.domain.domain_id);
  scene_area_record r;
  r.area = c.area;
  r.objects.resize(c.object_slots);
  r.domain = c.domain;
  domain_flags(c.domain.domain_id, r.domain_flag_a, r.domain_flag_b);
  if (scene_areas.records.size() == scene_areas.records.capacity()) {
    scene_areas.records.reserve(scene_areas.records.size() + 16);
  }
  scene_areas.index[key_of(c.area)] = int(scene_areas.records.size());
  scene_areas.records.push_back(std::move(r));
  scene_changed_flag = true;
  if (is_reference_area(c.area)) set_target_domain(c.domain);
}

void leave_area(world_area area) {
  auto it = scene_areas.index.find(key_of(area));
  if (it == scene_areas.index.end()) return;
  int i = it->second;
  scene_area_record& r = scene_areas.records[size_t(i)];
  close_domain(r.domain.domain_id);
  for (size_t n = 0; n < r.objects.size(); ++n)
    remove_scene_object(uint32_t(n), area, r.objects[n]);
  scene_areas.index.erase(it);
  if (size_t(i) + 1 != scene_areas.records.size()) {
    scene_areas.records[size_t(i)] = std::move(scene_areas.records.back());
    scene_areas.index[key_of(scene_areas.records[size_t(i)].area)] = i;
  }
  scene_areas.records.pop_back();
  scene_changed_flag = true;
}

}  // namespace

int find_scene_area_index(world_area area) {
  auto it = scene_areas.index.find(key_of(area));
  return it == scene_areas.index.end() ? -1 : it->second;
}
const scene_area_record& scene_area_at(int index) { return scene_areas.records.at(size_t(index)); }
size_t scene_area_count() { return scene_areas.records.size(); }
bool scene_changed() { return scene_changed_flag; }
void clear_scene_changed() { scene_changed_flag = false; }

scene_object* scene_object_at(world_area area, uint32_t object_number) {
  scene_area_record* a = scene_area_of(area);
  if (!a || object_number >= a->objects.size()) return nullptr;
  return &a->objects[object_number];
}

void set_vehicle_record_hook(vehicle_record_hook hook) { vehicle_hook = hook; }

void set_scene_reference_area(world_area area) {
  has_reference_area = true;
  reference_area = area;
}
void clear_scene_reference_area() { has_reference_area = false; }

void apply_object_command(object_command& c) {
  switch (c.kind) {
    case OBJECT_ENTER_AREA:
      enter_area(c);
      break;
    case OBJECT_AREA_DOMAIN_CHANGED: {
      scene_area_record* r = scene_area_of(c.area);
      if (!r) break;
      if (r->domain.domain_id != c.domain.domain_id) {
        close_domain(r->domain.domain_id);
        open_domain(c.domain.domain_id);
      }
      if (is_reference_area(c.area)) set_target_domain(c.domain);
      r->domain = c.domain;
      scene_changed_flag = true;
      break;
    }
    case OBJECT_DOMAIN_FLAG_A:
    case OBJECT_DOMAIN_FLAG_B:
      for (scene_area_record& r : scene_areas.records) {
        if (r.domain.domain_id != c.domain_id) continue;
        (c.kind == OBJECT_DOMAIN_FLAG_A ? r.domain_flag_a : r.domain_flag_b) = c.flag_value;
      }
      break;
    case OBJECT_REMOVE_OBJECTS: {
      scene_area_record* r = scene_area_of(c.range.area);
      if (!r) break;
      size_t end =
          std::min<size_t>(r->objects.size(), size_t(c.range.first_object) + c.range.count);
      for (size_t n = c.range.first_object; n < end; ++n) {
        // remove_scene_object can touch other areas' motion counts, never
        // this table's layout, so r stays valid.
        remove_scene_object(uint32_t(n), c.range.area, r->objects[n]);
      }
      break;
    }
    case OBJECT_LOADED:
      load_object(c);
      break;
    case OBJECT_MESH_READY:
      mesh_ready(c);
      break;
    case OBJECT_TEXTURE_READY:
      texture_ready(c);
      break;
    case OBJECT_MOVE_BUFFER_READY: {
      scene_move_record* m = find_in(moves, c.signature);
      if (m && !m->move && c.move) m->move = std::move(c.move);
      break;
    }
    case OBJECT_PARTICLE_DATA_READY: {
      scene_particle_data* p = find_in(particle_data, c.signature);
      if (p && p->bytes.empty() && !c.particle_bytes.empty()) {
        size_t n = std::min<size_t>(c.particle_bytes.size(), PARTICLE_DATA_MAX);
        p->bytes.assign(c.particle_bytes.begin(), c.particle_bytes.begin() + ptrdiff_t(n));
        prepare_particle_data(p->bytes);
      }
      break;
    }
    case OBJECT_SOUND_READY: {
      scene_sound_data* s = find_in(sounds, c.signature);
      if (s && !s->loaded) {
        s->pcm = std::move(c.sound);
        s->loaded = true;
      }
      break;
    }
    case OBJECT_ANIMATION_READY:
      animation_ready(c);
      break;
    case OBJECT_LEAVE_AREA:
      leave_area(c.area);
      break;
    case OBJECT_VEHICLE_MOVED:
      if (vehicle_hook) {
        vehicle_hook(c.vehicle_object_id, c.vehicle.data(), false);
      } else if (!vehicle_hook_missing_traced) {
        vehicle_hook_missing_traced = true;
        trace_printf("info: vehicle records are dropped until vehicle driving is in\n");
      }
      break;
    default:
      break;
  }
}

scene_mesh* refer_scene_mesh(bool urgent, const container_signature& signature) {
  if (is_zero(signature)) return nullptr;
  bool made;
  scene_mesh* m = find_or_make(meshes, signature, made);
  if (made || (urgent && !m->urgent)) {
    wish_container(KIND_MESH, CONTAINER_WISH_OBJECT_MESH, urgent ? WISH_URGENT : WISH_NORMAL,
                   signature.data());
    m->urgent = urgent;
  }
  ++m->users;
  return m;
}

scene_texture* refer_texture(const container_signature& signature, uint8_t slot_kind) {
  if (is_zero(signature)) return nullptr;
  bool made;
  scene_texture* t = find_or_make(textures, signature, made);
  if (made) wish_container(KIND_TEXTURE, 0, WISH_URGENT, signature.data());
  ++t->users;
  t->slot_kind = slot_kind;
  return t;
}

template <typename record>
record* refer_simple(signature_table<record>& t, const container_signature& s, uint8_t kind) {
  if (is_zero(s)) return nullptr;
  bool made;
  record* r = find_or_make(t, s, made);
  if (made) wish_container(kind, 0, WISH_NORMAL, s.data());
  ++r->users;
  return r;
}

template <typename record>
void release_simple(signature_table<record>& t, record*& r, uint8_t kind, const char* what) {
  if (!r) return;
  fatal_check(r->users > 0, what);
  if (--r->users == 0) {
    withdraw_container(kind, 0, r->signature.data());
    erase_from(t, container_signature(r->signature), what);
  }
  r = nullptr;
}

scene_move_record* refer_move_buffer(const container_signature& s) {
  return refer_simple(moves, s, KIND_MOVE);
}
scene_particle_data* refer_particle_data(const container_signature& s) {
  return refer_simple(particle_data, s, KIND_PARTICLES);
}
scene_sound_data* refer_sound_data(const container_signature& s) {
  return refer_simple(sounds, s, KIND_SOUND);
}
scene_animation* refer_animation(const container_signature& s) {
  return refer_simple(animations, s, KIND_ANIMATION);
}
scene_animation* refer_cached_animation(const container_signature& s) {
  if (is_zero(s)) return nullptr;
  bool made;
  scene_animation* a = find_or_make(animations, s, made);
  ++a->users;
  return a;
}
void release_move_buffer(scene_move_record*& m) {
  release_simple(moves, m, KIND_MOVE, "move record released once too often");
}
void release_particle_data(scene_particle_data*& p) {
  release_simple(particle_data, p, KIND_PARTICLES, "particle data released once too often");
}
void release_sound_data(scene_sound_data*& s) {
  release_simple(sounds, s, KIND_SOUND, "sound data released once too often");
}
void release_animation(scene_animation*& a) {
  release_simple(animations, a, KIND_ANIMATION, "animation released once too often");
}

void release_scene_mesh(scene_mesh*& mesh) {
  if (!mesh) return;
  scene_mesh* m = std::exchange(mesh, nullptr);
  fatal_check(m->users > 0, "scene mesh released once too often");
  if (--m->users) return;
  for (scene_mesh_part& p : m->parts)
    for (scene_texture*& t : p.textures) release_scene_texture(t);
  vertex_total -= m->vertex_buffer ? m->vertex_count : 0;
  release_gpu_vertices(m->vertex_buffer, m->skinned != 0, m->vertex_count);
  if (!deferred.defer) {
    withdraw_container(KIND_MESH, CONTAINER_WISH_OBJECT_MESH, m->signature.data());
  }
  erase_from(meshes, container_signature(m->signature), "scene mesh missing from its table");
}

void release_scene_texture(scene_texture*& texture) {
  if (!texture) return;
  scene_texture* t = std::exchange(texture, nullptr);
  fatal_check(t->users > 0, "texture released once too often");
  if (--t->users) return;
  if (t->texture) {
    release_gpu_texture(t->texture, t->texel_count);
    texel_total -= t->texel_count;
  }
  if (!deferred.defer)
    withdraw_container(KIND_TEXTURE, 0, t->signature.data());
  for (uint32_t n : t->level_registrations)
    fatal_check(n == 0, "texture released while registered");
  erase_from(textures, container_signature(t->signature), "texture missing from its table");
}

void release_scene_parts(scene_object& object) {
  for (size_t i = 0; i < object.parts.size(); ++i) {
    scene_part& p = object.parts[i];
    for (int slot = 0; slot < 3; ++slot) {
      if (!p.requested_levels[slot]) continue;
      fatal_check(p.mesh && p.requested_levels[slot]->size() == p.mesh->parts.size(),
                  "requested-level table of another mesh");
      give_back_levels(*p.requested_levels[slot], p.mesh, slot);
      p.requested_levels[slot].reset();
    }
    if (p.has_emitter) {
      release_part_emitter(object.object_id, uint32_t(i));
      p.has_emitter = 0;
    }
    release_replacement(p);
    if (p.render_object) render_release_buffer(std::exchange(p.render_object, 0));
    release_scene_mesh(p.mesh);
  }
  object.parts.clear();
  object.parts.shrink_to_fit();
}

void remove_scene_object(uint32_t object_number, world_area area, scene_object& object) {
  if (!object.loaded) return;
  if (object.sound_on) {
    drop_object_sound_user(object.object_id, 0);
    object.sound_on = 0;
  }
  release_animation_state(object.animation);
  release_scene_parts(object);
  if (object_motion_record* r = object.motion) {
    auto self = [&](const motion_placement& p) {
      return p.area_x == area.area_x && p.area_z == area.area_z &&
             p.object_number == int32_t(object_number);
    };
    auto other = std::find_if(r->placements.begin(), r->placements.end(),
                              [&](const motion_placement& p) { return !self(p); });
    if (other != r->placements.end()) {
      register_object_place(r->object_id, {other->area_x, other->area_z},
                            uint32_t(other->object_number));
    } else {
      forget_object_place(area, r->object_id);
    }
    size_t before = r->placements.size();
    std::erase_if(r->placements, self);
    if (r->placements.size() != before) {
      scene_area_record* a = scene_area_of(area);
      fatal_check(a && a->motion_records > 0, "motion-record count below 0");
      --a->motion_records;
    }
    object.motion = nullptr;
    if (r->placements.empty()) release_object_motion_record(*r);
  } else {
    // A removed object leaves no place behind for other threads to find.
    world_area placed;
    uint32_t placed_number;
    if (find_object_place(object.object_id, placed, placed_number) &&
        key_of(placed) == key_of(area) && placed_number == object_number) {
      forget_object_place(area, object.object_id);
    }
  }
  object = scene_object{};
}

const scene_mesh* find_scene_mesh(const container_signature& s) { return find_in(meshes, s); }
const scene_texture* find_scene_texture(const container_signature& s) {
  return find_in(textures, s);
}
const scene_move_record* find_move_buffer(const container_signature& s) {
  return find_in(moves, s);
}
const scene_particle_data* find_particle_data(const container_signature& s) {
  return find_in(particle_data, s);
}
const scene_animation* find_animation(const container_signature& s) {
  return find_in(animations, s);
}
size_t scene_mesh_count() { return meshes.size(); }
size_t scene_texture_count() { return textures.size(); }

void register_object_place(uint32_t object_id, world_area area, uint32_t object_number) {
  checked_lock hold(place_lock);
  object_places[object_id] = {key_of(area), object_number};
}

void forget_object_place(world_area area, uint32_t object_id) {
  checked_lock hold(place_lock);
  auto it = object_places.find(object_id);
  if (it != object_places.end() && it->second.area_key == key_of(area)) object_places.erase(it);
}

bool find_object_place(uint32_t object_id, world_area& area, uint32_t& object_number) {
  checked_lock hold(place_lock);
  auto it = object_places.find(object_id);
  if (it == object_places.end()) return false;
  area = {uint8_t(it->second.area_key & 0xFF), uint8_t(it->second.area_key >> 8)};
  object_number = it->second.object_number;
  return true;
}

object_motion_record& take_object_motion_record(uint32_t object_id) {
  object_motion_record& r = motion_record_of(object_id);
  world_area area;
  uint32_t number;
  if (r.placements.empty() && find_object_place(object_id, area, number)) {
    scene_area_record* a = scene_area_of(area);
    if (a && number < a->objects.size()) {
      scene_object& o = a->objects[number];
      if (o.loaded && o.object_id == object_id && !o.motion) {
        r.placements.push_back({area.area_x, area.area_z, int32_t(number)});
        o.motion = &r;
        ++a->motion_records;
      }
    }
  }
  return r;
}

const std::map<uint32_t, std::unique_ptr<object_motion_record>>& object_motion_records() {
  return motion_records;
}

void drop_object_motion_record(object_motion_record& r) {
  for (const motion_placement& p : r.placements) {
    scene_area_record* a = scene_area_of({p.area_x, p.area_z});
    if (!a || p.object_number < 0 || size_t(p.object_number) >= a->objects.size()) continue;
    scene_object& o = a->objects[size_t(p.object_number)];
    if (o.motion != &r) continue;
    o.motion = nullptr;
    fatal_check(a->motion_records > 0, "motion-record count below 0");
    --a->motion_records;
  }
  r.placements.clear();
  uint32_t id = r.object_id;
  auto it = motion_records.find(id);
  fatal_check(it != motion_records.end() && it->second.get() == &r,
              "motion record missing from its set");
  motion_records.erase(it);
}

void refresh_part_replacement(scene_part& part, const container_signature& signature) {
  if (part.replacement ? part.replacement->signature == signature : is_zero(signature)) return;
  // The new one first, so that a texture both name is not withdrawn.
  scene_texture* next = refer_texture(signature, 0);
  release_replacement(part);
  part.replacement = next;
}

uint64_t scene_vertex_total() { return vertex_total; }
uint64_t scene_texel_total() { return texel_total; }

deferred_release_list& scene_deferred_releases() { return deferred; }

void reclaim_render_memory(uint32_t bytes) {
  if (!deferred.defer && deferred.leftovers) {
    drain_deferred_releases(deferred, bytes, release_deferred_render_resource);
  }
}

void normalise_material_block(uint8_t block[MATERIAL_BLOCK_SIZE]) {
  using namespace material_block;
  uint32_t word = load<uint32_t>(block + COLOUR) ^ 0xFF000000u;  // its top byte is the opacity
  std::memcpy(block + COLOUR, &word, 4);
  if (is_zero(block + LIGHT_COLOUR, 3)) block[LIGHT_RANGE] = block[LIGHT_RANGE + 1] = 0;
}

void prepare_particle_data(std::vector<uint8_t>& content) {
  if (content.size() < 100 || content[99] == 0) return;
  if (load<float>(content.data() + 24) != 0.0f || load<float>(content.data() + 28) != 0.0f) return;
  float gloss_2, gloss_1;
  material_gloss_params(content[99], gloss_2, gloss_1);
  std::memcpy(content.data() + 24, &gloss_2, 4);
  std::memcpy(content.data() + 28, &gloss_1, 4);
}

uint32_t allocate_buffer_slot_id() {
  if (!buffer_slots.freed.empty()) {
    uint32_t id = buffer_slots.freed.back();
    buffer_slots.freed.pop_back();
    return id;
  }
  uint32_t id = buffer_slots.next++;
  if (id >= buffer_slots.slots.size()) buffer_slots.slots.resize(buffer_slots.slots.size() + 256);
  return id;
}

void free_buffer_slot_id(uint32_t id) {
  fatal_check(id < buffer_slots.next, "buffer slot id never handed out");
  buffer_slots.freed.push_back(id);
}

void clear_scene_world() {
  for (scene_area_record& r : scene_areas.records)
    for (size_t n = 0; n < r.objects.size(); ++n)
      remove_scene_object(uint32_t(n), r.area, r.objects[n]);
  scene_areas.records.clear();
  scene_areas.index.clear();
  clear_particle_emitters();
  clear_object_sounds();
  for (auto& [s, m] : meshes) {
    if (m->vertex_buffer) render_release_vertex_buffer(m->vertex_buffer);
  }
  for (auto& [s, t] : textures) {
    if (t->texture) render_release_texture(t->texture);
  }
  meshes.clear(), textures.clear(), moves.clear(), particle_data.clear(), sounds.clear(),
      animations.clear();
  motion_records.clear();
  vertex_total = texel_total = 0;
  has_reference_area = false;
  {
    checked_lock hold(place_lock);
    object_places.clear();
  }
  scene_changed_flag = true;
}
