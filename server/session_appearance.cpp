// The appearance step of the world thread and the personal animations' end.
#include "server/session_appearance.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/server_database_link.h"
#include "server/attachment_mesh_tables.h"
#include "server/personal_animations.h"
#include "server/sessions.h"
#include "server/worn_attachments.h"
#include "world/world.h"

namespace {

// Viewer's activity bits that turn parts of what it is sent off.
constexpr uint32_t NO_WEBCAMS = 0x4, NO_SKINS = 0x8, NO_ATTACHMENTS = 0x10;
constexpr uint32_t ANIMATION_END_WINDOW_MS = 1000000000;
constexpr uint8_t START = 1;
// The attachment's animation block: four slots of 32 bytes, each with its
// animation's signature at 16 (the layout of the objects' animation rows).
constexpr uint32_t ATTACHMENT_ANIMATION_SLOT = 32, ATTACHMENT_ANIMATION_SIGNATURE = 16;

struct step_state {
  bool touch_started = false;
  uint32_t last_touch = 0;
};
step_state state;  // the world thread's

uint8_t* record_of(int32_t s) { return avatar_appearance_records[s].bytes; }
uint8_t* slot_of(uint8_t* record, uint32_t slot) {
  return record + APPEARANCE_WORN_ATTACHMENTS + worn_slot::size * slot;
}

void put(uint8_t channel, int32_t s, std::span<const uint8_t> job) {
  server_put_job(channel, uint32_t(s), job);
}

void send_animation_event(int32_t to, uint16_t avatar, const uint8_t signature[16], uint8_t action) {
  uint8_t job[23];
  store_u32(job, EVENT_TYPE_START_STOP_ANIMATION);
  store_u16(job + 4, avatar);
  std::memcpy(job + 6, signature, 16);
  job[22] = action;
  put(2, to, job);
}

// {type, avatar id, u32 slot, bytes} on channel 2.
void send_slot_event(int32_t to, uint32_t type, uint16_t avatar, uint32_t slot,
                     std::span<const uint8_t> bytes) {
  uint8_t job[10 + 128];
  fatal_check(bytes.size() <= 128, "send_slot_event: bytes");
  store_u32(job, type);
  store_u16(job + 4, avatar);
  store_u32(job + 6, slot);
  std::memcpy(job + 10, bytes.data(), bytes.size());
  put(2, to, {job, 10 + bytes.size()});
}

// The logged-in session of an avatar id, or -1.
int32_t session_of_avatar(uint16_t avatar) {
  int32_t s = avatar & 1023;
  return session_is_logged_in(s) && avatar_login_number(s) == avatar ? s : -1;
}

bool signature_set(const uint8_t* sign) { return !signature_is_zero(sign); }

// Touches, skipping the zero signature.
void touch(uint8_t typ, const uint8_t* sign) {
  if (signature_set(sign)) touch_container_page0(typ, sign);
}

void touch_containers_of(int32_t s) {
  uint8_t copy[AVATAR_APPEARANCE_RECORD_SIZE];
  {
    checked_lock g(appearance_lock);
    std::memcpy(copy, record_of(s), sizeof copy);
  }
  uint32_t running = std::min<uint32_t>(load_u32(copy + APPEARANCE_RUNNING_ANIMATIONS),
                                        RUNNING_ANIMATION_MAX);
  for (uint32_t i = 0; i < running; i++)
    touch(CONTAINER_ANIMATION, copy + APPEARANCE_RUNNING_ANIMATIONS + 4 + RUNNING_ANIMATION_ENTRY * i);
  for (int i = 0; i < 6; i++) touch(CONTAINER_TEXTURE, copy + APPEARANCE_SKIN + 16 * i);
  touch(CONTAINER_SHAPE, copy + APPEARANCE_SHAPE);
  for (size_t i = 0; i < ANIMATION_OVERRIDE_COUNT; i++) {
    const uint8_t* o = copy + APPEARANCE_OVERRIDES + ANIMATION_OVERRIDE_ENTRY * i;
    touch(CONTAINER_ANIMATION, o + 1);
    touch(CONTAINER_ANIMATION, o + 24);
  }
  touch(CONTAINER_ANIMATION, copy + APPEARANCE_PERSONAL_ANIMATION + personal_animation::first);
  touch(CONTAINER_ANIMATION, copy + APPEARANCE_PERSONAL_ANIMATION + personal_animation::second);
  for (uint32_t slot = 0; slot < WORN_SLOTS; slot++) {
    const uint8_t* a = slot_of(copy, slot);
    touch(CONTAINER_OBJECT, a + worn_slot::signature);
    std::span<const uint8_t> meshes = attachment_mesh_entries(s, slot);
    for (size_t at = 0; at + attachment_mesh_entry::size <= meshes.size();
         at += attachment_mesh_entry::size) {
      touch(CONTAINER_PARTICLES, meshes.data() + at + attachment_mesh_entry::particle);
      touch(CONTAINER_TEXTURE, meshes.data() + at + attachment_mesh_entry::texture);
    }
    for (uint32_t i = 0; i < 4; i++)
      touch(CONTAINER_ANIMATION, a + worn_slot::animation_block + ATTACHMENT_ANIMATION_SLOT * i +
                                     ATTACHMENT_ANIMATION_SIGNATURE);
  }
}

void touch_used_containers() {
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_session_appearance()");
  for (int32_t s = 0; s < SESSION_COUNT; s++)
    if (session_is_logged_in(s)) touch_containers_of(s);
  transaction.commit_or_stop("treat_session_appearance()");
}

// The target's appearance to the viewer on channel 2, from a copy of its record.
void send_appearance(int32_t target, int32_t viewer, uint32_t now) {
  uint8_t copy[AVATAR_APPEARANCE_RECORD_SIZE];
  uint8_t partner_second[16] = {};
  {
    checked_lock g(appearance_lock);
    std::memcpy(copy, record_of(target), sizeof copy);
    const uint8_t* p = copy + APPEARANCE_PERSONAL_ANIMATION;
    int32_t partner = session_of_avatar(load_u16(p + personal_animation::partner));
    if (load_u32(p + personal_animation::state) == PERSONAL_AS_PARTNER && partner >= 0)
      std::memcpy(partner_second, personal_animation_record(partner) + personal_animation::second,
                  16);
  }
  const uint16_t avatar = avatar_login_number(target);
  const session_record& v = session_records[viewer];
  const uint32_t bits = v.activity_bits.load();

  // a. Animations that have run out go; the others keep their order.
  uint8_t* animations = copy + APPEARANCE_RUNNING_ANIMATIONS + 4;
  uint32_t count = std::min<uint32_t>(load_u32(copy + APPEARANCE_RUNNING_ANIMATIONS),
                                      RUNNING_ANIMATION_MAX);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = animations + RUNNING_ANIMATION_ENTRY * i;
    if (e[16] == 0 && uint32_t(now - load_u32(e + 20)) < ANIMATION_END_WINDOW_MS) continue;
    std::memmove(animations + RUNNING_ANIMATION_ENTRY * kept, e, RUNNING_ANIMATION_ENTRY);
    kept++;
  }
  // b, c. Stop all first, so that nothing stale stays playing.
  uint8_t stop_all[6];
  store_u32(stop_all, EVENT_TYPE_STOP_ALL_ANIMATIONS);
  store_u16(stop_all + 4, avatar);
  put(2, viewer, stop_all);
  for (uint32_t i = 0; i < kept; i++)
    send_animation_event(viewer, avatar, animations + RUNNING_ANIMATION_ENTRY * i, START);
  // d. Skins.
  if (!(bits & NO_SKINS)) {
    for (uint32_t part = 0; part < 6; part++) {
      const uint8_t* sign = copy + APPEARANCE_SKIN + 16 * part;
      if (!signature_set(sign)) continue;
      uint8_t job[26];
      store_u32(job, EVENT_TYPE_NEW_SKIN);
      store_u16(job + 4, avatar);
      store_u32(job + 6, part);
      std::memcpy(job + 10, sign, 16);
      put(2, viewer, job);
    }
  }
  // e. Shape.
  if (signature_set(copy + APPEARANCE_SHAPE)) {
    uint8_t job[22];
    store_u32(job, EVENT_TYPE_NEW_SHAPE);
    store_u16(job + 4, avatar);
    std::memcpy(job + 6, copy + APPEARANCE_SHAPE, 16);
    put(2, viewer, job);
  }
  // f. Overrides: the script's animation, else the user's.
  for (uint32_t i = 0; i < ANIMATION_OVERRIDE_COUNT; i++) {
    const uint8_t* o = copy + APPEARANCE_OVERRIDES + ANIMATION_OVERRIDE_ENTRY * i;
    if (o[0] == 0) continue;
    uint8_t job[26];
    store_u32(job, EVENT_TYPE_NEW_ANIMATION_OVERRIDE);
    store_u16(job + 4, avatar);
    store_u32(job + 6, i);
    std::memcpy(job + 10, signature_set(o + 24) ? o + 24 : o + 1, 16);
    put(2, viewer, job);
  }
  // g. The personal animation.
  const uint8_t* p = copy + APPEARANCE_PERSONAL_ANIMATION;
  uint32_t personal = load_u32(p + personal_animation::state);
  if (personal == PERSONAL_ALONE || personal == PERSONAL_WITH_PARTNER)
    send_animation_event(viewer, avatar, p + personal_animation::first, START);
  if (personal == PERSONAL_AS_PARTNER) send_animation_event(viewer, avatar, partner_second, START);
  // h. Worn attachments.
  if (!session_ignores_world_requests(v)) {
    for (uint32_t slot = 0; slot < WORN_SLOTS; slot++) {
      const uint8_t* a = slot_of(copy, slot);
      if (a[worn_slot::in_use] == 0) continue;
      if (!(bits & NO_ATTACHMENTS))
        send_slot_event(viewer, EVENT_TYPE_NEW_ATTACHMENT, avatar, slot, {a + worn_slot::signature, 16});
      std::span<const uint8_t> meshes = attachment_mesh_entries(target, slot);
      for (uint32_t m = 0; (m + 1) * attachment_mesh_entry::size <= meshes.size(); m++) {
        const uint8_t* e = meshes.data() + m * attachment_mesh_entry::size;
        if (e[attachment_mesh_entry::set] == 0) continue;
        uint8_t job[EVENT_TYPE_ATTACHMENT_CHANGE_SIZE];
        build_attachment_change_event(job, avatar, slot, m, e);
        put(2, viewer, job);
      }
      if (a[worn_slot::animation_flag] != 0)
        send_slot_event(viewer, EVENT_TYPE_START_STOP_ATTACHMENT_ANIMATION, avatar, slot,
                        {a + worn_slot::animation_block, 128});
    }
  }
  // i. The webcam.
  if (copy[APPEARANCE_WEBCAM] != 0 && !(bits & NO_WEBCAMS)) {
    uint8_t job[7];
    store_u32(job, EVENT_TYPE_WEBCAM_AVAILABLE);
    store_u16(job + 4, avatar);
    job[6] = copy[APPEARANCE_WEBCAM];
    put(2, viewer, job);
  }
}

void send_near_joins(uint32_t now) {
  std::vector<near_join> pairs;
  {
    checked_lock g(position_table_lock);
    // From the first step on the proximity table keeps the pairs for us.
    near_join_wanted = true;
    if (!near_join_flag) return;
    near_join_flag = false;
    pairs.swap(near_join_list);
  }
  for (const near_join& j : pairs)
    if (session_is_logged_in(j.target) && session_is_logged_in(j.viewer))
      send_appearance(j.target, j.viewer, now);
}

}  // namespace

void treat_session_appearance(uint32_t now) {
  if (!state.touch_started) {
    state.touch_started = true;
    state.last_touch = now;
  } else if (uint32_t(now - state.last_touch) >= CONTAINER_USE_TOUCH_PERIOD_MS) {
    state.last_touch = now;
    touch_used_containers();
  }
  end_due_personal_animations();  // nothing before its timer is due
  send_near_joins(now);
}

void reset_session_appearance() { state = step_state{}; }
