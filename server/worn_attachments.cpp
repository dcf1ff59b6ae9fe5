// Wearing and taking off objects. The object container names the items;
// they become rows of the attachment id and their scripts start (parked
// by the script machine until the wearer's clothes are complete). Taking
// off walks the attachment's own rows, so that what comes off is what was
// put on even when the container has gone meanwhile.
#include "server/worn_attachments.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "core/zero_bytes.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/appearance_requests.h"
#include "server/attachment_mesh_tables.h"
#include "server/db_util.h"
#include "server/object_items.h"
#include "server/personal_animations.h"
#include "server/script_slots.h"
#include "server/script_timers.h"
#include "server/script_world_port.h"
#include "server/sessions.h"
#include "tables/object_item2_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

constexpr uint32_t attachment_activity_bit = 0x4000;
constexpr uint32_t restriction_attachments_hidden = 0x10;
constexpr uint32_t animation_entry_size = 28;
constexpr uint32_t override_size = 40;

uint8_t* slot_bytes(int32_t session, uint32_t slot) {
  return avatar_appearance_records[session].bytes + APPEARANCE_WORN_ATTACHMENTS +
         worn_slot::size * slot;
}

int items() { return server_tables[server_row::OBJECT_ITEM2]; }

// The item row of one 80-byte entry of an object container.
void build_attachment_item_row(uint8_t row[object_item2_table::row_size], uint32_t id,
                               const uint8_t* entry) {
  std::memset(row, 0, object_item2_table::row_size);
  object_item2_table::set_object_id(row, id);
  object_item2_table::set_item_nr(row, load_u32(entry));
  object_item2_table::set_type(row, entry[4]);
  std::memcpy(row + object_item2_table::weight, entry + 38, 2);
  std::memcpy(row + object_item2_table::name, entry + 6, 32);
  std::memcpy(row + object_item2_table::content, entry + 40, 16);
  std::memcpy(row + object_item2_table::client, entry + 56, 20);
}

void insert_attachment_items(const uint8_t signature[16], uint32_t id, int32_t session) {
  std::vector<uint8_t> c = retrieve_container(CONTAINER_OBJECT, signature, 0);
  if (c.size() < object_header::size) return;
  object_container_view v = unpack_object_container(c);
  std::array<char, compile_error_text_size> error;
  for (uint32_t i = 0; i < v.count; ++i) {
    const uint8_t* entry = v.entries.data() + size_t(i) * object_container_item_size;
    uint8_t row[object_item2_table::row_size];
    build_attachment_item_row(row, id, entry);
    // The container came from a client: an item it names that we do not
    // store, or a number used twice, is left out rather than trusted.
    if (!object_item_content_acceptable(session, "attach_object", entry[4], entry + 40)) continue;
    uint8_t existing[object_item2_table::row_size];
    std::memcpy(existing, row, 8);
    if (db_found(db_retrieve(items(), {existing, sizeof existing}, db_equal, "key1"),
                 "update_attachment_items() : db_retrieve()")) {
      trace_printf("session %d : warning: attach_object() : item %u named twice - left out\n",
                   session, unsigned(load_u32(entry)));
      continue;
    }
    setup_object_item(row, error, false);
    db_expect(db_insert(items(), {row, sizeof row}), "update_attachment_items() : db_insert()");
  }
}

void remove_attachment_items(uint32_t id) {
  uint8_t row[object_item2_table::row_size] = {};
  for (;;) {
    std::memset(row, 0, sizeof row);
    object_item2_table::set_object_id(row, id);
    if (!db_found(db_retrieve(items(), {row, sizeof row}, db_greater_or_equal, "key1"),
                  "update_attachment_items() : db_retrieve()") ||
        object_item2_table::object_id_of(row) != id)
      return;
    stop_and_deallocate_object_item(row);
    db_expect(db_delete(items(), {row, sizeof row}, "key1"),
              "update_attachment_items() : db_delete()");
  }
}

// Items in or out, in one transaction of their own.
void update_attachment_items(const uint8_t signature[16], uint32_t slot, int32_t session,
                             bool attach) {
  uint32_t id = make_attachment_id(wearer_avatar_id(session), slot);
  db_transaction t;
  t.begin_or_stop(server_database, "update_attachment_items()");
  if (attach)
    insert_attachment_items(signature, id, session);
  else
    remove_attachment_items(id);
  t.commit_or_stop("update_attachment_items()");
}

// Takes the slot's object off: scripts, items, particles, overrides and
// animations go, the source object hears DETACHED.
void take_off(int32_t session, uint32_t slot) {
  uint8_t* s = slot_bytes(session, slot);
  uint32_t id = make_attachment_id(wearer_avatar_id(session), slot);
  stop_object_animations_on_avatar(session, id);
  clear_overrides_set_by(id, session);
  update_attachment_items(s + worn_slot::signature, slot, session, false);
  {
    db_transaction t;
    t.begin_or_stop(server_database, "attach_object()");
    delete_object_particles(id);
    queue_detached_event(s + worn_slot::name, session_records[session].user_signature,
                         load_u32(s + worn_slot::source));
    t.commit_or_stop("attach_object()");
  }
  release_slot_mesh_table(session, slot);
  checked_lock g(appearance_lock);
  std::memset(s, 0, worn_slot::size);
}

}  // namespace

uint16_t wearer_avatar_id(int32_t session) {
  return uint16_t(uint32_t(session) + session_login_counters[session]);
}

void stop_object_animations_on_avatar(int32_t session, uint32_t object_id) {
  uint8_t* list = avatar_appearance_records[session].bytes + APPEARANCE_RUNNING_ANIMATIONS;
  uint32_t now = clock_read_tick();
  std::vector<std::array<uint8_t, 16>> stopped;
  {
    checked_lock g(appearance_lock);
    uint32_t count = std::min<uint32_t>(load_u32(list), 30), kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* e = list + 4 + animation_entry_size * i;
      bool ended = e[16] == 0 && int32_t(now - load_u32(e + 20)) >= 0;
      uint32_t starter = load_u32(e + 24);
      bool stop =
          object_id == 0xFFFFFFFFu ? starter >= worn_attachment_first : starter == object_id;
      if (!ended && stop) std::memcpy(stopped.emplace_back().data(), e, 16);
      if (ended || stop) continue;
      if (kept != i) std::memmove(list + 4 + animation_entry_size * kept, e, animation_entry_size);
      ++kept;
    }
    store_u32(list, kept);
  }
  if (stopped.empty()) return;
  int32_t near[PROXIMITY_SESSIONS];
  int n = collect_nearby_sessions(session, PROXIMITY_SESSIONS, near);
  for (const auto& signature : stopped) {
    uint8_t job[23];
    store_u32(job, EVENT_TYPE_START_STOP_ANIMATION);
    store_u16(job + 4, wearer_avatar_id(session));
    std::memcpy(job + 6, signature.data(), 16);
    job[22] = 2;
    world_put_job(2, uint32_t(session), job);
    for (int k = 0; k < n; ++k)
      if (near[k] != session) world_put_job(2, uint32_t(near[k]), job);
  }
}

void clear_overrides_set_by(uint32_t id, int32_t session) {
  for (uint32_t slot = 0; slot < 4; ++slot) {
    uint8_t* o = avatar_appearance_records[session].bytes + APPEARANCE_OVERRIDES +
                 override_size * slot;
    if (load_u32(o + 20) != id) continue;
    {
      checked_lock g(appearance_lock);
      std::memset(o + 20, 0, 20);
    }
    broadcast_animation_override(o + 1, slot, session);
  }
}

void queue_detached_event(const uint8_t name[32], const uint8_t user_signature[16],
                          uint32_t source) {
  if (source == 0) return;
  uint8_t data[DETACHED_EVENT_SIZE] = {};
  std::memcpy(data, user_signature, 16);
  uint16_t length = 0;
  while (length < 32 && name[length] != 0) ++length;
  store_u16(data + 16, length);
  for (uint16_t i = 0; i < length; ++i) store_u16(data + 18 + 2 * i, name[i]);
  // The queue puts the key in front of the rest.
  queue_object_items_event(user_signature, source, SCRIPT_EVENT_DETACHED,
                           std::span<const uint8_t>(data + 16, DETACHED_EVENT_SIZE - 16), false);
}

void resume_attachment_scripts(int32_t session) {
  uint8_t* flags = avatar_appearance_records[session].bytes + APPEARANCE_FLAGS;
  if (flags[2] != 0) release_scripts_waiting_for_wearer(session);
  checked_lock g(appearance_lock);
  flags[2] = 0;
  flags[1] = 1;
}

void attach_object(int32_t session, uint32_t slot, const uint8_t signature[16], uint32_t source,
                   const uint8_t name[32]) {
  uint8_t* s = slot_bytes(session, slot);
  if (!bytes_are_zero(s + worn_slot::signature, 16)) take_off(session, slot);
  {
    checked_lock g(appearance_lock);
    std::memset(s, 0, worn_slot::size);
    s[worn_slot::in_use] = 1;
    std::memcpy(s + worn_slot::signature, signature, 16);
  }
  if (!bytes_are_zero(signature, 16)) {
    attachment_header_values h;
    {
      db_transaction t;
      t.begin_or_stop(server_database, "load_attachment_mesh_table()");
      (void)load_attachment_mesh_table(signature, session, slot, h);
      t.commit_or_stop("load_attachment_mesh_table()");
    }
    {
      checked_lock g(appearance_lock);
      store_u32(s + worn_slot::source, source);
      std::memcpy(s + worn_slot::name, name, 32);
      store_u16(s + worn_slot::header_108, h.at_108);
      store_u32(s + worn_slot::mesh_count, h.mesh_count);
      store_u16(s + worn_slot::header_110, h.at_110);
    }
    update_attachment_items(signature, slot, session, true);
  }
  const session_record& r = session_records[session];
  if ((r.ban_flags.load() & restriction_attachments_hidden) != 0 ||
      session_ignores_world_requests(r))
    return;
  uint8_t job[26];
  store_u32(job, EVENT_TYPE_NEW_ATTACHMENT);
  store_u16(job + 4, wearer_avatar_id(session));
  store_u32(job + 6, slot);
  std::memcpy(job + 10, signature, 16);
  int32_t near[PROXIMITY_SESSIONS];
  int n = collect_nearby_sessions(session, PROXIMITY_SESSIONS, near);
  for (int i = 0; i < n; ++i)
    if (near[i] != session) world_put_job(2, uint32_t(near[i]), job);
}

int treat_request_attach_object(std::span<const uint8_t> job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) {
    trace_printf("session %d : warning: treat_request_attach_object() : not logged in\n", session);
    return -1;
  }
  uint32_t slot = load_u32(job.data() + 4);
  if (slot >= WORN_SLOTS) {
    trace_printf("session %d : warning: treat_request_attach_object() : slot %u\n", session,
                 unsigned(slot));
    return -1;
  }
  const uint8_t* signature = job.data() + 8;
  if (!bytes_are_zero(signature, 16)) {
    bool stored = false;
    {
      db_transaction t;
      t.begin_or_stop(server_database, "treat_request_attach_object()");
      if (test_container_exists(CONTAINER_OBJECT, signature)) {
        std::vector<uint8_t> c = retrieve_container(CONTAINER_OBJECT, signature, 0);
        stored = c.size() >= object_header::size;
      }
      t.commit_or_stop("treat_request_attach_object()");
    }
    if (!stored) {
      trace_printf("session %d : warning: treat_request_attach_object() : object container not "
                   "stored - refused\n",
                   session);
      return 0;
    }
  }
  session_records[session].activity_bits.fetch_or(attachment_activity_bit);
  attach_object(session, slot, signature, load_u32(job.data() + 24), job.data() + 28);
  return 0;
}

void detach_worn_attachments(int32_t session) {
  end_personal_animation(session, true);
  for (uint32_t slot = 0; slot < WORN_SLOTS; ++slot) {
    uint8_t* s = slot_bytes(session, slot);
    if (bytes_are_zero(s + worn_slot::signature, 16)) continue;
    update_attachment_items(s + worn_slot::signature, slot, session, false);
    db_transaction t;
    t.begin_or_stop(server_database, "detach_worn_attachments()");
    queue_detached_event(s + worn_slot::name, session_records[session].user_signature,
                         load_u32(s + worn_slot::source));
    t.commit_or_stop("detach_worn_attachments()");
  }
  for (uint32_t slot = 0; slot < WORN_SLOTS; ++slot) {
    // Only a worn object's scripts make particle rows, and a slot that was
    // never in use had none.
    if (slot_bytes(session, slot)[worn_slot::in_use] != 0) {
      db_transaction t;
      t.begin_or_stop(server_database, "detach_worn_attachments()");
      delete_object_particles(make_attachment_id(wearer_avatar_id(session), slot));
      t.commit_or_stop("detach_worn_attachments()");
    }
    release_slot_mesh_table(session, slot);
  }
  {
    checked_lock g(appearance_lock);
    std::memset(slot_bytes(session, 0), 0, worn_slot::size * WORN_SLOTS);
  }
  resume_attachment_scripts(session);
}
