// Channel 0's moves: the acknowledgements of received moves, the own move
// resends and the vehicle slots.
#include "client/channels/movement_acks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "client/cache/area_interest.h"
#include "client/session/server_connection.h"
#include "client/world/avatar_messages.h"
#include "client/world/command_queues.h"
#include "client/world/own_moves.h"
#include "core/checksums.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "platform/clock.h"

static_assert(VEHICLE_MOVED_JOB_MAX == VEHICLE_MOVED_RECORD_AT + VEHICLE_RECORD_SIZE);
static_assert(VEHICLE_RECORD_SIZE == OWN_VEHICLE_RECORD_SIZE);

uint32_t (*movement_clock)() = clock_read_tick;
void (*movement_send_job)(std::span<const uint8_t> job) = put_movement_job;
void (*queue_vehicle_moved)(bool entered, uint16_t area_key) = push_area_hold;

namespace {

// The channel-0 thread's own records.
struct avatar_ack_list {
  std::array<move_ack_entry, AVATAR_MOVE_ACK_CAPACITY> entries;
  size_t count = 0;
};
avatar_ack_list avatar_acks;
// At most one entry per vehicle number, so it never passes 65,536.
std::vector<move_ack_entry> vehicle_acks;
std::array<vehicle_slot, VEHICLE_SLOTS> vehicle_slots;
std::atomic<bool> reset_requested{false};

void take_reset_request() {
  if (reset_requested.exchange(false)) clear_movement_acks();
}

// The first `taken` entries leave; the rest move up.
void drop_first_avatar_acks(size_t taken) {
  avatar_ack_list& l = avatar_acks;
  std::copy(l.entries.begin() + taken, l.entries.begin() + l.count, l.entries.begin());
  l.count -= taken;
}

void remove_avatar_ack_of(uint16_t id) {
  avatar_ack_list& l = avatar_acks;
  for (size_t i = 0; i < l.count; ++i) {
    if (l.entries[i].id != id) continue;
    std::copy(l.entries.begin() + i + 1, l.entries.begin() + l.count, l.entries.begin() + i);
    --l.count;
    return;
  }
}

void put_avatar_ack_job(uint8_t job[AVATAR_MOVE_ACK_JOB_MAX], int k) {
  store_u32(job, REQUEST_TYPE_AVATAR_MOVE_ACK);
  movement_send_job(std::span<const uint8_t>(job, 4 + AVATAR_ACK_ENTRY_SIZE * size_t(k)));
}

}  // namespace

void put_movement_job(std::span<const uint8_t> job) {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) put_job(0, uint32_t(session), job);
}

int treat_event_my_avatar_move_ack(uint8_t, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  take_reset_request();
  (void)handle_my_avatar_move_ack(load_u32(job.data() + 4));
  return 0;
}

int treat_event_avatar_moved(uint8_t, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  take_reset_request();
  for (size_t at = 4; at + AVATAR_MOVE_RECORD_SIZE <= job.size(); at += AVATAR_MOVE_RECORD_SIZE)
    queue_avatar_move(job.subspan(at).first<AVATAR_MOVE_RECORD_SIZE>());
  return 0;
}

int treat_event_my_vehicle_move_ack(uint8_t, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  take_reset_request();
  (void)handle_my_vehicle_move_ack(load_u32(job.data() + 4));
  return 0;
}

int treat_event_vehicle_moved(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  take_reset_request();
  uint8_t e[VEHICLE_MOVED_JOB_MAX] = {};
  std::memcpy(e, job.data(), std::min(job.size(), sizeof e));
  const uint8_t* record = e + VEHICLE_MOVED_RECORD_AT;
  const uint8_t count = record[OWN_VEHICLE_COUNT_AT];
  // Nothing past the record's 32 entries may be read when it is shown or
  // driven, so such a record is not taken at all.
  if (count > OWN_VEHICLE_MAX_ENTRIES) {
    trace_printf("channel=%u  session=%d : warning: vehicle record of %u entries dropped\n",
                 unsigned(channel), session, unsigned(count));
    return 0;
  }
  const uint16_t number = load_u16(e + 4);
  const uint16_t area_key = load_u16(e + 6);
  const uint32_t object_id = load_u32(e + 8);
  vehicle_slot& v = vehicle_slots[number & (VEHICLE_SLOTS - 1)];
  if (count != 0) {
    if (v.known) {
      if (area_key != v.area_key) {
        queue_vehicle_moved(true, area_key);
        queue_vehicle_moved(false, v.area_key);
        v.area_key = area_key;
      }
      // Another object in the slot: the old one is cleared first.
      post_vehicle_render_command(v.object_id, object_id, record);
      v.object_id = object_id;
    } else {
      queue_vehicle_moved(true, area_key);
      post_vehicle_render_command(0, object_id, record);
      v = vehicle_slot{1, area_key, object_id};
    }
  } else if (v.known) {
    queue_vehicle_moved(false, v.area_key);
    const uint8_t gone[VEHICLE_RECORD_SIZE] = {};
    post_vehicle_render_command(0, v.object_id, gone);
    v = vehicle_slot{};
  }
  auto same = std::find_if(vehicle_acks.begin(), vehicle_acks.end(),
                           [&](const move_ack_entry& a) { return a.id == number; });
  if (same != vehicle_acks.end()) vehicle_acks.erase(same);
  uint32_t checksum = 1;
  adler32_update(checksum, std::span<const uint8_t>(record, VEHICLE_RECORD_SIZE));
  if (vehicle_acks.size() == vehicle_acks.capacity()) vehicle_acks.reserve(vehicle_acks.size() + 8);
  vehicle_acks.push_back({number, checksum, movement_clock() + MOVE_ACK_DELAY_MS});
  return 0;
}

void queue_avatar_move(std::span<const uint8_t, 38> record) {
  const uint16_t id = load_u16(record.data());
  avatar_state state;
  std::memcpy(state.bytes, record.data() + 2, AVATAR_STATE_SIZE);
  push_avatar_move(id, state);
  remove_avatar_ack_of(id);
  uint32_t checksum = 1;
  adler32_update(checksum, record);
  avatar_ack_list& l = avatar_acks;
  if (l.count < AVATAR_MOVE_ACK_CAPACITY)
    l.entries[l.count++] = {id, checksum, movement_clock() + MOVE_ACK_DELAY_MS};
}

void send_avatar_move_acks() {
  take_reset_request();
  const uint32_t now = movement_clock();
  avatar_ack_list& l = avatar_acks;
  uint8_t job[AVATAR_MOVE_ACK_JOB_MAX];
  size_t bytes = 0, taken = 0;
  int k = 0;
  while (taken < l.count && movement_tick_reached(now, l.entries[taken].due)) {
    if (k == AVATAR_ACKS_PER_JOB) {
      put_avatar_ack_job(job, k);
      bytes += AVATAR_MOVE_ACK_JOB_MAX;
      k = 0;
      if (bytes > AVATAR_ACK_STEP_BYTES) break;
    }
    uint8_t* at = job + 4 + AVATAR_ACK_ENTRY_SIZE * size_t(k);
    store_u16(at, l.entries[taken].id);
    store_u32(at + 2, l.entries[taken].checksum);
    ++k;
    ++taken;
  }
  if (k > 0) put_avatar_ack_job(job, k);
  drop_first_avatar_acks(taken);
}

void resend_my_avatar_move() {
  take_reset_request();
  if (!own_move_switch) return;
  const uint32_t now = movement_clock();
  checked_lock hold(seat_state_lock);
  if (!own_move_switch || !own_move.awaiting_ack || !movement_tick_reached(now, own_move.retry_time))
    return;
  own_move.retry_time = now + OWN_MOVE_RESEND_MS;
  my_avatar_move_job();
}

void resend_my_vehicle_move() {
  take_reset_request();
  const uint32_t now = movement_clock();
  checked_lock hold(vehicle_move_lock);
  pending_vehicle_move& m = own_vehicle_move;
  if (!m.valid || !m.awaiting_ack || !movement_tick_reached(now, m.retry_time)) return;
  m.retry_time = now + OWN_MOVE_RESEND_MS;
  (void)my_vehicle_move_job();
}

void send_vehicle_move_acks() {
  take_reset_request();
  const uint32_t now = movement_clock();
  size_t taken = 0;
  while (taken < vehicle_acks.size() && movement_tick_reached(now, vehicle_acks[taken].due)) {
    uint8_t job[VEHICLE_MOVED_ACK_JOB_SIZE];
    store_u32(job, REQUEST_TYPE_VEHICLE_MOVED_ACK);
    store_u16(job + 4, vehicle_acks[taken].id);
    store_u32(job + 6, vehicle_acks[taken].checksum);
    movement_send_job(std::span<const uint8_t>(job, sizeof job));
    ++taken;
  }
  vehicle_acks.erase(vehicle_acks.begin(), vehicle_acks.begin() + ptrdiff_t(taken));
}

void run_movement_steps() {
  send_avatar_move_acks();
  resend_my_avatar_move();
  resend_my_vehicle_move();
  send_vehicle_move_acks();
}

size_t avatar_move_ack_count() { return avatar_acks.count; }
move_ack_entry avatar_move_ack_at(size_t i) {
  return i < avatar_acks.count ? avatar_acks.entries[i] : move_ack_entry{};
}
size_t vehicle_move_ack_count() { return vehicle_acks.size(); }
move_ack_entry vehicle_move_ack_at(size_t i) { return vehicle_acks.at(i); }
vehicle_slot vehicle_slot_at(int slot) { return vehicle_slots.at(size_t(slot)); }

void request_movement_acks_reset() { reset_requested = true; }

void clear_movement_acks() {
  avatar_acks.count = 0;
  vehicle_acks.clear();
  vehicle_slots.fill(vehicle_slot{});
}
