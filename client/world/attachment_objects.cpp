// Worn attachments: object containers decoded into parts, the parts'
// attributes from the attachment-change messages, their animations, the
// aggregate that hides body parts and raises the body, and the
// script-activity markers the changes leave. Object containers are other
// users' content: a malformed one leaves its slot unloaded with a trace
// line, never a stop.
#include <algorithm>
#include <cstring>
#include <deque>

#include "client/world/avatar_appearance.h"
#include "client/world/particle_emitters.h"
#include "client/world/scene_world.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "render/render_ops.h"
#include "scene/positions.h"
#include "tables/cache_oash_table.h"
#include "world/object_containers.h"

static_assert(object_header::size == ATTACHMENT_HEADER_SIZE);
static_assert(object_container_item_size == ATTACHMENT_ITEM_SIZE);
static_assert(object_header::carried_size == 6);
static_assert(ATTACHMENT_ANIMATION_KEY_SIZE == cache_oash_table::slot_size);

std::atomic<uint8_t> screen_attachment_requested{0};
bool own_attachment_flags_both = false;

namespace {

constexpr uint32_t NO_LEVEL = 0xFFFFFFFFu;
constexpr uint32_t KEY_SIGN = cache_oash_table::slot_sign;  // the signature in an animation key
constexpr uint8_t ITEM_KIND4 = 4;
// The material block's byte that asks for the screen-attachment step.
constexpr int MATERIAL_SCREEN_BYTE = 11;

bool is_zero(const uint8_t* sign) {
  for (int i = 0; i < 16; ++i)
    if (sign[i]) return false;
  return true;
}

container_signature signature_of(const uint8_t* sign) {
  container_signature s;
  std::memcpy(s.data(), sign, 16);
  return s;
}

bool is_own(uint16_t avatar_id) {
  uint16_t own = 0;
  return avatar_hooks_of_world.own_avatar_id && avatar_hooks_of_world.own_avatar_id(own) &&
         own == avatar_id;
}

bool attachment_waiting_for(const uint8_t* sign) {
  for (int i = 0; i < avatar_count(); ++i)
    for (const avatar_attachment_slot& a : avatar_entry_at(i).attachments)
      if (a.waiting && std::memcmp(a.sign, sign, 16) == 0) return true;
  return false;
}

// One registration of the level taken off the texture.
void give_back_level(scene_texture* t, uint32_t level, const char* what) {
  fatal_check(t && level < uint32_t(TEXTURE_DETAIL_LEVELS) && t->level_registrations[level] > 0, what);
  --t->level_registrations[level];
}

void release_replacement(attachment_part& p) {
  for (uint32_t level : p.replacement_levels)
    if (level != NO_LEVEL) give_back_level(p.replacement, level, "replacement texture level given back twice");
  p.replacement_levels.clear();
  release_scene_texture(p.replacement);
}

void stop_attachment_animations(attachment_animation_set& set) {
  for (int k = 0; k < 4; ++k) {
    if (set.playing[k] && set.records[k])
      stop_animation_slot(set.slots, *set.records[k], ANIMATION_CLASS_SERVER, false);
    set.playing[k] = 0;
  }
  clear_animation_slots(set.slots);
}

void release_animation_set(std::unique_ptr<attachment_animation_set>& set) {
  if (!set) return;
  stop_attachment_animations(*set);
  for (animation_record*& r : set->records) release_animation(r);
  set.reset();
}

}  // namespace

int decode_attachment_object(std::span<const uint8_t> content, uint32_t slot, uint16_t avatar_id,
                             attachment_object& out) {
  release_attachment_object(out);
  if (content.size() < ATTACHMENT_HEADER_SIZE) {
    trace_printf("error: decode_attachment_object() : object of %zu bytes for slot %u of avatar %u - refused\n",
                 content.size(), unsigned(slot), unsigned(avatar_id));
    return -1;
  }
  object_container_view v = unpack_object_container(content);
  uint32_t n = v.header[object_header::mesh_count];
  if (n > uint32_t(ATTACHMENT_PARTS_MAX)) {
    trace_printf("error: decode_attachment_object() : object of %u parts for slot %u of avatar %u - refused\n",
                 unsigned(n), unsigned(slot), unsigned(avatar_id));
    return -1;
  }
  out.parts.resize(n);
  std::memcpy(out.carried, v.header.data() + object_header::carried, object_header::carried_size);
  out.id = attachment_id(avatar_id, slot);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* entry = v.header.data() + object_header::meshes + object_header::mesh_entry_size * i;
    part_attribute_record r{};
    std::memcpy(r.data(), entry + object_header::entry_record_part, object_header::record_part_size);
    std::memcpy(r.data() + part_attribute_at::MATERIAL, entry + object_header::entry_options,
                MATERIAL_BLOCK_SIZE);
    apply_attachment_part(out, i, r, avatar_id);
    out.parts[i].draw_value = -1.0f;
    out.parts[i].mesh = refer_scene_mesh(true, signature_of(entry + object_header::entry_signature));
  }
  out.kind4 = 0;
  for (uint32_t k = 0; k < v.count; ++k)
    if (v.entries[size_t(k) * ATTACHMENT_ITEM_SIZE + 4] == ITEM_KIND4) out.kind4 = 1;
  return 0;
}

void apply_attachment_part(attachment_object& object, uint32_t i, const part_attribute_record& r,
                           uint16_t avatar_id) {
  fatal_check(i < object.parts.size(), "attachment part out of range");
  attachment_part& p = object.parts[i];
  namespace at = part_attribute_at;
  quaternion q;
  unpack_rotation(load_u64(r.data() + at::ROTATION), q);
  quaternion_to_matrix_2(q, p.matrix);
  int16_t position[3];
  for (int k = 0; k < 3; ++k) position[k] = int16_t(load_u16(r.data() + at::POSITION + 2 * k));
  vector3 t;
  int16_vector_to_float(position, t);
  p.matrix.m[3][0] = t.x, p.matrix.m[3][1] = t.y, p.matrix.m[3][2] = t.z, p.matrix.m[3][3] = 1;
  std::memcpy(p.placement, r.data(), sizeof p.placement);
  p.bone = r[at::BONE];
  std::memcpy(p.material, r.data() + at::MATERIAL, MATERIAL_BLOCK_SIZE);
  if (r[at::BONE] >= ATTACHMENT_SCREEN_BONE && r[at::MATERIAL + MATERIAL_SCREEN_BYTE] != 0 &&
      is_own(avatar_id))
    screen_attachment_requested = 1;
  if (std::memcmp(r.data() + at::PARTICLE, p.particle_sign, 16) != 0) {
    if (p.has_emitter) {
      release_part_emitter(object.id, i);
      p.has_emitter = 0;
    }
    std::memcpy(p.particle_sign, r.data() + at::PARTICLE, 16);
  }
  container_signature texture = signature_of(r.data() + at::TEXTURE);
  if (!(p.replacement && p.replacement->signature == texture)) {
    // The new reference first, so that a texture both name is not withdrawn.
    scene_texture* next = refer_texture(texture, 0);
    release_replacement(p);
    p.replacement = next;
  }
  normalise_material_block(p.material);
}

void release_attachment_object(attachment_object& object) {
  for (size_t i = 0; i < object.parts.size(); ++i) {
    attachment_part& p = object.parts[i];
    if (p.has_emitter) {
      release_part_emitter(object.id, uint32_t(i));
      p.has_emitter = 0;
    }
    if (!p.texture_levels.empty()) {
      fatal_check(p.mesh && p.texture_levels.size() == p.mesh->parts.size(),
                  "attachment texture levels of another mesh");
      for (size_t k = 0; k < p.texture_levels.size(); ++k)
        for (int slot = 0; slot < 3; ++slot)
          if (p.texture_levels[k][slot] != NO_LEVEL)
            give_back_level(p.mesh->parts[k].textures[slot], p.texture_levels[k][slot],
                            "attachment texture level given back twice");
      p.texture_levels.clear();
    }
    release_scene_mesh(p.mesh);
    release_replacement(p);
    if (p.render_object) render_release_buffer(std::exchange(p.render_object, 0));
  }
  object = attachment_object{};
}

void release_attachment(bool reset, uint32_t slot, client_avatar_entry& e) {
  fatal_check(slot < uint32_t(AVATAR_ATTACHMENT_SLOTS), "attachment slot out of range");
  avatar_attachment_slot& a = e.attachments[slot];
  if (a.animations) {
    if (reset) {
      release_animation_set(a.animations);
    } else {
      // Kept for the next load, which starts them again.
      stop_attachment_animations(*a.animations);
      a.animations->restart = 1;
    }
  }
  if (a.object) {
    release_attachment_object(*a.object);
    a.object.reset();
  }
  if (reset) a.attributes.clear();
  a.loaded = 0;
}

void set_attachment(client_avatar_entry& e, uint32_t slot, const uint8_t sign[16]) {
  fatal_check(slot < uint32_t(AVATAR_ATTACHMENT_SLOTS), "attachment slot out of range");
  avatar_attachment_slot& a = e.attachments[slot];
  if (std::memcmp(sign, a.sign, 16) != 0) {
    bool was_loaded = a.loaded;
    release_attachment(true, slot, e);
    std::memcpy(a.sign, sign, 16);
    a.waiting = 0;
    if (was_loaded) {
      if (appearance.refresh_attachment_lists) appearance.refresh_attachment_lists(e);
      aggregate_attachment_state(e);
    }
    if (!is_zero(sign) && !(appearance.is_cached && appearance.is_cached(APPEARANCE_OBJECT, sign))) {
      if (!attachment_waiting_for(sign)) request_container(sign, APPEARANCE_OBJECT, PURPOSE_ATTACHMENT);
      a.waiting = 1;
      return;
    }
  }
  // Only loaded avatars hold decoded attachments.
  if (a.loaded || is_zero(sign) || !e.body_loaded) return;
  std::vector<uint8_t> content;
  if (!appearance.read_cached || !appearance.read_cached(APPEARANCE_OBJECT, sign, content)) return;
  a.waiting = 0;
  auto object = std::make_unique<attachment_object>();
  if (decode_attachment_object(content, slot, e.avatar_id, *object) != 0) return;
  content = {};
  for (size_t part = 0; part < a.attributes.size() && part < object->parts.size(); ++part)
    if (a.attributes[part].present)
      apply_attachment_part(*object, uint32_t(part), a.attributes[part].record, e.avatar_id);
  a.object = std::move(object);
  a.loaded = 1;
  if (appearance.refresh_attachment_lists) appearance.refresh_attachment_lists(e);
  aggregate_attachment_state(e);
}

void change_attachment_part(client_avatar_entry& e, uint32_t slot, uint32_t part,
                            std::span<const uint8_t, AVATAR_ATTACHMENT_ATTRIBUTES> attributes) {
  if (slot >= uint32_t(AVATAR_ATTACHMENT_SLOTS) || part >= uint32_t(ATTACHMENT_PARTS_MAX)) {
    trace_printf("error: change_attachment_part() : slot %u part %u of avatar %u out of range - dropped\n",
                 unsigned(slot), unsigned(part), unsigned(e.avatar_id));
    return;
  }
  avatar_attachment_slot& a = e.attachments[slot];
  if (a.attributes.size() <= part) a.attributes.resize(size_t(part) + 1);
  part_attribute_entry& entry = a.attributes[part];
  entry.present = 1;
  std::memcpy(entry.record.data(), attributes.data(), PART_ATTRIBUTE_SIZE);
  if (!a.loaded || !a.object || part >= a.object->parts.size()) return;
  apply_attachment_part(*a.object, part, entry.record, e.avatar_id);
  const float where[3] = {e.world_matrix.m[3][0], e.world_matrix.m[3][1], e.world_matrix.m[3][2]};
  queue_activity_marker(where, e.level, e.area_key);
}

void set_attachment_animations(client_avatar_entry& e, uint32_t slot,
                               std::span<const uint8_t, AVATAR_ATTACHMENT_ANIMATION_KEYS> keys) {
  fatal_check(slot < uint32_t(AVATAR_ATTACHMENT_SLOTS), "attachment slot out of range");
  std::unique_ptr<attachment_animation_set>& set = e.attachments[slot].animations;
  if (!set) set = std::make_unique<attachment_animation_set>();
  for (int k = 0; k < 4; ++k) {
    const uint8_t* key = keys.data() + ATTACHMENT_ANIMATION_KEY_SIZE * k;
    if (std::memcmp(key, set->keys[k], ATTACHMENT_ANIMATION_KEY_SIZE) == 0) continue;
    container_signature wanted = signature_of(key + KEY_SIGN);
    if (set->playing[k] && set->records[k])
      stop_animation_slot(set->slots, *set->records[k], ANIMATION_CLASS_SERVER, false);
    set->playing[k] = 0;
    if (set->records[k] && set->records[k]->signature != wanted) release_animation(set->records[k]);
    if (key[0] && !set->records[k] && !is_zero(wanted.data())) {
      // Shared by signature; a new record asks the container load list.
      set->records[k] = refer_animation(wanted);
      set->restart = 1;
    }
    std::memcpy(set->keys[k], key, ATTACHMENT_ANIMATION_KEY_SIZE);
  }
}

bool attachment_part_transform(vector3& first_axis, vector3& position, uint32_t part,
                               const attachment_object& object,
                               const matrix4 joint_frames[AVATAR_JOINT_FRAMES],
                               const matrix4& world_matrix, uint16_t avatar_id) {
  first_axis = {0, 0, 0};
  position = {0, 0, 0};
  if (part >= object.parts.size()) return false;
  const attachment_part& p = object.parts[part];
  uint8_t bone = p.bone;
  matrix4 local = p.matrix;
  if (appearance.editor_part && is_own(avatar_id)) {
    uint8_t edited_bone;
    matrix4 edited;
    if (appearance.editor_part(object.id, part, edited_bone, edited)) bone = edited_bone, local = edited;
  }
  if (bone >= ATTACHMENT_SCREEN_BONE) return false;
  matrix4 on_bone, m;
  matrix4_multiply(local, joint_frames[bone], on_bone);
  matrix4_multiply(on_bone, world_matrix, m);
  position = {m.m[3][0], m.m[3][1], m.m[3][2]};
  first_axis = {m.m[0][0], m.m[0][1], m.m[0][2]};
  return true;
}

attachment_contribution attachment_contribution_of(const attachment_object& object) {
  attachment_contribution c;
  c.level_a = object.carried[0];
  c.height = int16_t(load_u16(object.carried + 1));
  c.level_b = object.carried[3];
  c.level_e = object.carried[4];
  c.flags = object.carried[5];
  return c;
}

void aggregate_attachment_state(client_avatar_entry& e) {
  uint8_t a = 0, b = 0, lev_e = 0, f = 0;
  int32_t h = 0;
  bool first = true;
  for (const avatar_attachment_slot& s : e.attachments) {
    if (!s.loaded || !s.object) continue;
    attachment_contribution c = attachment_contribution_of(*s.object);
    a = std::max(a, c.level_a);
    if (c.height != 0) {
      h = first ? c.height : std::max<int32_t>(h, c.height);
      first = false;
    }
    b = std::max(b, c.level_b);
    lev_e = std::max(lev_e, c.level_e);
    f |= c.flags;
  }
  attachment_aggregate& g = e.aggregate;
  std::memset(g.visible, 0, sizeof g.visible);
  bool bit0 = f & 1, bit1 = f & 2;
  g.visible[0] = !bit1;
  g.visible[1] = !bit0;
  if (is_own(e.avatar_id)) own_attachment_flags_both = (f & 3) == 3;
  if (e.body_variant) {
    g.visible[2] = !bit0 && a == 0;
    g.visible[3] = !bit0 && a == 1;
    g.visible[4] = !bit0 && a == 2;
    for (int k = 0; k < 5; ++k) g.visible[5 + k] = b == k;
    g.visible[10] = lev_e == 0 && a == 0;
    g.visible[11] = lev_e == 0 && a == 1;
    g.visible[12] = lev_e == 0 && a == 2;
    if (a == 1) h += 80;
    if (a == 2) h += 100;
  } else {
    g.visible[5] = b == 0;
    g.visible[10] = lev_e == 0;
  }
  g.level_a = a;
  g.height = int16_t(std::clamp<int32_t>(h, INT16_MIN, INT16_MAX));
  g.level_b = b;
  g.level_e = lev_e;
  g.flags = f;
}

// Script-activity markers.

namespace {
std::deque<activity_marker_item> markers;
bool markers_new = false;
}  // namespace

void queue_activity_marker(const float position[3], int8_t level, uint16_t area_key) {
  if (!appearance.scripts_window_open || !appearance.scripts_window_open()) return;
  if (markers.size() >= size_t(ACTIVITY_MARKERS_MAX)) return;
  activity_marker_item m;
  std::memcpy(m.position, position, sizeof m.position);
  m.level = level;
  m.area_key = area_key;
  markers.push_back(m);
  markers_new = true;
}

void take_activity_markers(std::vector<activity_marker_item>& out) {
  out.assign(markers.begin(), markers.end());
  markers.clear();
  markers_new = false;
}

bool activity_markers_new() { return markers_new; }
