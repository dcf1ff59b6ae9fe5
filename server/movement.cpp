// Avatar moves, the distribution of positions, acknowledgements, pushes,
// delayed movement events and the departure request.
#include "server/movement.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "core/checksums.h"
#include "core/fatal.h"
#include "core/trace.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/positions.h"
#include "server/sessions.h"
#include "server/script_timers.h"
#include "server/vehicle_moves.h"
#include "server/voice.h"

void (*send_delayed_movement)(const uint8_t[DELAYED_MOVE_DATA], uint32_t, uint32_t,
                              uint16_t) = nullptr;

namespace {

struct move_ack {
  int32_t session;
  uint32_t checksum;
  uint32_t due;
};
// Only the channel-0 thread touches it; a session has at most one entry.
std::deque<move_ack> move_ack_queue;

struct delayed_move {
  uint32_t due;
  uint16_t kind;
  uint32_t key;
  uint32_t value;
  uint8_t data[DELAYED_MOVE_DATA];
};
std::vector<delayed_move> delayed_moves;  // due-time order

bool due_has_come(uint32_t now, uint32_t due) { return uint32_t(now - due) < 1000000000u; }
// The walks go on past an entry not yet due only just after the clock wrapped.
bool walk_goes_on(uint32_t now, uint32_t due) { return due <= now || now <= 65536; }

bool is_observer(int32_t s) { return session_records[s].privileged_flags[PRIVILEGE_OBSERVER] != 0; }

void send_moved_job(std::vector<uint8_t>& job, int32_t destination, size_t& sent) {
  store_u32(job.data(), EVENT_TYPE_AVATAR_MOVED);
  server_put_job(0, uint32_t(destination), job);
  sent += job.size();
  job.resize(4);
}

bool on_vehicle(const uint8_t* block) { return load_u32(block + BLOCK_VEHICLE) != 0; }

}  // namespace

uint16_t avatar_login_number(int32_t s) {
  if (s < 0 || s >= SESSION_COUNT) fatal_check_failed("avatar_login_number: session");
  return uint16_t(session_login_counters[s] + uint16_t(s));
}

void distribute_avatar_positions(uint32_t now) {
  // Resend what waited too long for its acknowledgement.
  std::vector<uint64_t> resend;
  for (uint64_t e : unacknowledged_pair_table.order()) {
    uint32_t due = uint32_t(e >> 32);
    if (due_has_come(now, due)) resend.push_back(e);
    if (!walk_goes_on(now, due)) break;
  }
  for (uint64_t e : resend) {
    unacknowledged_pair_table.erase(uint32_t(e));
    pending_pair_table.put(uint32_t(e), uint32_t(e >> 32));
  }

  std::vector<uint8_t> job(4);
  job.reserve(4 + AVATAR_MOVED_ENTRY * AVATAR_MOVED_MAX_ENTRIES);
  int32_t destination = -1;
  size_t sent = 0;
  const auto& order = pending_pair_table.order();
  for (auto it = order.begin(); it != order.end();) {
    uint64_t e = *it;
    ++it;
    uint32_t due = uint32_t(e >> 32), key = uint32_t(e);
    bool goes_on = walk_goes_on(now, due);
    if (due_has_come(now, due)) {
      int32_t d = int32_t(key >> 16), source = int32_t(key & 0xFFFF);
      size_t entries = (job.size() - 4) / AVATAR_MOVED_ENTRY;
      if (entries > 0 && (destination != d || entries == AVATAR_MOVED_MAX_ENTRIES)) {
        send_moved_job(job, destination, sent);
        if (sent > DISTRIBUTE_BYTES_PER_STEP) return;
      }
      destination = d;
      const session_proximity_record& src = session_proximity[source];
      if (src.state == AVATAR_IN_WORLD && session_proximity[d].state == AVATAR_IN_WORLD &&
          !is_observer(source)) {
        size_t at = job.size();
        job.resize(at + AVATAR_MOVED_ENTRY);
        store_u16(job.data() + at, avatar_login_number(source));
        std::memcpy(job.data() + at + 2, src.position_block, 36);
        uint32_t checksum = 1;
        adler32_update(checksum, std::span<const uint8_t>(job.data() + at, AVATAR_MOVED_ENTRY));
        session_proximity[source].last_sent_checksum = checksum;
        unacknowledged_pair_table.put(key, now + RESEND_AFTER_MS);
      }
      pending_pair_table.erase(key);  // it stays valid: the next one was taken first
    }
    if (!goes_on) break;
  }
  if (job.size() > 4) send_moved_job(job, destination, sent);
}

void acknowledge_avatar_positions(const uint8_t* entries, size_t count, int32_t s) {
  for (size_t i = 0; i < count; i++) {
    const uint8_t* e = entries + 6 * i;
    int32_t q = load_u16(e) & 1023;
    if (session_proximity[q].last_sent_checksum == load_u32(e + 2))
      unacknowledged_pair_table.erase(pair_key(q, s));
  }
}

int treat_request_avatar_move_ack(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return 0;
  checked_lock g(position_table_lock);
  acknowledge_avatar_positions(job.data() + 4, (job.size() - 4) / 6, session);
  return 0;
}

int lock_and_move_avatar(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  uint32_t now = clock_read_tick();
  {
    checked_lock g(position_table_lock);
    update_avatar_position(session, job.data() + 4, job.data() + 40, now);
  }
  drop_pending_move_ack(session);
  uint32_t checksum = 1;
  adler32_update(checksum, job.subspan(4, 48));
  move_ack_queue.push_back({session, checksum, now + OWN_MOVE_ACK_DELAY_MS});
  return 0;
}

void send_due_move_acks(uint32_t now) {
  while (!move_ack_queue.empty() && uint32_t(now - move_ack_queue.front().due) <= 1000000000u) {
    const move_ack& a = move_ack_queue.front();
    uint8_t job[8];
    store_u32(job, EVENT_TYPE_MY_AVATAR_MOVE_ACK);
    store_u32(job + 4, a.checksum);
    server_put_job(0, uint32_t(a.session), job);
    move_ack_queue.pop_front();
  }
}

void drop_pending_move_ack(int32_t session) {
  auto it = std::find_if(move_ack_queue.begin(), move_ack_queue.end(),
                         [&](const move_ack& a) { return a.session == session; });
  if (it != move_ack_queue.end()) move_ack_queue.erase(it);
}

size_t pending_move_ack_count() { return move_ack_queue.size(); }

int treat_request_push_avatar(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  int32_t target = load_u16(job.data() + 4);
  if (session_is_logged_in(target) && !is_observer(session)) {
    uint8_t push[33];
    store_u32(push, EVENT_TYPE_PUSH_AVATAR);
    std::memcpy(push + 4, session_records[session].user_signature, 16);
    std::memcpy(push + 20, job.data() + 6, 12);
    push[32] = 1;
    server_put_job(0, uint32_t(target), push);
  }
  return 0;
}

int handle_disconnect_now(job_bytes job, int32_t session, uint8_t) {
  if (session < 0 || session >= SESSION_COUNT) return -1;
  bool in_world = false;
  {
    checked_lock g(position_table_lock);
    session_proximity_record& p = session_positions[session];
    if (p.state == AVATAR_IN_WORLD) {
      std::memcpy(p.position_block, job.data() + 5, 16);
      in_world = true;
    }
  }
  if (in_world) {
    session_record& r = session_records[session];
    r.left_normally = 1;
    r.leave_code = job[4];
  }
  return -1;
}

void schedule_delayed_move(const uint8_t data[DELAYED_MOVE_DATA], uint32_t value, uint32_t delay_ms,
                           uint32_t key, uint16_t kind) {
  uint32_t now = clock_read_tick();
  auto it = std::find_if(delayed_moves.begin(), delayed_moves.end(),
                         [&](const delayed_move& m) { return m.kind == kind && m.key == key; });
  if (it != delayed_moves.end()) {
    delayed_move m = *it;
    uint32_t earlier = now + delay_ms / 4 - 60;
    if (int32_t(earlier - m.due) < 0) m.due = earlier;
    m.value = value;
    std::memcpy(m.data, data, DELAYED_MOVE_DATA);
    delayed_moves.erase(it);
    it = std::find_if(delayed_moves.begin(), delayed_moves.end(),
                      [&](const delayed_move& o) { return int32_t(o.due - m.due) > 0; });
    delayed_moves.insert(it, m);
    return;
  }
  delayed_move m{now + delay_ms - 60, kind, key, value, {}};
  std::memcpy(m.data, data, DELAYED_MOVE_DATA);
  it = std::find_if(delayed_moves.begin(), delayed_moves.end(),
                    [&](const delayed_move& o) { return int32_t(o.due - m.due) > 0; });
  delayed_moves.insert(it, m);
}

void send_due_moves(uint32_t now) {
  while (!delayed_moves.empty() && int32_t(now - delayed_moves.front().due) >= 0) {
    delayed_move m = delayed_moves.front();
    delayed_moves.erase(delayed_moves.begin());
    if (send_delayed_movement) send_delayed_movement(m.data, m.value, m.key, m.kind);
  }
}

size_t delayed_move_count() { return delayed_moves.size(); }

bool delayed_move_pending(uint32_t key, uint16_t kind) {
  return std::any_of(delayed_moves.begin(), delayed_moves.end(),
                     [&](const delayed_move& m) { return m.kind == kind && m.key == key; });
}

void remove_delayed_moves_for_key(uint32_t key) {
  delayed_moves.erase(std::remove_if(delayed_moves.begin(), delayed_moves.end(),
                                     [&](const delayed_move& m) { return m.key == key; }),
                      delayed_moves.end());
}

namespace {
void copy_blocks(int32_t a, int32_t b, uint8_t pa[36], uint8_t pb[36]) {
  if (a < 0 || a >= SESSION_COUNT || b < 0 || b >= SESSION_COUNT)
    fatal_check_failed("compute_avatar_distance");
  std::memcpy(pa, session_positions[a].position_block, 36);
  std::memcpy(pb, session_positions[b].position_block, 36);
}

bool on_same_vehicle(const uint8_t pa[36], const uint8_t pb[36]) {
  uint32_t va = load_u32(pa + BLOCK_VEHICLE), vb = load_u32(pb + BLOCK_VEHICLE);
  return va != 0 && va == vb;
}

// The allowance of 114 for each avatar whose place is relative to a seat or
// vehicle (resolve: every one on a vehicle; else those flagged relative).
float vehicle_allowance(bool resolve, const uint8_t pa[36], const uint8_t pb[36]) {
  float extra = 0;
  for (const uint8_t* p : {pa, pb}) {
    if (resolve ? on_vehicle(p) : (on_vehicle(p) && (p[BLOCK_FLAGS] & 6) != 0)) extra += 114;
  }
  return extra;
}
}  // namespace

namespace {
// rows_readable: the position lock is not held, so a seated avatar's
// place may come from its seat's rows.
void measure_blocks(bool resolve, bool rows_readable, float& extra, float& distance, uint8_t pa[36],
                    uint8_t pb[36]) {
  extra = 0;
  if (on_same_vehicle(pa, pb)) {
    distance = relative_position_distance(pa + BLOCK_RELATIVE, pb + BLOCK_RELATIVE);
    return;
  }
  extra = vehicle_allowance(resolve, pa, pb);
  if (resolve && rows_readable) {
    // A seat that cannot be resolved keeps the reported place.
    for (uint8_t* p : {pa, pb}) {
      uint8_t resolved[36];
      std::memcpy(resolved, p, 36);
      if (compute_absolute_move(resolved) == 0) std::memcpy(p, resolved, 12);
    }
  }
  distance = compute_position_distance(pa, pb);
}
}  // namespace

void compute_avatar_distance_locked(bool resolve, float& extra, float& distance, int32_t a,
                                    int32_t b) {
  uint8_t pa[36], pb[36];
  copy_blocks(a, b, pa, pb);
  // Under the lock no row is read: the reported places stand, with the allowance.
  measure_blocks(resolve, false, extra, distance, pa, pb);
}

void compute_avatar_distance(bool resolve, float& extra, float& distance, int32_t a, int32_t b) {
  uint8_t pa[36], pb[36];
  {
    checked_lock g(position_table_lock);
    copy_blocks(a, b, pa, pb);
  }
  measure_blocks(resolve, true, extra, distance, pa, pb);
}

void channel0_16ms_steps(uint32_t now) {
  {
    checked_lock g(position_table_lock);
    refresh_next_session();
  }
  {
    checked_lock g(position_table_lock);
    distribute_avatar_positions(now);
  }
  send_due_move_acks(now);
  send_due_vehicle_move_acks(now);
  {
    checked_lock g(position_table_lock);
    resend_unacknowledged_vehicle_moves(now);
  }
  {
    checked_lock g(position_table_lock);
    send_due_moves(now);
  }
}

void channel0_40ms_step(uint32_t) { voice_mix_step(); }

void world_end_avatar_state(int32_t session) {
  drop_pending_move_ack(session);
  drop_pending_vehicle_move_ack(session);
}

void world_clear_position_and_voice(int32_t session) {
  {
    checked_lock g(position_table_lock);
    clear_position_record(session);
  }
  drop_session_voice(session);
}

void reset_movement_state() {
  {
    checked_lock g(position_table_lock);
    reset_proximity_table();
    move_ack_queue.clear();
    delayed_moves.clear();
  }
  reset_vehicle_moves();
}

void world_create_position_sets() {
  reset_movement_state();
  install_vehicle_moves();
}
