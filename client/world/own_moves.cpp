// The seat record and the pending own moves.
#include "client/world/own_moves.h"

#include <cstring>

#include "client/world/own_move_step.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/job_types.h"

checked_mutex seat_state_lock;
seat_record seat KEROVA_GUARDED_BY(seat_state_lock);
pending_avatar_move own_move KEROVA_GUARDED_BY(seat_state_lock);
checked_mutex vehicle_move_lock;
pending_vehicle_move own_vehicle_move KEROVA_GUARDED_BY(vehicle_move_lock);
std::atomic<bool> own_move_switch{false};
void (*own_move_send)(std::span<const uint8_t> job) = nullptr;

namespace {
std::atomic<uint32_t> seat_changes{0};
}  // namespace

uint32_t next_seat_change_number() { return seat_changes.fetch_add(1) + 1; }

void clear_own_moves() {
  {
    checked_lock hold(seat_state_lock);
    seat = seat_record{};
    own_move = pending_avatar_move{};
  }
  {
    checked_lock hold(vehicle_move_lock);
    own_vehicle_move = pending_vehicle_move{};
  }
  clear_own_move_frame();
  own_move_switch = false;
}

void my_avatar_move_job() {
  seat_state_lock.assert_held();
  uint8_t job[MY_AVATAR_MOVE_JOB_SIZE];
  store_u32(job, REQUEST_TYPE_MY_AVATAR_MOVE);
  std::memcpy(job + 4, own_move.state.bytes, AVATAR_STATE_SIZE);
  std::memcpy(job + 4 + AVATAR_STATE_SIZE, own_move.coarse_position, sizeof own_move.coarse_position);
  static_assert(4 + AVATAR_STATE_SIZE + sizeof own_move.coarse_position == MY_AVATAR_MOVE_JOB_SIZE);
  if (own_move_send) own_move_send(std::span<const uint8_t>(job, sizeof job));
}

bool my_vehicle_move_job() {
  vehicle_move_lock.assert_held();
  const uint32_t n = own_vehicle_move.record[OWN_VEHICLE_COUNT_AT];
  if (n > uint32_t(OWN_VEHICLE_MAX_ENTRIES)) {
    trace_printf("error: own vehicle record of %u entries not sent\n", unsigned(n));
    return false;
  }
  uint8_t job[MY_VEHICLE_MOVE_JOB_MAX];
  const size_t kept = OWN_VEHICLE_FIXED_SIZE + OWN_VEHICLE_ENTRY_SIZE * size_t(n);
  store_u32(job, REQUEST_TYPE_MY_VEHICLE_MOVE);
  store_u32(job + 4, own_vehicle_move.vehicle_id);
  std::memcpy(job + 8, own_vehicle_move.record, kept);
  if (own_move_send) own_move_send(std::span<const uint8_t>(job, 8 + kept));
  return true;
}

bool handle_my_avatar_move_ack(uint32_t checksum) {
  if (!own_move_switch) return false;
  checked_lock hold(seat_state_lock);
  if (!own_move_switch || !own_move.awaiting_ack || own_move.checksum != checksum) return false;
  own_move.awaiting_ack = 0;
  return true;
}

bool handle_my_vehicle_move_ack(uint32_t checksum) {
  checked_lock hold(vehicle_move_lock);
  if (!own_vehicle_move.valid || !own_vehicle_move.awaiting_ack ||
      own_vehicle_move.checksum != checksum)
    return false;
  own_vehicle_move.awaiting_ack = 0;
  return true;
}
