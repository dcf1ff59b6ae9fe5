// Driven vehicles on channel 0: moves, their delivery to watchers,
// acknowledgements and resends, pushes, and the end of a session's vehicle.
#include "server/vehicle_moves.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "core/checksums.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/sessions.h"

namespace {

struct vehicle_move_ack {
  int32_t session;
  uint32_t checksum;
  uint32_t due;
};
// Only the channel-0 thread touches it; a session has at most one entry.
std::deque<vehicle_move_ack> vehicle_move_ack_queue;

const uint8_t zero_state[VEHICLE_STATE_SIZE] = {};

void check_session(int32_t s, const char* what) {
  if (s < 0 || s >= SESSION_COUNT) fatal_check_failed(what);
}

void schedule_vehicle_state(uint16_t driver, int32_t watcher, uint32_t distance, bool gone) {
  const vehicle_state_record& r = vehicle_state_table[driver % PROXIMITY_SESSIONS];
  if (!r.active) return;
  schedule_delayed_move(gone ? zero_state : r.state, r.vehicle_object, distance, uint32_t(watcher),
                        driver);
}

// The delayed-move table's sender: kind = driver avatar id, key = recipient.
void send_delayed_vehicle_move(const uint8_t data[DELAYED_MOVE_DATA], uint32_t value, uint32_t key,
                               uint16_t kind) {
  // A recipient that left had its entries removed; one whose slot is not
  // logged in any more gets nothing.
  if (key >= uint32_t(SESSION_COUNT) || !session_is_logged_in(int32_t(key))) return;
  send_vehicle_moved(kind, int32_t(key), value, data);
  record_unacknowledged_vehicle_move(kind, key, value, data, clock_read_tick());
}

void far_set_join(int32_t viewer, int32_t target, uint32_t d) {
  if (session_at(target).driving)
    send_vehicle_state_to_watcher(avatar_login_number(target), viewer, d);
}

void far_set_leave(int32_t viewer, int32_t target, uint32_t d) {
  if (session_at(target).driving)
    send_vehicle_gone_to_watcher(avatar_login_number(target), viewer, d);
}

// Lock held: the watchers are told that the vehicle is gone, a zero state
// goes to the write-back as a change, and the record ends.
void end_vehicle_record(int32_t s) KEROVA_REQUIRES(position_table_lock) {
  vehicle_state_record& r = vehicle_state_table[s];
  if (!r.active) return;
  uint16_t driver = avatar_login_number(s);
  int32_t watchers[PROXIMITY_SESSIONS];
  uint32_t distances[PROXIMITY_SESSIONS];
  int n = collect_vehicle_watchers(s, PROXIMITY_SESSIONS, watchers, distances);
  for (int i = 0; i < n; i++) send_vehicle_gone_to_watcher(driver, watchers[i], distances[i]);
  queue_vehicle_pending_change(driver, r.vehicle_object, zero_state, true);
  r.active = 0;
}

void put_vehicle_move_ack(int32_t s, const uint8_t state[VEHICLE_STATE_SIZE], uint32_t now) {
  drop_pending_vehicle_move_ack(s);
  uint32_t checksum = 1;
  adler32_update(checksum, std::span<const uint8_t>(state, VEHICLE_STATE_SIZE));
  vehicle_move_ack_queue.push_back({s, checksum, now + VEHICLE_MOVE_ACK_DELAY_MS});
}

}  // namespace

// ---- the driving flag ----

void start_session_driving(int32_t s) {
  check_session(s, "start_session_driving: session");
  checked_lock g(position_table_lock);
  session_at(s).driving = 1;
}

bool session_drives_vehicle(int32_t s) {
  check_session(s, "session_drives_vehicle: session");
  return session_at(s).driving != 0;
}

void stop_session_vehicle(int32_t s) {
  check_session(s, "stop_session_vehicle: session");
  checked_lock g(position_table_lock);
  session_at(s).driving = 0;
  end_vehicle_record(s);
}

int32_t find_session_driving_vehicle(uint32_t object_id, uint8_t user_signature[16]) {
  std::memset(user_signature, 0, 16);
  checked_lock g(position_table_lock);
  for (int32_t s = 0; s < SESSION_COUNT; s++) {
    const session_record& r = session_records[s];
    if (r.driving && r.seat == object_id && r.sitting && session_is_logged_in(s)) {
      std::memcpy(user_signature, r.user_signature, 16);
      return s;
    }
  }
  return -1;
}

// ---- leaving ----

void drop_session_vehicle_traffic(int32_t s) {
  check_session(s, "drop_session_vehicle_traffic: session");
  session_record& r = session_at(s);
  // The world thread alone changes the seat and clears the flag, so the row
  // change can come before the lock: no database call runs under it.
  if (r.driving && r.seat != 0) set_object_vehicle_state(false, r.seat);
  checked_lock g(position_table_lock);
  remove_delayed_moves_for_key(uint32_t(s));
  auto& v = unacknowledged_vehicle_moves;
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const unacknowledged_vehicle_move& m) {
                           return m.recipient == uint32_t(s);
                         }),
          v.end());
  r.driving = 0;
  end_vehicle_record(s);
}

// ---- the vehicle move rule ----

void apply_vehicle_move(int32_t s, uint32_t vehicle_object, const uint8_t state[VEHICLE_STATE_SIZE]) {
  check_session(s, "apply_vehicle_move: session");
  checked_lock g(position_table_lock);
  const session_record& r = session_at(s);
  if (!r.driving || r.seat != vehicle_object) return;
  uint16_t driver = avatar_login_number(s);
  bool changed = store_vehicle_state(driver, vehicle_object, state);
  copy_vehicle_state_to_proximity(s, vehicle_object, state);
  int32_t watchers[PROXIMITY_SESSIONS];
  uint32_t distances[PROXIMITY_SESSIONS];
  int n = collect_vehicle_watchers(s, PROXIMITY_SESSIONS, watchers, distances);
  for (int i = 0; i < n; i++) {
    send_vehicle_state_to_watcher(driver, watchers[i], distances[i]);
    copy_vehicle_state_to_proximity(watchers[i], vehicle_object, state);
  }
  queue_vehicle_pending_change(driver, vehicle_object, state, changed);
}

void send_vehicle_state_to_watcher(uint16_t driver, int32_t watcher, uint32_t distance) {
  schedule_vehicle_state(driver, watcher, distance, false);
}

void send_vehicle_gone_to_watcher(uint16_t driver, int32_t watcher, uint32_t distance) {
  schedule_vehicle_state(driver, watcher, distance, true);
}

void send_vehicle_moved(uint16_t driver, int32_t recipient, uint32_t vehicle_object,
                        const uint8_t state[VEHICLE_STATE_SIZE]) {
  // The count is bounded when the state arrives; a zero state has none.
  uint32_t k = std::min<uint32_t>(state[VEHICLE_STATE_ITEMS], VEHICLE_STATE_MAX_ITEMS);
  uint8_t job[12 + VEHICLE_STATE_SIZE];
  size_t size = 26 + 8 * size_t(k);
  store_u32(job, EVENT_TYPE_VEHICLE_MOVED);
  store_u16(job + 4, driver);
  store_u16(job + 6, session_at(driver % PROXIMITY_SESSIONS).vehicle_area_key);
  store_u32(job + 8, vehicle_object);
  std::memcpy(job + 12, state, 14 + 8 * size_t(k));
  server_put_job(0, uint32_t(recipient), std::span<const uint8_t>(job, size));
}

// ---- channel-0 requests ----

int treat_request_my_vehicle_move(job_bytes job, int32_t s, uint8_t channel) {
  uint8_t buffer[8 + VEHICLE_STATE_SIZE] = {};
  std::memcpy(buffer, job.data(), std::min(job.size(), sizeof buffer));
  if (!session_is_logged_in(s)) return -1;
  const uint8_t* state = buffer + 8;
  if (state[VEHICLE_STATE_ITEMS] > VEHICLE_STATE_MAX_ITEMS) {
    trace_printf("channel=%u  session=%d : warning: vehicle state of %u items refused\n",
                 unsigned(channel), s, unsigned(state[VEHICLE_STATE_ITEMS]));
    return 0;
  }
  apply_vehicle_move(s, load_u32(buffer + 4), state);
  put_vehicle_move_ack(s, state, clock_read_tick());
  return 0;
}

int treat_request_vehicle_moved_ack(job_bytes job, int32_t s, uint8_t) {
  if (!session_is_logged_in(s)) return 0;
  uint16_t driver = load_u16(job.data() + 4);
  uint32_t checksum = load_u32(job.data() + 6);
  checked_lock g(position_table_lock);
  auto& v = unacknowledged_vehicle_moves;
  auto it = std::find_if(v.begin(), v.end(), [&](const unacknowledged_vehicle_move& m) {
    return m.driver_avatar_id == driver && m.recipient == uint32_t(s) && m.checksum == checksum;
  });
  if (it != v.end()) v.erase(it);
  return 0;
}

int treat_request_push_vehicle(job_bytes job, int32_t s, uint8_t) {
  if (!session_is_logged_in(s)) return -1;
  uint8_t signature[16];
  int32_t driver = find_session_driving_vehicle(load_u32(job.data() + 4), signature);
  if (driver < 0) return 0;
  uint8_t push[28];
  store_u32(push, EVENT_TYPE_PUSH_VEHICLE);
  std::memcpy(push + 4, job.data() + 8, 24);
  server_put_job(0, uint32_t(driver), push);
  return 0;
}

// ---- channel-0 steps ----

void send_due_vehicle_move_acks(uint32_t now) {
  auto& q = vehicle_move_ack_queue;
  while (!q.empty() && uint32_t(now - q.front().due) <= 1000000000u) {
    uint8_t job[8];
    store_u32(job, EVENT_TYPE_MY_VEHICLE_MOVE_ACK);
    store_u32(job + 4, q.front().checksum);
    server_put_job(0, uint32_t(q.front().session), job);
    q.pop_front();
  }
}

void resend_unacknowledged_vehicle_moves(uint32_t now) {
  auto& v = unacknowledged_vehicle_moves;
  while (!v.empty() && int32_t(now - v.front().resend_tick) >= 0) {
    unacknowledged_vehicle_move m = v.front();
    v.erase(v.begin());
    // A newer state already on its way to the recipient carries on; the
    // old one must not take its place.
    if (delayed_move_pending(m.recipient, m.driver_avatar_id)) continue;
    schedule_delayed_move(m.state, m.vehicle_object, 0, m.recipient, m.driver_avatar_id);
  }
}

void drop_pending_vehicle_move_ack(int32_t s) {
  auto& q = vehicle_move_ack_queue;
  auto it = std::find_if(q.begin(), q.end(), [&](const vehicle_move_ack& a) { return a.session == s; });
  if (it != q.end()) q.erase(it);
}

size_t pending_vehicle_move_ack_count() { return vehicle_move_ack_queue.size(); }

void install_vehicle_moves() {
  on_far_set_join = far_set_join;
  on_far_set_leave = far_set_leave;
  send_delayed_movement = send_delayed_vehicle_move;
}

void reset_vehicle_moves() {
  vehicle_move_ack_queue.clear();
  checked_lock g(position_table_lock);
  reset_vehicle_tables();
}
