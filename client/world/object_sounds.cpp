// The object sound table.
#include "client/world/object_sounds.h"

#include <map>
#include <utility>

#include "client/world/scene_world.h"

namespace {

std::map<std::pair<uint32_t, uint8_t>, object_sound_record> records;
bool cleanup_flag = false;

object_sound_record* find(uint32_t object_id, uint8_t slot) {
  auto it = records.find({object_id, slot});
  return it == records.end() ? nullptr : &it->second;
}

}  // namespace

void register_object_sound(uint32_t object_id, uint8_t slot, const packed_position& position,
                           uint16_t area_key, uint32_t object_number,
                           const container_signature& signature) {
  object_sound_record& r = records[{object_id, slot}];
  if (r.users == 0 && !r.stopping) {
    r.object_id = object_id;
    r.slot = slot;
  }
  ++r.users;
  r.stopping = 0;
  r.countdown = 0;
  r.position = position;
  r.area_key = area_key;
  r.object_number = object_number;
  if (!r.sound || r.signature != signature) {
    release_sound_data(r.sound);
    r.signature = signature;
    r.sound = refer_sound_data(signature);
  }
}

void drop_object_sound_user(uint32_t object_id, uint8_t slot) {
  object_sound_record* r = find(object_id, slot);
  if (!r || r->users == 0) return;
  if (--r->users == 0) {
    r->stopping = 1;
    r->countdown = OBJECT_SOUND_STOP_COUNTDOWN;
    cleanup_flag = true;
  }
}

void move_object_sound(uint32_t object_id, uint8_t slot, const packed_position& position,
                       uint16_t area_key, uint32_t object_number) {
  if (object_sound_record* r = find(object_id, slot)) {
    r->position = position;
    r->area_key = area_key;
    r->object_number = object_number;
  }
}

void move_further_object_sounds(uint32_t object_id, const packed_position& position,
                                uint16_t area_key, uint32_t object_number) {
  for (uint8_t slot = 1; slot < OBJECT_SOUND_SLOTS; ++slot)
    move_object_sound(object_id, slot, position, area_key, object_number);
}

const object_sound_record* find_object_sound(uint32_t object_id, uint8_t slot) {
  return find(object_id, slot);
}

bool take_object_sound_cleanup() { return std::exchange(cleanup_flag, false); }

void remove_object_sound(uint32_t object_id, uint8_t slot) {
  auto it = records.find({object_id, slot});
  if (it == records.end()) return;
  release_sound_data(it->second.sound);
  records.erase(it);
}

void clear_object_sounds() {
  records.clear();
  cleanup_flag = false;
}
