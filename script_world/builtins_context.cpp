// What a script reads of the run itself: the data that came with its event
// (who touched or clicked it, where, what collided), its object's identity
// and the local time offset of its area.
#include <cstring>

#include "script_world/world_builtins.h"
#include "tables/object4_table.h"

using namespace world_builtins;

namespace {

constexpr int32_t event_touch = 2, event_message_received = 4, event_click_avatar = 5,
                  event_collision = 6, event_image_dropped = 12,
                  event_collision_vehicle_avatar = 18, event_collision_vehicle_vehicle = 19,
                  event_collision_vehicle_object = 22, event_kerova_message_received = 23;

constexpr uint32_t sender_owner_offset = 2070;

int32_t event_of(const pcode_machine& m) { return m.context->event_number; }
const uint8_t* event_bytes(const pcode_machine& m) { return m.context->event_data.data(); }

bool in_touch(const pcode_machine& m) {
  return event_of(m) == event_touch || event_of(m) == event_image_dropped;
}
// An image drop carries the image's signature before the touch fields.
uint32_t touch_fields(const pcode_machine& m) {
  return event_of(m) == event_image_dropped ? 32 : 16;
}

bool in_vehicle_collision(const pcode_machine& m) {
  int32_t e = event_of(m);
  return e == event_collision_vehicle_avatar || e == event_collision_vehicle_vehicle ||
         e == event_collision_vehicle_object;
}

// A record result: its destination, cleared before anything else.
uint8_t* record_result(pcode_machine& m, uint32_t n) {
  uint8_t* out = m.bytes(m.pop_address(), n, true);
  if (out != nullptr) std::memset(out, 0, n);
  return out;
}

int refuse(pcode_machine& m, const char* message, int code) {
  set_builtin_error(*m.context, "%s", message);
  return code;
}

constexpr const char* touch_only = "error: only allowed in event touch/image_dropped\n";

int cmd_touched_avatar(pcode_machine& m) {
  uint8_t* out = record_result(m, 16);
  if (out == nullptr) return 0;
  if (!in_touch(m)) return refuse(m, touch_only, E_ONLY_IN_EVENT_TOUCH);
  std::memcpy(out, event_bytes(m), 16);
  return 0;
}

int cmd_touched_mesh_nr(pcode_machine& m) {
  if (!in_touch(m)) return refuse(m, touch_only, E_ONLY_IN_EVENT_TOUCH);
  m.push_int(int32_t(load_u32(event_bytes(m) + touch_fields(m))) + 1);
  return 0;
}

// Clients send points as (x, up, y); scripts have z up.
int cmd_touched_world_position(pcode_machine& m) {
  uint8_t* out = record_result(m, 12);
  if (out == nullptr) return 0;
  if (!in_touch(m)) return refuse(m, touch_only, E_ONLY_IN_EVENT_TOUCH);
  const uint8_t* p = event_bytes(m) + touch_fields(m) + 4;
  store_u32(out, load_u32(p));
  store_u32(out + 4, load_u32(p + 8));
  store_u32(out + 8, load_u32(p + 4));
  return 0;
}

int cmd_touched_mesh_position(pcode_machine& m) {
  uint8_t* out = record_result(m, 12);
  if (out == nullptr) return 0;
  if (!in_touch(m)) return refuse(m, touch_only, E_ONLY_IN_EVENT_TOUCH);
  const uint8_t* p = event_bytes(m) + touch_fields(m) + 16;
  store_f32(out, float(int32_t(load_u32(p)) * 0.001));
  store_f32(out + 4, float(int32_t(load_u32(p + 8)) * 0.001));
  store_f32(out + 8, float(int32_t(load_u32(p + 4)) * 0.001));
  return 0;
}

int click_avatar_key(pcode_machine& m, uint32_t offset) {
  uint8_t* out = record_result(m, 16);
  if (out == nullptr) return 0;
  if (event_of(m) != event_click_avatar)
    return refuse(m, "error: only allowed in event CLICK_AVATAR\n", E_ONLY_IN_EVENT_CLICK_AVATAR);
  std::memcpy(out, event_bytes(m) + offset, 16);
  return 0;
}

int cmd_clicking_avatar(pcode_machine& m) { return click_avatar_key(m, 0); }
int cmd_clicked_avatar(pcode_machine& m) { return click_avatar_key(m, 16); }

int cmd_collision_avatar(pcode_machine& m) {
  uint8_t* out = record_result(m, 16);
  if (out == nullptr) return 0;
  if (event_of(m) != event_collision && !in_vehicle_collision(m))
    return refuse(m, "error: only allowed in events COLLISION\n", E_ONLY_IN_EVENT_COLLISION);
  std::memcpy(out, event_bytes(m), 16);
  return 0;
}

constexpr const char* collision_only = "error: only allowed in event COLLISION\n";

int cmd_collision_mesh_nr(pcode_machine& m) {
  if (event_of(m) != event_collision) return refuse(m, collision_only, E_ONLY_IN_EVENT_COLLISION);
  m.push_int(int32_t(int8_t(event_bytes(m)[20])) + 1);
  return 0;
}

int cmd_collision_normal(pcode_machine& m) {
  uint8_t* out = record_result(m, 12);
  if (out == nullptr) return 0;
  if (event_of(m) != event_collision) return refuse(m, collision_only, E_ONLY_IN_EVENT_COLLISION);
  const uint8_t* p = event_bytes(m) + 21;
  std::memcpy(out, p, 4);
  std::memcpy(out + 4, p + 8, 4);
  std::memcpy(out + 8, p + 4, 4);
  return 0;
}

int cmd_collision_force(pcode_machine& m) {
  if (!in_vehicle_collision(m))
    return refuse(m, "error: only allowed in event COLLISION_VEHICLE_xxx\n",
                  E_ONLY_IN_EVENT_COLLISION);
  m.push_float(load_f32(event_bytes(m) + 16));
  return 0;
}

int cmd_collision_object_id(pcode_machine& m) {
  if (event_of(m) != event_collision_vehicle_vehicle &&
      event_of(m) != event_collision_vehicle_object)
    return refuse(m,
                  "error: only allowed in event COLLISION_VEHICLE_VEHICLE or "
                  "COLLISION_VEHICLE_OBJECT\n",
                  E_ONLY_IN_EVENT_COLLISION);
  m.push_int(int32_t(load_u32(event_bytes(m) + 20)));
  return 0;
}

int cmd_sender_object_owner(pcode_machine& m) {
  uint8_t* out = record_result(m, 16);
  if (out == nullptr) return 0;
  if (event_of(m) != event_message_received && event_of(m) != event_kerova_message_received)
    return refuse(m, "error: only allowed in event message_received\n",
                  E_NOT_ALLOWED_IN_THIS_EVENT);
  std::memcpy(out, event_bytes(m) + sender_owner_offset, 16);
  return 0;
}

int cmd_object_id(pcode_machine& m) {
  m.push_int(int32_t(m.context->object_id));
  return 0;
}

int cmd_parent_object_id(pcode_machine& m) {
  uint32_t parent = 0;
  if (is_worn(m)) {
    if (const uint8_t* slot = worn_slot(m, m.context->object_id)) parent = load_u32(slot + 60);
  } else {
    row_of<object4_table::layout> row;
    if (read_current_object(m, row)) parent = load_u32(row + object4_table::parent_id);
  }
  m.push_int(parent == 0 ? -1 : int32_t(parent));
  return 0;
}

// Seconds from -43200 to 43199, after the area's column alone.
int32_t area_time_offset_of(uint8_t x) {
  int32_t t = (int32_t(x) + 10) * 86400 / 256;
  while (t >= 43200) t -= 86400;
  return t;
}

int cmd_area_time_offset(pcode_machine& m) {
  uint8_t area[2];
  current_object_area(m, area);
  m.push_int(area_time_offset_of(area[0]));
  return 0;
}

const builtin_binding context[] = {
    {u"touched_avatar", cmd_touched_avatar},
    {u"touched_mesh_nr", cmd_touched_mesh_nr},
    {u"touched_world_position", cmd_touched_world_position},
    {u"touched_mesh_position", cmd_touched_mesh_position},
    {u"clicking_avatar", cmd_clicking_avatar},
    {u"clicked_avatar", cmd_clicked_avatar},
    {u"collision_avatar", cmd_collision_avatar},
    {u"collision_mesh_nr", cmd_collision_mesh_nr},
    {u"collision_normal", cmd_collision_normal},
    {u"collision_force", cmd_collision_force},
    {u"collision_object_id", cmd_collision_object_id},
    {u"sender_object_owner", cmd_sender_object_owner},
    {u"object_id", cmd_object_id},
    {u"parent_object_id", with_port<cmd_parent_object_id>},
    {u"area_time_offset", with_port<cmd_area_time_offset>},
};

}  // namespace

std::span<const builtin_binding> context_builtin_bindings() { return context; }
