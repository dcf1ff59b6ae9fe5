// Channel 0's movement side: the avatar moves that clients report, the
// distribution of every avatar's position to the sessions around it with
// acknowledgement and resend, the acknowledgements of a client's own moves,
// pushes, the delayed-movement table and the departure request.
#pragma once

#include <cstdint>
#include <span>

#include "world/world.h"

constexpr size_t AVATAR_MOVED_ENTRY = 38;
constexpr int AVATAR_MOVED_MAX_ENTRIES = 13;
constexpr size_t DISTRIBUTE_BYTES_PER_STEP = 1024;
constexpr uint32_t RESEND_AFTER_MS = 3000;
constexpr uint32_t OWN_MOVE_ACK_DELAY_MS = 1000;
constexpr size_t DELAYED_MOVE_DATA = 270;

// The u16 under which clients know a session's avatar: its login counter
// plus the session number.
uint16_t avatar_login_number(int32_t session);

// One 16 ms step under the position lock (the caller holds it): resends
// what was not acknowledged in time and sends the due positions as
// EVENT_TYPE_AVATAR_MOVED jobs, at most about 1024 bytes.
void distribute_avatar_positions(uint32_t now) KEROVA_REQUIRES(position_table_lock);
// The body of REQUEST_TYPE_AVATAR_MOVE_ACK: count entries of 6 bytes.
void acknowledge_avatar_positions(const uint8_t* entries, size_t count, int32_t session)
    KEROVA_REQUIRES(position_table_lock);

// The acknowledgements of the clients' own moves, one second late.
void send_due_move_acks(uint32_t now);
// Forgets the session's pending acknowledgement (disconnection).
void drop_pending_move_ack(int32_t session);
size_t pending_move_ack_count();

// Delayed movement events: due time order; the same kind and key refresh
// their entry.
void schedule_delayed_move(const uint8_t data[DELAYED_MOVE_DATA], uint32_t value, uint32_t delay_ms,
                           uint32_t key, uint16_t kind);
// Hands every due entry to the sender of its kind (the world's vehicle
// side); the caller holds the position lock.
void send_due_moves(uint32_t now);
extern void (*send_delayed_movement)(const uint8_t data[DELAYED_MOVE_DATA], uint32_t value,
                                     uint32_t key, uint16_t kind);
size_t delayed_move_count();
// Lock held: whether an entry of the kind and key waits.
bool delayed_move_pending(uint32_t key, uint16_t kind);
// Lock held: every entry of the key goes (a recipient that left).
void remove_delayed_moves_for_key(uint32_t key);

// Distance in metres between two avatars; extra is the allowance of 114
// for each avatar on a vehicle whose place could not be taken exactly. With
// resolve, a seated avatar's place comes from its seat's rows: never call
// it with the position lock held.
void compute_avatar_distance(bool resolve, float& extra, float& distance, int32_t a, int32_t b);
// The same with the position lock already held.
void compute_avatar_distance_locked(bool resolve, float& extra, float& distance, int32_t a,
                                    int32_t b);

// The channel-0 loop's steps and notices.
void channel0_16ms_steps(uint32_t now);
void channel0_40ms_step(uint32_t now);
void world_end_avatar_state(int32_t session);
void world_clear_position_and_voice(int32_t session);

// Back to a fresh process (tests).
void reset_movement_state();
