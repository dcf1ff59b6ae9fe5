// Server sessions: one record per connection slot of the transport, so the
// session number (0..1023) is the slot number. A session is logged in once
// the login has brought its state to 3 and while its connection is open.
//
// Who owns which field (no lock guards a whole record):
//  - The channel-2 thread owns the record: the login writes every field
//    below while the state is under 3, the upkeep refreshes ban_flags, and
//    the end and the clear reset them. It claims session_login_thread when
//    it starts and those writers assert that they run on it (debug builds).
//  - state is atomic and publishes the login's fields: another thread reads
//    them only after it has seen state 3 (session_is_logged_in), and the
//    transport's in-use flag is cleared before any end processing runs.
//  - activity_bits is atomic: channel 4 adds bits, the keep-alive takes them.
//  - ban_flags is atomic: the upkeep on channel 2 clears it and a ban set on
//    channel 4 stores it while the voice relay on channel 0 reads it.
//  - sitting and seat: the world thread (channel 6) clears them under
//    position_table_lock when the seat object is deleted (unsit_session).
//  - left_normally and leave_code are written by channel 0 on the client's
//    departure before it disconnects the session; channel 2 reads them only
//    after the end notice, which the transport's locks order after.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/thread_owner.h"

constexpr int SESSION_COUNT = 1024;

enum : uint32_t {
  SESSION_CONNECTED = 0,  // or ended
  SESSION_PUBLIC_KEY_ASKED = 1,
  SESSION_CHALLENGE_SENT = 2,
  SESSION_LOGGED_IN = 3,
};

// Privileged flags (one byte each).
enum : int {
  PRIVILEGE_POSITIONS = 1,  // read by the position broadcast and the voice relay
  PRIVILEGE_SCRIPT_LOCK = 2,
  PRIVILEGE_OBSERVER = 3,  // silent: no event-log lines, no ban check, no aliases
  PRIVILEGE_ADMINISTRATOR = 4,
};

struct session_record {
  std::atomic<uint32_t> state{0};
  uint8_t user_signature[16];
  uint8_t key_material[32];  // job cipher key, then job tag key
  uint8_t peer_address[18];  // 16-byte IPv6 form and u16 port
  uint8_t public_key[260];
  uint8_t machine_identifier[16];
  uint8_t name_block[104];  // current and previous name, 52 bytes each
  uint8_t privileged_flags[8];
  uint8_t left_normally;
  uint8_t leave_code;
  uint8_t report_end;
  uint8_t logged_in_before;
  uint8_t end_handled;
  std::atomic<uint32_t> activity_bits{0};
  uint8_t server_checksum[16];
  uint32_t key_extra;
  uint8_t appearance_kind;
  uint32_t voice_setting;
  uint8_t sitting;
  uint32_t seat;
  // The avatar drives its seat object as a vehicle (set and cleared under
  // position_table_lock, read by channel 0 under it).
  uint8_t driving;
  // The area key of the driven vehicle as last written back (x, z bytes).
  uint16_t vehicle_area_key;
  std::atomic<uint32_t> ban_flags{0};
  uint8_t administrator;
  uint8_t client_kind;
  uint8_t home_servers[32];
  uint32_t option_bits;  // SESSION_OPTION_*
};

// Option bit: the session may not create, open or rezz objects.
constexpr uint32_t SESSION_OPTION_NO_OBJECTS = 0x40;

// The session's world requests have no effect on others (its observer flag).
inline bool session_ignores_world_requests(const session_record& r) {
  return r.privileged_flags[PRIVILEGE_OBSERVER] != 0;
}

// The table, zero at process start.
extern session_record session_records[SESSION_COUNT];
// The channel-2 thread, owner of the records (see the top of this file).
extern owning_thread session_login_thread;
// Per slot, counts logins (+1024 each); not cleared with the record.
extern uint16_t session_login_counters[SESSION_COUNT];

// The record of a session 0..1023; any other number is a programming error.
session_record& session_at(int32_t session);

// 0 <= session < 1024, the slot is in use, and the state is 3 or more.
bool session_is_logged_in(int32_t session);

// Zeroes every field of the record (the login counter stays).
void zero_session_record(session_record& r);

// Channel 2's reaction to a session being disconnected: saves the avatar's
// position, writes the departure to the event log and tells the followers,
// then state 0.
void end_session(int32_t session, int channel);
// Channel 2's reaction to a closed connection: the whole record becomes zero.
void clear_session(int32_t session, int channel);

// Channel 6's reaction to a closed connection: the session's AREA_NOTIF,
// resp. DOMAIN_NOTIF, rows, each in one transaction.
void delete_area_subscriptions(int32_t session);
void delete_domain_subscriptions(int32_t session);
// Every LOCKED_MESHES row of the session, inside the caller's transaction.
void delete_session_mesh_locks(int32_t session);

// When the slot is in use: close after delay_ms once its queues have left
// (0: at once).
void schedule_session_close(uint32_t delay_ms, int32_t session);

// Queues script event 21 with the avatar's signature to the seat's scripts.
void notify_avatar_unsits(uint32_t seat_object, const uint8_t avatar_signature[16]);

// Inter-server message records (2112 bytes), queued for the world tick.
constexpr size_t SERVER_MESSAGE_RECORD_SIZE = 2112;
void queue_server_message(std::span<const uint8_t, SERVER_MESSAGE_RECORD_SIZE> record);
// Takes every queued record, oldest first (the world tick posts them).
size_t take_queued_server_messages(
    std::vector<std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE>>& out);
