// Driven vehicles on channel 0: a driver's reported states reach every
// session that can see the driver (through the delayed-move table, sooner
// for nearer watchers), are acknowledged to the driver one second late,
// resent to watchers that did not acknowledge them, and recorded for the
// world tick's write-back. Also the driving flag of a session, the end of
// a session's vehicle, and the vehicle pushes.
#pragma once

#include <cstdint>
#include <span>

#include "world/world.h"

// Delayed-move kinds are driver avatar ids; the key is the recipient.
constexpr uint32_t VEHICLE_MOVE_ACK_DELAY_MS = 1000;

// ---- The driving flag (callers: the vehicle built-ins, the world thread) ----

// Takes position_table_lock: the session drives its seat object.
void start_session_driving(int32_t session);
// Lock held by the caller.
bool session_drives_vehicle(int32_t session);
// Takes position_table_lock: the driving flag goes; an active vehicle
// record tells its watchers that the vehicle is gone, records a zero state
// as a change and becomes inactive.
void stop_session_vehicle(int32_t session);
// The first logged-in, sitting session that drives object_id: its session
// number (and user signature), or -1 (and 16 zero bytes).
int32_t find_session_driving_vehicle(uint32_t object_id, uint8_t user_signature[16]);

// ---- Leaving (the world thread, at a disconnection) ----

// Inside the caller's transaction, without position_table_lock (it takes
// it after the row change): every vehicle move queued for or unacknowledged
// by the session goes; a driver's vehicle loses its vehicle byte, its
// watchers are told that it is gone, and the record becomes inactive.
void drop_session_vehicle_traffic(int32_t session);

// ---- The vehicle move rule (position_table_lock taken here) ----

// Dropped unless the session drives vehicle_object; otherwise stored,
// mirrored into the proximity records of the driver and its watchers,
// scheduled to every watcher by distance, and queued for the write-back.
void apply_vehicle_move(int32_t session, uint32_t vehicle_object,
                        const uint8_t state[VEHICLE_STATE_SIZE]);
// Lock held: schedule the driver's stored state (or, gone, zeros) to the
// watcher delay steps from now.
void send_vehicle_state_to_watcher(uint16_t driver_avatar_id, int32_t watcher, uint32_t distance);
void send_vehicle_gone_to_watcher(uint16_t driver_avatar_id, int32_t watcher, uint32_t distance);
// Puts EVENT_TYPE_VEHICLE_MOVED (26 + 8k bytes) to the recipient on channel 0.
void send_vehicle_moved(uint16_t driver_avatar_id, int32_t recipient, uint32_t vehicle_object,
                        const uint8_t state[VEHICLE_STATE_SIZE]);

// ---- Channel-0 steps (the channel-0 thread) ----

void send_due_vehicle_move_acks(uint32_t now);
// Lock held: unacknowledged moves whose resend time came are due at once.
void resend_unacknowledged_vehicle_moves(uint32_t now);
// Forgets the session's pending acknowledgement (disconnection).
void drop_pending_vehicle_move_ack(int32_t session);
size_t pending_vehicle_move_ack_count();

// Binds the far-set callbacks and the delayed-move sender (server start).
void install_vehicle_moves();
// Back to a fresh process (tests).
void reset_vehicle_moves();
