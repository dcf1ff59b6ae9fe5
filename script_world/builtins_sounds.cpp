// Sounds and media: a sound item played once for the avatars in hearing
// range, an object's stored ambient sound, and one avatar's media player.
#include <cmath>
#include <vector>

#include "script_world/world_builtins.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"

using namespace world_builtins;

namespace {

constexpr uint32_t EVENT_TYPE_PLAY_SOUND = 6950300;
constexpr uint32_t EVENT_TYPE_MEDIA_PLAY = 4200000;
constexpr uint32_t EVENT_TYPE_MEDIA_ACTION = 4200005;
constexpr int listener_capacity = 1025;

// Replaces the ambient sound of a world object: references moved from the
// old sound to the new, a new time stamp, the state to the area's watchers.
void set_object_ambient_sound(pcode_machine& m, const uint8_t record[20]) {
  row_of<object4_table::layout> row;
  if (!read_current_object(m, row)) return;
  script_world_port* p = port_of(m);
  int64_t t1 = p->unique_time_stamp();
  int64_t t2 = p->unique_time_stamp();
  if (!is_null_key(row + object4_table::sounds))
    p->container_reference(kind_sound, row + object4_table::sounds, false);
  store_u64(row + object4_table::sounds_stamp, uint64_t(t2));
  std::memcpy(row + object4_table::sounds, record, 20);
  if (!is_null_key(record)) p->container_reference(kind_sound, record, true);
  if (p->update(row, "id") < 0) {
    m.fail("object record not written");
    return;
  }
  p->broadcast_object_state(row, t1);
}

int play_sound(pcode_machine& m, bool ambient) {
  float volume = 1.0f, radius = 20.0f;
  if (m.count_ints >= 2) radius = m.pop_float();
  if (m.count_ints >= 1) volume = m.pop_float();
  std::u16string name;
  pop_string(m, name);
  if (m.fault != nullptr) return 0;
  if (!(volume >= 0.0f && volume <= 1.0f) || !(radius >= 0.0f && radius <= 1024.0f))
    return E_BAD_ARGUMENT;
  uint8_t stored[32];
  row_of<object_item2_table::layout> item;
  if (make_item_name(stored, name) < 0) return fail(m, "error: name invalid\n");
  if (find_current_object_item(m, item, stored) < 0)
    return m.fault ? 0 : fail(m, "error: sound not found\n");
  if (item[object_item2_table::type] != kind_sound) return fail(m, "error: name is not sound\n");
  uint8_t record[20] = {};
  std::memcpy(record, item + object_item2_table::content, 16);
  uint16_t metres = uint16_t(radius);
  store_u16(record + 16, metres);
  record[18] = uint8_t(volume * 255.0f);
  if (ambient) {
    if (is_worn(m)) return fail(m, "error: not allowed for worn object\n");
    set_object_ambient_sound(m, record);
    return 0;
  }
  script_world_port* p = port_of(m);
  std::vector<int32_t> listeners;
  if (is_worn(m)) {
    int32_t wearer = attachment_id_session(m.context->object_id);
    listeners.push_back(wearer);
    std::vector<int32_t> near(listener_capacity);
    script_session_position at = p->session_position(wearer);
    const uint32_t position[3] = {at.x, at.y, at.z};
    int n = p->sessions_in_range(position, uint32_t(metres) * 100, listener_capacity, near.data());
    for (int i = 0; i < n && listeners.size() < size_t(listener_capacity); ++i)
      if (near[i] != wearer) listeners.push_back(near[i]);
  } else {
    uint32_t position[3];
    if (!current_object_position(m, position)) return 0;
    listeners.resize(listener_capacity);
    int n =
        p->sessions_in_range(position, uint32_t(metres) * 100, listener_capacity, listeners.data());
    listeners.resize(size_t(std::max(n, 0)));
  }
  uint8_t job[28];
  store_u32(job, EVENT_TYPE_PLAY_SOUND);
  store_u32(job + 4, m.context->object_id);
  std::memcpy(job + 8, record, 20);
  for (int32_t s : listeners) p->put_job(6, s, job);
  return 0;
}

int cmd_play_sound(pcode_machine& m) { return play_sound(m, false); }
int cmd_start_ambiant_sound(pcode_machine& m) { return play_sound(m, true); }

int cmd_stop_ambiant_sound(pcode_machine& m) {
  if (is_worn(m)) return 0;
  const uint8_t none[20] = {};
  set_object_ambient_sound(m, none);
  return 0;
}

// The avatar's session when the script may act on it and it is online, else -1.
int32_t media_session(pcode_machine& m, const uint8_t key[16]) {
  if (!may_act_on_avatar(*m.context, key)) return -1;
  return find_avatar_session(m, key);
}

int cmd_media_play(pcode_machine& m) {
  std::u16string url;
  pop_string(m, url);
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  int32_t s = media_session(m, key);
  if (s < 0) return 0;
  std::u16string_view text = up_to_zero(url);
  std::vector<uint8_t> job(2056, 0);
  store_u32(job.data(), EVENT_TYPE_MEDIA_PLAY);
  store_u32(job.data() + 4, m.context->object_id);
  for (size_t i = 0; i < text.size() && i < 1024; ++i) store_u16(job.data() + 8 + 2 * i, text[i]);
  port_of(m)->put_job(4, s, job);
  return 0;
}

void media_action(pcode_machine& m, const uint8_t key[16], uint32_t action, uint8_t pause,
                  int32_t mode, float value) {
  int32_t s = media_session(m, key);
  if (s < 0) return;
  uint8_t job[17] = {};
  store_u32(job, EVENT_TYPE_MEDIA_ACTION);
  store_u32(job + 4, action);
  job[8] = pause;
  store_u32(job + 9, uint32_t(mode));
  store_f32(job + 13, value);
  port_of(m)->put_job(4, s, job);
}

int cmd_media_pause(pcode_machine& m) {
  int32_t on = m.pop_int();
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  media_action(m, key, 0, on != 0, 0, 0.0f);
  return 0;
}

int cmd_media_seek(pcode_machine& m) {
  float seconds = m.pop_float();
  int32_t mode = m.pop_int();
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  if (mode < 0 || mode > 2) return fail(m, "error: mode must be in range 0 to 2\n");
  media_action(m, key, 1, 0, mode, seconds);
  return 0;
}

int cmd_media_volume(pcode_machine& m) {
  float volume = m.pop_float();
  uint8_t key[16];
  pop_key(m, key);
  if (m.fault != nullptr) return 0;
  if (!(volume >= 0.0f && volume <= 1.0f))
    return fail(m, "error: volume must be in range 0.0 to 1.0\n");
  media_action(m, key, 2, 0, 0, volume);
  return 0;
}

const builtin_binding sounds[] = {
    {u"play_sound", with_port<cmd_play_sound>},
    {u"start_ambiant_sound", with_port<cmd_start_ambiant_sound>},
    {u"stop_ambiant_sound", with_port<cmd_stop_ambiant_sound>},
    {u"media_play", with_port<cmd_media_play>},
    {u"media_pause", with_port<cmd_media_pause>},
    {u"media_seek", with_port<cmd_media_seek>},
    {u"media_volume", with_port<cmd_media_volume>},
};

}  // namespace

std::span<const builtin_binding> sound_builtin_bindings() { return sounds; }
