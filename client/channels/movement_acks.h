// Channel 0's moves. Channel 0 loses jobs, so moves are acknowledged both
// ways: the client acknowledges the other avatars' and the vehicles' moves
// the server sent (once a second at most per avatar or vehicle, with the
// checksum of the latest), and repeats its own avatar and vehicle moves
// every 3000 ms until the server acknowledges them. The channel-0 thread
// runs the handlers of the four move events and, every 16 ms, the four
// steps in this order: send_avatar_move_acks, resend_my_avatar_move,
// resend_my_vehicle_move, send_vehicle_move_acks.
//
// Jobs sent on channel 0 of the server session:
//   REQUEST_TYPE_AVATAR_MOVE_ACK   1200  type, k x {u16 avatar id, u32 checksum}, k 1..13
//   REQUEST_TYPE_MY_AVATAR_MOVE    1000  52 bytes (client/world/own_moves.h)
//   REQUEST_TYPE_MY_VEHICLE_MOVE   1300  22 + 8 n bytes (client/world/own_moves.h)
//   REQUEST_TYPE_VEHICLE_MOVED_ACK 1420  type, u16 vehicle number, u32 checksum
//
// EVENT_TYPE_VEHICLE_MOVED (at most 282 bytes, zero-filled to 282): 4 u16
// vehicle number (low 10 bits: the slot), 6 u16 area key, 8 u32 object id,
// 12 the 270-byte vehicle record, whose byte 13 (job offset 25) counts its
// 8-byte entries and is 0 for a vehicle that is gone.
//
// Threads: the ack lists and the vehicle slot table belong to the channel-0
// thread alone (no lock); the own moves are read under their locks
// (client/world/own_moves.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t AVATAR_MOVE_ACK_CAPACITY = 1024;
inline constexpr int AVATAR_ACKS_PER_JOB = 13;
inline constexpr size_t AVATAR_ACK_ENTRY_SIZE = 6;
inline constexpr size_t AVATAR_MOVE_ACK_JOB_MAX = 4 + AVATAR_ACKS_PER_JOB * AVATAR_ACK_ENTRY_SIZE;
// One step stops once more than this went out (the rest waits 16 ms).
inline constexpr size_t AVATAR_ACK_STEP_BYTES = 1024;
inline constexpr uint32_t MOVE_ACK_DELAY_MS = 1000;
inline constexpr size_t VEHICLE_MOVED_ACK_JOB_SIZE = 10;
inline constexpr size_t VEHICLE_MOVED_JOB_MAX = 282;
inline constexpr size_t VEHICLE_MOVED_RECORD_AT = 12;
inline constexpr int VEHICLE_SLOTS = 1024;
static_assert(AVATAR_MOVE_ACK_JOB_MAX == 82);

// The tick and the send of this file (tests replace them): the platform's
// millisecond tick, and put_job on channel 0 of the server session.
extern uint32_t (*movement_clock)();
extern void (*movement_send_job)(std::span<const uint8_t> job);
// The default send, which the own moves' send hook also uses.
void put_movement_job(std::span<const uint8_t> job);
// The announcement that a vehicle entered (true) or left an area: the area
// interest's hold queue (push_area_hold), which keeps an area with a
// vehicle in it loaded; tests replace it.
extern void (*queue_vehicle_moved)(bool entered, uint16_t area_key);

// The rows of channel 0 (the dispatcher has checked the sizes); a job of
// another session than the server's disconnects it (-1), else 0.
int treat_event_my_avatar_move_ack(uint8_t channel, int32_t session, std::span<const uint8_t> job);
// Records of 38 bytes while a whole one remains; trailing bytes ignored.
int treat_event_avatar_moved(uint8_t channel, int32_t session, std::span<const uint8_t> job);
int treat_event_my_vehicle_move_ack(uint8_t channel, int32_t session, std::span<const uint8_t> job);
// A record whose count byte is over 32 is dropped with a trace line.
int treat_event_vehicle_moved(uint8_t channel, int32_t session, std::span<const uint8_t> job);

// One avatar_move_record (u16 avatar id, 36-byte state): to the render
// layer's motion table, and its acknowledgement due a second from now in
// place of the avatar's earlier one (dropped while 1024 are waiting).
void queue_avatar_move(std::span<const uint8_t, 38> record);

// The four periodic steps, and all four in their order (the hook of
// client_periodic_hooks.movement_steps).
void send_avatar_move_acks();
void resend_my_avatar_move();
void resend_my_vehicle_move();
void send_vehicle_move_acks();
void run_movement_steps();

// A tick is reached when now minus it, unsigned, is at most 1,000,000,000.
inline bool movement_tick_reached(uint32_t now, uint32_t tick) {
  return uint32_t(now - tick) <= 1000000000u;
}

// What the lists and the slot table hold (tests, the channel-0 thread).
struct move_ack_entry {
  uint16_t id;  // avatar id or vehicle number
  uint32_t checksum;
  uint32_t due;  // ms tick
};
size_t avatar_move_ack_count();
move_ack_entry avatar_move_ack_at(size_t i);
size_t vehicle_move_ack_count();
move_ack_entry vehicle_move_ack_at(size_t i);
struct vehicle_slot {
  uint8_t known = 0;
  uint16_t area_key = 0;
  uint32_t object_id = 0;
};
vehicle_slot vehicle_slot_at(int slot);

// The world reset, from any thread: the lists and the slot table are
// emptied by the channel-0 thread before its next handler or step.
void request_movement_acks_reset();
// The same at once, on the channel-0 thread (or a test's).
void clear_movement_acks();
