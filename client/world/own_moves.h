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

// The seat counter: the next change number.
uint32_t next_seat_change_number();
// The world reset: the seat, both pending moves and the switch cleared.
void clear_own_moves();
