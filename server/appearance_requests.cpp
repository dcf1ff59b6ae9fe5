#include "server/appearance_requests.h"

#include <cstring>
#include <mutex>

#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "core/zero_bytes.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/sessions.h"
#include "server/worn_attachments.h"
#include "world/world.h"

namespace {

constexpr uint32_t skin_parts = 6, override_slots = 9, override_size = 40;
constexpr uint32_t restriction_skin_hidden = 0x8;

uint8_t* record_of(int32_t session) { return avatar_appearance_records[session].bytes; }

// The job to every near viewer but the avatar itself.
void tell_near_viewers(int32_t session, std::span<const uint8_t> job) {
  int32_t near[PROXIMITY_SESSIONS];
  int n = collect_nearby_sessions(session, PROXIMITY_SESSIONS, near);
  for (int i = 0; i < n; ++i)
    if (near[i] != session) world_put_job(2, uint32_t(near[i]), job);
}

void answer_unknown(uint8_t channel, int32_t session, uint32_t type, int64_t index) {
  uint8_t job[8];
  store_u32(job, type);
  size_t size = 4;
  if (index >= 0) {
    store_u32(job + 4, uint32_t(index));
    size = 8;
  }
  world_put_job(channel, uint32_t(session), {job, size});
}

int refuse(int32_t session, const char* handler, const char* why) {
  trace_printf("session %d : warning: %s() : %s\n", session, handler, why);
  return -1;
}

void effective_override(const uint8_t* o, uint8_t out[16]) {
  std::memcpy(out, bytes_are_zero(o + 24, 16) ? o + 1 : o + 24, 16);
}

}  // namespace

uint32_t animation_descriptor::duration() const { return load_u32(bytes); }

animation_descriptor decode_animation_descriptor(std::span<const uint8_t> c) {
  animation_descriptor d;
  uint32_t version = c.size() >= 4 ? load_u32(c.data()) : 0;
  if (version == 1 && c.size() >= 32) {
    std::memcpy(d.bytes + 8, c.data() + 6, 18);
    std::memcpy(d.bytes, c.data() + 24, 4);
    std::memcpy(d.bytes + 4, c.data() + 28, 4);
    std::memcpy(d.bytes + 14, c.data() + 28, 4);
  } else if (version == 2 && c.size() >= 31) {
    std::memcpy(d.bytes, c.data() + 4, 27);
    std::memcpy(d.bytes + 14, d.bytes + 4, 4);
  } else if ((version == 3 || version == 4) && c.size() >= 31) {
    std::memcpy(d.bytes, c.data() + 4, 27);
  } else {
    // Clients store these containers: one we cannot read plays as a
    // looping animation of no length rather than stopping anything.
    d.bytes[9] = 1;
  }
  return d;
}

animation_descriptor get_animation_descriptor(const uint8_t signature[16]) {
  if (bytes_are_zero(signature, 16) || !test_container_exists(CONTAINER_ANIMATION, signature)) {
    animation_descriptor d;
    d.bytes[9] = 1;
    return d;
  }
  std::vector<uint8_t> c = retrieve_container(CONTAINER_ANIMATION, signature, 0);
  return decode_animation_descriptor(c);
}

bool check_appearance_container(uint8_t type, const uint8_t signature[16]) {
  if (bytes_are_zero(signature, 16)) return true;
  db_transaction t;
  t.begin_or_stop(server_database, "check_appearance_container()");
  bool stored = test_container_exists(type, signature);
  if (stored) touch_container_page0(type, signature);
  t.commit_or_stop("check_appearance_container()");
  return stored;
}

void broadcast_animation_override(const uint8_t key[16], uint32_t slot, int32_t session) {
  uint8_t job[26];
  store_u32(job, EVENT_TYPE_NEW_ANIMATION_OVERRIDE);
  store_u16(job + 4, wearer_avatar_id(session));
  store_u32(job + 6, slot);
  std::memcpy(job + 10, key, 16);
  world_put_job(2, uint32_t(session), job);
  tell_near_viewers(session, job);
}

void set_animation_override(uint32_t source, const uint8_t key[16], uint32_t slot,
                            int32_t session) {
  uint8_t* o = record_of(session) + APPEARANCE_OVERRIDES + override_size * slot;
  uint8_t before[16], after[16];
  {
    checked_lock g(appearance_lock);
    effective_override(o, before);
    o[0] = 1;
    if (source == 0) {
      record_of(session)[APPEARANCE_OVERRIDE_UNKNOWN + slot] = 0;
      std::memcpy(o + 1, key, 16);
    } else {
      std::memcpy(o + 24, key, 16);
      store_u32(o + 20, bytes_are_zero(key, 16) ? 0 : source);
    }
    effective_override(o, after);
  }
  if (std::memcmp(before, after, 16) != 0) broadcast_animation_override(after, slot, session);
}

void resume_when_clothes_complete(int32_t session) {
  const uint8_t* r = record_of(session);
  if (r[APPEARANCE_FLAGS + 1] != 0 || r[APPEARANCE_FLAGS] == 0) return;
  if (!bytes_are_zero(r + APPEARANCE_SKIN_UNKNOWN, skin_parts) ||
      !bytes_are_zero(r + APPEARANCE_OVERRIDE_UNKNOWN, override_slots))
    return;
  resume_attachment_scripts(session);
}

int treat_request_set_skin(std::span<const uint8_t> job, int32_t session, uint8_t channel) {
  uint32_t part = load_u32(job.data() + 4);
  if (!session_is_logged_in(session))
    return refuse(session, "treat_request_set_skin", "not logged in");
  if (part >= skin_parts) return refuse(session, "treat_request_set_skin", "skin part");
  const uint8_t* key = job.data() + 8;
  uint8_t* r = record_of(session);
  if (!check_appearance_container(CONTAINER_TEXTURE, key)) {
    {
      checked_lock g(appearance_lock);
      r[APPEARANCE_SKIN_UNKNOWN + part] = 1;
    }
    answer_unknown(channel, session, EVENT_TYPE_SKIN_UNKNOWN, part);
    return 0;
  }
  {
    checked_lock g(appearance_lock);
    r[APPEARANCE_SKIN_UNKNOWN + part] = 0;
    std::memcpy(r + APPEARANCE_SKIN + 16 * part, key, 16);
  }
  if ((session_records[session].ban_flags.load() & restriction_skin_hidden) == 0) {
    uint8_t e[26];
    store_u32(e, EVENT_TYPE_NEW_SKIN);
    store_u16(e + 4, wearer_avatar_id(session));
    store_u32(e + 6, part);
    std::memcpy(e + 10, key, 16);
    tell_near_viewers(session, e);
  }
  resume_when_clothes_complete(session);
  return 0;
}

int treat_request_set_shape(std::span<const uint8_t> job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session))
    return refuse(session, "treat_request_set_shape", "not logged in");
  const uint8_t* key = job.data() + 4;
  if (!check_appearance_container(CONTAINER_SHAPE, key)) {
    answer_unknown(channel, session, EVENT_TYPE_SHAPE_UNKNOWN, -1);
    return 0;
  }
  {
    checked_lock g(appearance_lock);
    std::memcpy(record_of(session) + APPEARANCE_SHAPE, key, 16);
  }
  uint8_t e[22];
  store_u32(e, EVENT_TYPE_NEW_SHAPE);
  store_u16(e + 4, wearer_avatar_id(session));
  std::memcpy(e + 6, key, 16);
  tell_near_viewers(session, e);
  return 0;
}

int treat_request_set_animation_override(std::span<const uint8_t> job, int32_t session,
                                         uint8_t channel) {
  uint32_t slot = load_u32(job.data() + 4);
  if (!session_is_logged_in(session))
    return refuse(session, "treat_request_set_animation_override", "not logged in");
  if (slot >= override_slots)
    return refuse(session, "treat_request_set_animation_override", "override slot");
  const uint8_t* key = job.data() + 8;
  if (!check_appearance_container(CONTAINER_ANIMATION, key)) {
    {
      checked_lock g(appearance_lock);
      record_of(session)[APPEARANCE_OVERRIDE_UNKNOWN + slot] = 1;
    }
    answer_unknown(channel, session, EVENT_TYPE_ANIMATION_OVERRIDE_UNKNOWN, slot);
    return 0;
  }
  set_animation_override(0, key, slot, session);
  resume_when_clothes_complete(session);
  return 0;
}

int treat_request_all_clothes_sent(std::span<const uint8_t>, int32_t session, uint8_t) {
  // Only a logged-in session has clothes; before the login this is refused.
  if (!session_is_logged_in(session))
    return refuse(session, "treat_request_all_clothes_sent", "not logged in");
  {
    checked_lock g(appearance_lock);
    record_of(session)[APPEARANCE_FLAGS] = 1;
  }
  resume_when_clothes_complete(session);
  return 0;
}
