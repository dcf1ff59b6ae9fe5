// The records the server's seat events write and the own moves read, on
// the render thread and the channel threads: the seat state with the
// camera stability, the driving grace and the camera command, the pending
// own avatar move (sent until acknowledged), and the pending own vehicle
// move.
//
// Locks: seat_state_lock guards the seat record and the pending avatar
// move (the frame takes it for its seat copy and for a send, the channel-0
// thread for a resend or an acknowledgement); vehicle_move_lock the
// pending vehicle move. Neither is held while the other is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "client/world/avatar_messages.h"
#include "core/thread_owner.h"

inline constexpr int DRIVING_PARAMETERS_SIZE = 944;
inline constexpr int OWN_VEHICLE_RECORD_SIZE = 270;
inline constexpr uint32_t OWN_MOVE_RESEND_MS = 3000;
inline constexpr int MY_AVATAR_MOVE_JOB_SIZE = 52;  // type, state, coarse position
inline constexpr int OWN_VEHICLE_FIXED_SIZE = 14;   // the record before its 8-byte entries
inline constexpr int OWN_VEHICLE_ENTRY_SIZE = 8;
inline constexpr int OWN_VEHICLE_COUNT_AT = 13;     // the record's count of 8-byte entries
// Entries that fit in the record: a count beyond them is refused, never read past.
inline constexpr int OWN_VEHICLE_MAX_ENTRIES =
    (OWN_VEHICLE_RECORD_SIZE - OWN_VEHICLE_FIXED_SIZE) / OWN_VEHICLE_ENTRY_SIZE;
inline constexpr int MY_VEHICLE_MOVE_JOB_MAX = 8 + OWN_VEHICLE_RECORD_SIZE;
static_assert(OWN_VEHICLE_MAX_ENTRIES == 32);

struct seat_state {
  uint32_t change_number = 0;  // every SIT, CONTROL_VEHICLE, SET_CAMERA_STABILITY, UNSIT
  uint8_t seated = 0;
  uint8_t driving = 0;
  uint32_t seat_object_id = 0;
  uint8_t seat_part = 0;              // counted from 0
  int16_t seat_offset[3] = {};        // mm, x, z, y
  uint64_t seat_rotation = 0;         // packed rotation
  uint8_t driving_parameters[DRIVING_PARAMETERS_SIZE] = {};
};

struct seat_record {
  seat_state seat;
  uint32_t camera_stability = 0;
  int32_t driving_grace = 0;  // frames a missing seat object is waited for
  int32_t camera_command = 0;  // 2 after UNSIT, taken by the own-move step
};

// The own avatar move awaiting the server's acknowledgement.
struct pending_avatar_move {
  uint8_t awaiting_ack = 0;
  uint32_t retry_time = 0;  // ms tick
  uint32_t checksum = 0;    // Adler-32 of state and coarse position
  avatar_state state{};
  uint8_t coarse_position[12] = {};
};

// The own vehicle move awaiting acknowledgement.
struct pending_vehicle_move {
  uint8_t valid = 0;
  uint8_t awaiting_ack = 0;
  uint32_t retry_time = 0;
  uint32_t checksum = 0;  // Adler-32 of the whole record
  uint32_t vehicle_id = 0;
  uint8_t record[OWN_VEHICLE_RECORD_SIZE] = {};  // byte 13: the number of 8-byte entries
};

extern checked_mutex seat_state_lock;
extern seat_record seat KEROVA_GUARDED_BY(seat_state_lock);
extern pending_avatar_move own_move KEROVA_GUARDED_BY(seat_state_lock);
extern checked_mutex vehicle_move_lock;
extern pending_vehicle_move own_vehicle_move KEROVA_GUARDED_BY(vehicle_move_lock);
// Moves are built and sent only while it is set (the world start sets it).
extern std::atomic<bool> own_move_switch;

// The channel-0 send of the own moves: put_job on the server session
// (client/app/client_wiring.cpp fills it; null drops the job).
extern void (*own_move_send)(std::span<const uint8_t> job);

// With seat_state_lock held: REQUEST_TYPE_MY_AVATAR_MOVE (52 bytes: type,
// the pending state, the pending coarse position) to own_move_send. Built
// from the pending fields, so a resend repeats the move byte for byte.
void my_avatar_move_job() KEROVA_REQUIRES(seat_state_lock);
// With vehicle_move_lock held: REQUEST_TYPE_MY_VEHICLE_MOVE (type, vehicle
// id, the record's first 14 + 8 n bytes, n its count byte) to
// own_move_send. False, with a trace line and nothing sent, when the count
// is over 32.
bool my_vehicle_move_job() KEROVA_REQUIRES(vehicle_move_lock);

// EVENT_TYPE_MY_AVATAR_MOVE_ACK's checksum: while the switch is set and
// the pending move has this checksum (compared under seat_state_lock), it
// is no longer awaited. True when it cleared the move.
bool handle_my_avatar_move_ack(uint32_t checksum);
// EVENT_TYPE_MY_VEHICLE_MOVE_ACK's: the same for a valid own vehicle move,
// under vehicle_move_lock.
bool handle_my_vehicle_move_ack(uint32_t checksum);

// The seat counter: the next change number.
uint32_t next_seat_change_number();
// The world reset: the seat, both pending moves, the own-move step's
// record (own_move_step.h) and the switch cleared.
void clear_own_moves();
