// The appearance re-uploads and the shared-animation invitations.
#include "client/session/appearance_reuploads.h"

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/animation_slots.h"
#include "client/cache/cache_store.h"
#include "client/cache/uploads.h"
#include "client/session/appearance.h"
#include "client/session/skin_composition.h"
#include "core/little_endian.h"
#include "core/process_role.h"
#include "core/trace.h"
#include "db/db_errors.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "tables/inventory_animations_table.h"
#include "tables/schema_client.h"

namespace {

constexpr uint8_t kind_animation = 7;
constexpr uint32_t personal_request_bytes = 35;

std::mutex invitations_lock;
invitation_slot invitations[invitation_slot_count];

void send(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  appearance_put_job(channel, session, job);
}

void put_container(uint8_t channel, int32_t session, uint8_t typ, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> job(5 + bytes.size());
  store_u32(job.data(), REQUEST_TYPE_PUT_CONTAINER);
  job[4] = typ;
  std::memcpy(job.data() + 5, bytes.data(), bytes.size());
  send(channel, session, job);
}

std::optional<std::vector<uint8_t>> read_from_cache(uint8_t typ, const uint8_t sign[16]) {
  if (cache_database < 0 || is_zero_signature(sign)) return std::nullopt;
  cache_transaction t;
  t.begin_or_stop(cache_database, "appearance re-upload");
  std::optional<std::vector<uint8_t>> c = read_cached_container(typ, sign, 0xFF);
  t.commit_or_stop("appearance re-upload");
  return c;
}

// An animation of the inventory up to the server; false (traced) when the
// inventory does not hold it. Inside the caller's INVENTORY.DB transaction.
bool upload_animation(uint8_t channel, int32_t session, const uint8_t sign[16], const char* who) {
  bool found = false;
  std::vector<uint8_t> c = read_inventory_container(kind_animation, sign, found);
  if (!found) {
    trace_printf("error: %s() : animation named by the inventory but not stored there - left out\n",
                 who);
    return false;
  }
  put_container(channel, session, kind_animation, c);
  return true;
}

}  // namespace

int treat_event_skin_unknown(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  uint32_t layer = load_u32(job.data() + 4);
  if (layer >= skin_layer_count) {
    trace_printf("error: treat_event_skin_unknown() : skin layer %u\n", layer);
    return -1;
  }
  take_skin_upload_lock();
  uint8_t records[skin_records_size];
  {
    db_transaction t;
    t.begin_or_stop(inventory_database, "treat_event_skin_unknown()");
    read_skin_record(records);
    t.commit_or_stop("treat_event_skin_unknown()");
  }
  const uint8_t* sign = records + layer * skin_layer_pair_size + 16;
  // Missing from the cache: the re-upload ends without a word.
  if (std::optional<std::vector<uint8_t>> c = read_from_cache(inventory_kind_texture, sign)) {
    put_container(channel, session, inventory_kind_texture, *c);
    uint8_t again[24];
    store_u32(again, REQUEST_TYPE_SET_SKIN);
    store_u32(again + 4, layer);
    std::memcpy(again + 8, sign, 16);
    send(channel, session, again);
  }
  release_skin_upload_lock();
  return 0;
}

int treat_event_shape_unknown(uint8_t channel, int32_t session, std::span<const uint8_t>) {
  take_shape_upload_lock();
  uint8_t sign[16];
  get_own_shape_sign(sign);
  if (std::optional<std::vector<uint8_t>> c = read_from_cache(inventory_kind_shape, sign)) {
    put_container(channel, session, inventory_kind_shape, *c);
    uint8_t again[20];
    store_u32(again, REQUEST_TYPE_SET_SHAPE);
    std::memcpy(again + 4, sign, 16);
    send(channel, session, again);
  }
  release_shape_upload_lock();
  return 0;
}

int treat_event_animation_override_unknown(uint8_t channel, int32_t session,
                                           std::span<const uint8_t> job) {
  uint32_t slot = load_u32(job.data() + 4);
  if (slot >= override_slot_count) {
    trace_printf("error: treat_event_animation_override_unknown() : override slot %u\n", slot);
    return -1;
  }
  namespace at = inventory_animations_table;
  db_transaction t;
  t.begin_or_stop(inventory_database, "treat_event_animation_override_unknown()");
  row_of<at::layout> row{};
  store_u16(row.data(), override_slot_keys[slot]);
  uint8_t sign[16] = {};
  if (db_found(db_retrieve(row, db_equal, "PRIMARY"),
               "treat_event_animation_override_unknown() : db_retrieve()"))
    std::memcpy(sign, row.data() + at::filler.offset, 16);
  // One the inventory lacks cannot be sent: the slot is asked for without
  // it, else the server would answer the same request for ever.
  if (!is_zero_signature(sign) &&
      !upload_animation(channel, session, sign, "treat_event_animation_override_unknown"))
    std::memset(sign, 0, 16);
  uint8_t again[24];
  store_u32(again, REQUEST_TYPE_SET_ANIMATION_OVERRIDE);
  store_u32(again + 4, slot);
  std::memcpy(again + 8, sign, 16);
  send(channel, session, again);
  t.commit_or_stop("treat_event_animation_override_unknown()");
  return 0;
}

int treat_event_personal_animation_unknown(uint8_t channel, int32_t session,
                                           std::span<const uint8_t> job) {
  uint8_t again[4 + personal_request_bytes];
  store_u32(again, REQUEST_TYPE_SET_PERSONAL_ANIMATION);
  std::memcpy(again + 4, job.data() + 4, personal_request_bytes);
  db_transaction t;
  t.begin_or_stop(inventory_database, "treat_event_personal_animation_unknown()");
  // Sign A at 4, sign B at 21 (of both jobs); the missing bytes at 39, 40.
  const uint32_t sign_at[2] = {4, 21};
  for (int i = 0; i < 2; ++i) {
    if (job[39 + i] == 0) continue;
    uint8_t* sign = again + sign_at[i];
    if (!is_zero_signature(sign) &&
        !upload_animation(channel, session, sign, "treat_event_personal_animation_unknown"))
      std::memset(sign, 0, 16);
  }
  send(channel, session, again);
  t.commit_or_stop("treat_event_personal_animation_unknown()");
  return 0;
}

int treat_event_ask_authorization_personal_animation(uint8_t, int32_t,
                                                     std::span<const uint8_t> job) {
  if (process_role == PROCESS_ROLE_CHAT_CLIENT) return 0;
  const uint8_t* id = job.data() + 4;
  uint16_t key = load_u16(job.data() + 20);
  bool withdrawn = is_zero_signature(id);
  int32_t open = -1, close = -1;
  {
    std::lock_guard<std::mutex> g(invitations_lock);
    bool shown = false;
    for (uint32_t i = 0; i < invitation_slot_count && !shown; ++i) {
      invitation_slot& s = invitations[i];
      if (s.state != 1 || s.key != key) continue;
      shown = true;
      if (withdrawn) {
        s.state = 2;
        close = int32_t(i);
      } else {
        std::memcpy(s.id, id, 16);  // renewed
      }
    }
    // A new invitation takes the first free slot; with none free it is ignored.
    for (uint32_t i = 0; i < invitation_slot_count && !shown && !withdrawn; ++i) {
      invitation_slot& s = invitations[i];
      if (s.state != 0) continue;
      s.state = 1;
      std::memcpy(s.id, id, 16);
      s.key = key;
      open = int32_t(i);
      break;
    }
  }
  // The windows outside the lock: their procedures read the slots.
  if (close >= 0) current_user_port().close_dialog(invitation_first_dialog + close);
  if (open >= 0) current_user_port().open_dialog(invitation_first_dialog + open);
  return 0;
}

invitation_slot get_invitation_slot(uint32_t i) {
  std::lock_guard<std::mutex> g(invitations_lock);
  return i < invitation_slot_count ? invitations[i] : invitation_slot{};
}

void free_invitation_slot(uint32_t i) {
  std::lock_guard<std::mutex> g(invitations_lock);
  if (i < invitation_slot_count) invitations[i] = {};
}

void clear_invitation_slots() {
  std::lock_guard<std::mutex> g(invitations_lock);
  for (invitation_slot& s : invitations) s = {};
}
