// The particle emitter table.
#include "client/world/particle_emitters.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "client/world/particle_pass.h"
#include "client/world/scene_world.h"
#include "core/fatal.h"

namespace {

std::vector<particle_emitter> emitters;
std::vector<uint32_t> active;
int32_t free_head = -1;
std::unordered_map<uint64_t, uint32_t> by_owner;

// A new emitter counts as out of range until the particle pass measures it.
const float UNMEASURED_DISTANCE = std::bit_cast<float>(uint32_t(0x551184E7));

uint64_t key_of(uint32_t owner_id, uint32_t part) { return uint64_t(owner_id) << 32 | part; }

// Field by field: the record's padding carries nothing.
bool same_place(const world_position& a, const world_position& b) {
  return std::memcmp(&a.x, &b.x, 3 * sizeof(float)) == 0 &&
         std::memcmp(&a.orientation, &b.orientation, sizeof a.orientation) == 0 &&
         std::memcmp(&a.orientation_matrix, &b.orientation_matrix, sizeof a.orientation_matrix) ==
             0 &&
         a.area_x == b.area_x && a.area_z == b.area_z && a.level == b.level;
}

// Drops the definition, the texture with its level registration, and the
// particles.
void drop_references(particle_emitter& e) {
  if (e.texture_level != -1 && e.texture) {
    fatal_check(e.texture_level >= 0 && e.texture_level < TEXTURE_DETAIL_LEVELS &&
                    e.texture->level_registrations[e.texture_level] > 0,
                "emitter texture registration given back twice");
    --e.texture->level_registrations[e.texture_level];
  }
  e.texture_level = -1;
  release_particle_data(e.definition);
  release_scene_texture(e.texture);
  e.live_particles = 0;
}

uint32_t now_tick = 0;
bool release_pending = false;

void leave_active_list(uint32_t index) {
  fatal_check(emitters[index].in_use, "emitter missing from the active list");
  remove_active_emitter(emitters[index].active_position);
}

}  // namespace

void register_particle_emitter(const emitter_placement& p) {
  uint64_t key = key_of(p.owner.owner_id, p.owner.part);
  auto it = by_owner.find(key);
  uint32_t index;
  int32_t users;
  int32_t link;
  uint32_t active_place;
  if (it != by_owner.end()) {
    particle_emitter& e = emitters[it->second];
    if (e.users >= 1 && e.definition && e.definition->signature == p.signature) {
      ++e.users;
      if (!same_place(e.position, p.position) || !same_place(e.second, p.second)) {
        e.position = p.position;
        e.second = p.second;
        e.object_number = p.object_number;
        if (e.ready) refresh_emitter_distance(e);
      }
      return;
    }
    drop_references(e);
    index = it->second;
    users = e.users + 1;
    link = e.free_link;
    active_place = e.active_position;
  } else {
    if (free_head >= 0) {
      index = uint32_t(free_head);
      free_head = emitters[index].free_link;
    } else {
      index = uint32_t(emitters.size());
      emitters.emplace_back();
    }
    by_owner[key] = index;
    active_place = uint32_t(active.size());
    active.push_back(index);
    users = 1;
    link = -1;
  }
  particle_emitter& e = emitters[index];
  e = particle_emitter{};
  e.owner = p.owner;
  e.avatar_carried = (p.owner.owner_id & 0x80000000u) ? 1 : 0;
  e.users = users;
  e.object_number = p.object_number;
  e.definition = refer_particle_data(p.signature);
  e.texture_level = -1;
  e.ready = 0;
  e.free_link = link;
  e.active_position = active_place;
  e.in_use = 1;
  e.creation = e.position = p.position;
  e.second = p.second;
  e.camera_distance = UNMEASURED_DISTANCE;
  // The definition may have arrived already: the next pass prepares it.
}

void release_part_emitter(uint32_t owner_id, uint32_t part) {
  auto it = by_owner.find(key_of(owner_id, part));
  fatal_check(it != by_owner.end() && emitters[it->second].users > 0,
              "emitter released that was never registered");
  particle_emitter& e = emitters[it->second];
  if (--e.users > 0) return;
  if (e.live_particles == 0 && e.release_mark) {
    leave_active_list(it->second);
  } else {
    mark_emitter_for_release(e);
  }
}

void move_part_emitter(uint32_t owner_id, uint32_t part, const world_position& position,
                       uint16_t object_number) {
  auto it = by_owner.find(key_of(owner_id, part));
  if (it == by_owner.end()) return;
  particle_emitter& e = emitters[it->second];
  if (e.users < 1) return;
  e.position = position;
  e.object_number = object_number;
  if (e.ready) refresh_emitter_distance(e);
}

const particle_emitter* find_particle_emitter(uint32_t owner_id, uint32_t part) {
  auto it = by_owner.find(key_of(owner_id, part));
  return it == by_owner.end() ? nullptr : &emitters[it->second];
}

size_t active_emitter_count() { return active.size(); }

void clear_particle_emitters() {
  for (uint32_t i : active) drop_references(emitters[i]);
  emitters.clear();
  active.clear();
  by_owner.clear();
  free_head = -1;
  release_pending = false;
}

particle_emitter& active_emitter(uint32_t p) {
  fatal_check(p < active.size(), "active emitter place out of range");
  return emitters[active[p]];
}

std::vector<uint32_t>& active_emitter_order() { return active; }

particle_emitter& emitter_by_index(uint32_t index) {
  fatal_check(index < emitters.size(), "emitter index out of range");
  return emitters[index];
}

void remove_active_emitter(uint32_t p) {
  fatal_check(p < active.size(), "active emitter place out of range");
  const uint32_t index = active[p];
  const uint32_t last = active.back();
  fatal_check(emitters[index].active_position == p &&
                  emitters[last].active_position == active.size() - 1,
              "emitter active places out of step with the active list");
  particle_emitter& e = emitters[index];
  by_owner.erase(key_of(e.owner.owner_id, e.owner.part));
  drop_references(e);
  active[p] = last;
  emitters[last].active_position = p;
  active.pop_back();
  e = particle_emitter{};
  e.free_link = free_head;
  free_head = int32_t(index);
}

void mark_emitter_for_release(particle_emitter& e) {
  e.emission_clock = now_tick + TICK_NEVER;
  e.release_mark = 1;
  if (e.holder_id != 0) e.live_particles = 0;
  release_pending = true;
}

void mark_all_emitters_for_release() {
  for (uint32_t i : active) mark_emitter_for_release(emitters[i]);
}

bool take_release_pending() { return std::exchange(release_pending, false); }
void set_release_pending() { release_pending = true; }
void set_emitter_clock(uint32_t now) { now_tick = now; }
