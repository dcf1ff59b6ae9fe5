// Slots, the connection index, ids, closing and the end of sessions.
#include "net/connections.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "net/handoff.h"
#include "net/serial.h"
#include "platform/clock.h"

void channel_semaphore::release() {
  // Sequentially consistent with the sleeper's count and its look at the
  // word: either it sees the signal or its count is seen here.
  if (signalled.exchange(1) == 0 && sleepers.load() != 0) futex_wake_one(signalled);
}

bool channel_semaphore::wait(int32_t time_out_ms, bool may_look) {
  auto take = [&] { return signalled.load(std::memory_order_relaxed) && signalled.exchange(0); };
  if (take()) return true;
  if (time_out_ms == 0) return false;
  const uint64_t start = may_look ? handoff_clock_ns() : 0;
  // The waits of threads that may look set how long their looks last.
  auto note_wait = [&] {
    usual_wait_ns.store(next_usual_wait_ns(usual_wait_ns.load(std::memory_order_relaxed),
                                           handoff_clock_ns() - start),
                        std::memory_order_relaxed);
  };
  if (may_look && processors_to_spare() && look.worth_a_look()) {
    const uint64_t spin_ns = reader_look_ns(usual_wait_ns.load(std::memory_order_relaxed));
    const bool found = spin_briefly(take, spin_ns);
    look.found(found);
    if (found) {
      note_wait();
      return true;
    }
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_out_ms);
  sleepers.fetch_add(1);
  bool taken = false;
  for (;;) {
    if (signalled.exchange(0) != 0) {
      taken = true;
      break;
    }
    int32_t rest = -1;
    if (time_out_ms > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      rest = int32_t(std::min<int64_t>(left.count(), INT32_MAX));
    }
    futex_sleep(signalled, 0, rest);
  }
  sleepers.fetch_sub(1);
  if (taken && may_look) note_wait();
  return taken;
}

connection_key make_connection_key(const net_address& peer, uint32_t id) {
  connection_key k{};
  std::memcpy(k.data(), peer.ip, 16);
  k[16] = uint8_t(peer.port >> 8);
  k[17] = uint8_t(peer.port);
  for (int i = 0; i < 4; ++i) k[18 + i] = uint8_t(id >> (24 - 8 * i));
  return k;
}

net_transport::net_transport()
    : connections(std::make_unique<connection_record[]>(CONNECTION_SLOTS)),
      registered(std::make_unique<std::atomic<uint8_t>[]>(CONNECTION_SLOTS)),
      cache_regions(std::make_unique<std::atomic<uint8_t*>[]>(CONNECTION_SLOTS)) {
  for (uint32_t i = 0; i < CONNECTION_SLOTS; ++i) {
    registered[i] = 0;
    cache_regions[i] = nullptr;
  }
}

void stop_net_thread(net_transport& t) {
  if (!t.thread.joinable()) return;
  t.stopping = true;
  uint64_t one = 1;
  ssize_t r = write(t.endpoint.wake_fd, &one, sizeof one);
  (void)r;
  t.thread.join();
}

net_transport::~net_transport() {
  stop_net_thread(*this);
  for (uint32_t s = 0; s < CONNECTION_SLOTS; ++s)
    for (channel_state& cs : connections[s].channels)
      if (cs.spill_fd >= 0) close(cs.spill_fd);
  unmap_cache_regions(*this);
  if (cache_fd >= 0) close(cache_fd);
}

void clear_connection_record(connection_record& c) {
  c.free_request = 0;
  c.private_peer = 0;
  c.incoming = 0;
  c.carried_data = 0;
  c.logged_in = 0;
  c.opened_tick = 0;
  c.immediate_end = 0;
  c.peer = net_address{};
  c.info = packet_info{};
  c.connection_id = 0;
  for (channel_state& cs : c.channels) {
    cs.una = 0;
    cs.next_send = 0;
    cs.ready_end = 0;
    cs.write_offset = 0;
    cs.retransmit_deadline = 0;
    cs.retransmit_backoff = 0;
    cs.timed_offset = 0;
    cs.timing_stamp = 0;
    cs.duplicate_acks = 0;
    cs.resent_up_to = 0;
    cs.resent_stamp = 0;
    cs.duplicates_since_resend = 0;
    cs.resending = 0;
    cs.resend_due = 0;
    cs.probe_deadline = 0;
    cs.probes = 0;
    for (sent_frame& f : cs.recent_frames) f = {};
    cs.recent_frame_next = 0;
    cs.ack_sent = 0;
    cs.read_offset = 0;
    cs.received_offset = 0;
    cs.next_record_end = 0;
    cs.reader_takes_pieces = 0;
    std::vector<received_range>().swap(cs.ranges);
    cs.ack_pending = 0;
    cs.ack_deadline = 0;
    cs.session_state = 0;
    cs.linger_deadline = 0;
    cs.ready_to_send_wanted = 0;
    cs.reader_woken_cycle = 0;
    cs.ack_waiting_cycle = 0;
    cs.incoming_prepared = 0;
    cs.outgoing_prepared = 0;
    if (cs.spill_fd >= 0) close(cs.spill_fd);
    cs.spill_fd = -1;
    cs.spilling = 0;
    cs.spill_number = 0;
    cs.spill_base = 0;
  }
  c.bytes_in_flight = 0;
  c.frame_overhead = c.max_payload = c.min_window = c.window = 0;
  c.slow_start_threshold = 0;
  c.avoidance_accumulator = 0;
  c.srtt = c.deviation = 0;
  c.srtt_doubled = 0;
  c.fine_sampled = 0;
  c.fine_rtt_us = c.fine_deviation_us = 0;
  c.rtt_floor_us = c.rtt_window_min_us = c.rtt_window_samples = c.last_rtt_us = 0;
  c.decay_deadline = c.keep_alive_deadline = c.idle_deadline = 0;
  c.peer_acknowledged = 0;
  c.channel7_plain = 0;
  c.close_when_drained = 0;
  c.close_delay = 0;
  c.drain_limit = 0;
  c.close_timer_armed = 0;
  c.close_time = 0;
  c.job_keys.clear();
}

void session_job_keys::store(const uint8_t cipher_key[16], const uint8_t tag_key[16]) {
  checked_lock g(lock_);
  std::memcpy(cipher_key_, cipher_key, 16);
  std::memcpy(tag_key_, tag_key, 16);
}

void session_job_keys::load(uint8_t cipher_key[16], uint8_t tag_key[16]) const {
  checked_lock g(lock_);
  std::memcpy(cipher_key, cipher_key_, 16);
  std::memcpy(tag_key, tag_key_, 16);
}

void session_job_keys::clear() {
  checked_lock g(lock_);
  std::memset(cipher_key_, 0, 16);
  std::memset(tag_key_, 0, 16);
}

namespace {
// Per family: IP and UDP headers with ours, the payload that keeps a frame
// within the smallest datagram every path carries (576 bytes for IPv4, the
// 1280-byte minimum link of IPv6), and the smallest window.
constexpr uint32_t IPV4_FRAME_OVERHEAD = 44, IPV4_MAX_PAYLOAD = 532, IPV4_MIN_WINDOW = 53200;
constexpr uint32_t IPV6_FRAME_OVERHEAD = 64, IPV6_MAX_PAYLOAD = 1216, IPV6_MIN_WINDOW = 49856;
}  // namespace

void init_connection_parameters(connection_record& c, uint32_t now) {
  c.private_peer = is_loopback_address(c.peer.ip) || is_private_address(c.peer.ip);
  if (is_ipv4_address(c.peer.ip)) {
    c.frame_overhead = IPV4_FRAME_OVERHEAD;
    c.max_payload = IPV4_MAX_PAYLOAD;
    c.min_window = IPV4_MIN_WINDOW;
  } else {
    c.frame_overhead = IPV6_FRAME_OVERHEAD;
    c.max_payload = IPV6_MAX_PAYLOAD;
    c.min_window = IPV6_MIN_WINDOW;
  }
  c.opened_tick = now;
  c.window = c.min_window;
  c.slow_start_threshold = 0xffffffffu;
  c.srtt = NET_INITIAL_SRTT_MS;
  c.deviation = 0;
  c.srtt_doubled = 0;
  c.fine_sampled = 0;
  c.fine_rtt_us = 0;
  c.fine_deviation_us = 0;
  c.rtt_floor_us = c.rtt_window_min_us = c.rtt_window_samples = c.last_rtt_us = 0;
  c.decay_deadline = now + NET_WINDOW_DECAY_MS;
  c.keep_alive_deadline = now + NET_KEEP_ALIVE_MS;
  c.idle_deadline = now + NET_FIRST_ANSWER_LIMIT_MS;
}

uint32_t retransmit_time_out(const connection_record& c, const channel_state& cs) {
  const uint64_t base = uint64_t(NET_RETRANSMIT_BASE_MS) + c.srtt + 4ull * c.deviation;
  const uint32_t shift =
      cs.retransmit_backoff > NET_BACKOFF_GRACE ? cs.retransmit_backoff - NET_BACKOFF_GRACE : 0;
  return uint32_t(std::min<uint64_t>(base << shift, NET_RETRANSMIT_CEILING_MS));
}

uint32_t loss_window(const connection_record& c, uint32_t flight) {
  return std::max({2 * c.max_payload, c.min_window, flight / 2});
}

uint32_t probe_time_out(const connection_record& c, const channel_state& cs) {
  const uint64_t estimate = c.fine_sampled ? (2ull * c.rtt_floor_us + 999) / 1000 + 1
                                          : uint64_t(c.srtt) + 4ull * c.deviation;
  const uint64_t base = std::max<uint64_t>(estimate, NET_PROBE_FLOOR_MS);
  return uint32_t(std::min<uint64_t>(base << std::min(cs.probes, NET_MAX_PROBES),
                                     NET_RETRANSMIT_CEILING_MS));
}

uint32_t make_connection_id() {
  uint8_t b[4];
  random_bytes(b, 4);
  uint32_t id = load_u32(b);
  return id | 0x80000000u;
}

int index_connection(net_transport& t, uint32_t slot) {
  const connection_record& c = t.connections[slot];
  auto [it, inserted] = t.index.emplace(make_connection_key(c.peer, c.connection_id), slot);
  (void)it;
  return inserted ? 0 : -2;
}

int unindex_connection(net_transport& t, uint32_t slot) {
  const connection_record& c = t.connections[slot];
  auto it = t.index.find(make_connection_key(c.peer, c.connection_id));
  if (it == t.index.end() || it->second != slot) return -1;
  t.index.erase(it);
  return 0;
}

int open_connection(net_transport& t, const net_address& peer) {
  checked_lock g(t.table_lock);
  uint32_t slot = 0;
  while (slot < CONNECTION_SLOTS && t.connections[slot].in_use) ++slot;
  if (slot == CONNECTION_SLOTS) return -1;
  connection_record& c = t.connections[slot];
  clear_connection_record(c);
  c.peer = peer;
  c.connection_id = make_connection_id();
  init_connection_parameters(c, clock_read_tick());
  while (index_connection(t, slot) == -2) c.connection_id = make_connection_id();
  t.registered[slot] = 1;
  c.in_use = 1;
  if (slot == t.high_water) t.high_water = slot + 1;
  return int(slot);
}

void close_connection(net_transport& t, uint32_t slot) {
  t.registered[slot] = 0;
  for (channel_queue& q : t.channels) q.semaphore.release();
}

void disconnect_session(net_transport& t, uint32_t session, bool immediate) {
  if (session >= CONNECTION_SLOTS) return;
  if (immediate) t.connections[session].immediate_end = 1;
  close_connection(t, session);
}

bool check_drained_close(net_transport&, connection_record& c, uint32_t now) {
  if (!c.close_when_drained) return false;
  for (const channel_state& cs : c.channels)
    if (cs.write_offset.load() != cs.una.load()) return false;
  c.close_time = now + c.close_delay;
  c.close_timer_armed = 1;
  return true;
}

void schedule_session_close(net_transport& t, uint32_t session, uint32_t delay_ms) {
  if (session >= CONNECTION_SLOTS || !t.registered[session]) return;
  connection_record& c = t.connections[session];
  const uint32_t now = clock_read_tick();
  c.close_delay = delay_ms;
  c.drain_limit = now + NET_DRAIN_LIMIT_MS + delay_ms;
  c.close_when_drained = 1;
  check_drained_close(t, c, now);
  wake_net_thread(t.endpoint);  // the sender's wait must see the limit
}

void mark_session_logged_in(net_transport& t, uint32_t session) {
  if (session < CONNECTION_SLOTS) t.connections[session].logged_in = 1;
}

bool make_way_for_new_connection(net_transport& t, uint32_t now) {
  uint32_t victim = CONNECTION_SLOTS;
  bool victim_silent = false;
  uint32_t victim_age = 0;
  uint32_t making_way = 0;
  const uint32_t top = t.high_water;
  for (uint32_t s = 0; s < top; ++s) {
    const connection_record& c = t.connections[s];
    if (!c.in_use || !c.incoming || c.logged_in) continue;
    if (!t.registered[s]) {
      making_way += c.immediate_end;
      continue;
    }
    const bool silent = !c.carried_data;
    const uint32_t age = now - c.opened_tick;
    if (victim == CONNECTION_SLOTS || (silent && !victim_silent) ||
        (silent == victim_silent && age > victim_age)) {
      victim = s;
      victim_silent = silent;
      victim_age = age;
    }
  }
  if (victim == CONNECTION_SLOTS || making_way >= NET_MAKING_WAY_MAX) return false;
  t.connections[victim].immediate_end = 1;
  close_connection(t, victim);
  return true;
}

void free_ended_connections(net_transport& t) {
  checked_lock g(t.table_lock);
  const uint32_t top = t.high_water;
  for (uint32_t s = 0; s < top; ++s) {
    connection_record& c = t.connections[s];
    if (!c.free_request) continue;
    if (unindex_connection(t, s) != 0)
      fatal_check_failed("free_ended_connections: slot not indexed");
    clear_connection_record(c);  // closes the spill files too
    c.in_use = 0;
  }
  uint32_t hw = t.high_water;
  while (hw > 0 && !t.connections[hw - 1].in_use) --hw;
  t.high_water = hw;
}

namespace {

// Sets ch to state and counts the slot's channels in it (session-state lock).
bool all_channels_reach(net_transport& t, connection_record& c, int ch, uint32_t state) {
  checked_lock g(t.session_state_lock);
  c.channels[ch].session_state = state;
  for (const channel_state& cs : c.channels)
    if (cs.session_state != state) return false;
  return true;
}

void shorten_wait(int32_t& wait_ms, uint32_t rest) {
  if (rest > 0x7fffffffu) rest = 0x7fffffffu;
  if (wait_ms < 0 || uint32_t(wait_ms) > rest) wait_ms = int32_t(rest);
}

}  // namespace

int run_session_end_step(net_transport& t, uint32_t slot, int ch, uint32_t now, int32_t& wait_ms) {
  connection_record& c = t.connections[slot];
  channel_state& cs = c.channels[ch];
  switch (cs.session_state.load()) {
    case 0:
      cs.session_state = 1;
      return 2;
    case 1:
      if (all_channels_reach(t, c, ch, 2)) {
        cs.linger_deadline = now + (c.immediate_end ? 0 : NET_LINGER_MS);
        cs.session_state = 3;
        shorten_wait(wait_ms, cs.linger_deadline - now);
      }
      return 0;
    case 3:
      if (deadline_reached(cs.linger_deadline, now)) {
        for (channel_state& other : c.channels) other.session_state = 4;
        cs.session_state = 5;
        close_connection(t, slot);
        return 3;
      }
      shorten_wait(wait_ms, cs.linger_deadline - now);
      return 0;
    case 4:
      cs.session_state = 5;
      return 3;
    case 5:
      if (all_channels_reach(t, c, ch, 6)) {
        c.free_request = 1;
        wake_net_thread(t.endpoint);
      }
      return 0;
    default:  // 2: another channel lingers; 6: done
      return 0;
  }
}
