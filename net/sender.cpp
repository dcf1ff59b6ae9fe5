// Sender pass and pacing.
#include "net/sender.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/channel_stream.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t keep_alive_ms = NET_KEEP_ALIVE_MS;
constexpr uint32_t decay_ms = NET_WINDOW_DECAY_MS;
constexpr uint32_t day_ms = NET_DAY_MS;
// The token bucket holds 2^19 bytes: half a second at the default level.
constexpr uint32_t bucket_bytes_log2 = 19;

uint32_t flight_of(const connection_record& c) {
  uint32_t f = 0;
  for (const channel_state& cs : c.channels) f += cs.next_send.load() - cs.una.load();
  return f;
}

// A connection whose peer has acknowledged nothing yet gets two frames.
uint32_t usable_window(const connection_record& c) {
  return c.peer_acknowledged ? c.window : std::min(c.window, 2 * c.max_payload);
}

bool login_awaited(const net_transport& t, const connection_record& c) {
  return c.incoming && !c.logged_in && t.login_limit_ms.load(std::memory_order_relaxed) != 0;
}

uint32_t login_deadline(const net_transport& t, const connection_record& c) {
  return c.opened_tick + t.login_limit_ms.load(std::memory_order_relaxed);
}

bool login_overdue(const net_transport& t, const connection_record& c, uint32_t now) {
  return login_awaited(t, c) && deadline_reached(login_deadline(t, c), now);
}

void close_due_connections(net_transport& t, uint32_t hw, uint32_t now) {
  for (uint32_t s = 0; s < hw; ++s) {
    if (!t.registered[s]) continue;
    connection_record& c = t.connections[s];
    if (deadline_reached(c.idle_deadline, now) ||
        (c.close_timer_armed && deadline_reached(c.close_time, now)) ||
        (c.close_when_drained && deadline_reached(c.drain_limit, now))) {
      close_connection(t, s);
    } else if (login_overdue(t, c, now)) {
      trace_printf("net warning: con %u : no login within %u ms - disconnect\n", s,
                   unsigned(t.login_limit_ms.load()));
      c.immediate_end = 1;
      close_connection(t, s);
    }
  }
}

void decay_and_keep_alive(connection_record& c, uint32_t now) {
  if (deadline_reached(c.decay_deadline, now)) {
    c.window /= 2;
    if (c.window <= c.min_window) {
      c.window = c.min_window;
      c.decay_deadline = now + day_ms;
    } else {
      c.decay_deadline = now + decay_ms;
    }
    for (channel_state& cs : c.channels) cs.timing_stamp = 0;
  }
  if (deadline_reached(c.keep_alive_deadline, now)) {
    c.channels[0].ack_pending = 1;
    c.channels[0].ack_deadline = now;
    c.keep_alive_deadline = now + keep_alive_ms;
  }
}

void retransmit_timeouts(net_transport& t, uint32_t slot, uint32_t now) {
  connection_record& c = t.connections[slot];
  for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
    channel_state& cs = c.channels[ch];
    if (cs.una.load() == cs.next_send.load() || !deadline_reached(cs.retransmit_deadline, now))
      continue;
    c.slow_start_threshold = loss_window(c, flight_of(c));
    c.window = c.slow_start_threshold;
    if (CHANNEL_LOSSY[ch]) {
      cs.una = cs.next_send.load();
      check_drained_close(t, c, now);
    } else {
      trace_printf("net warning: con %u : channel %u : retransmitting frames una=%u\n", slot,
                   unsigned(ch), cs.una.load());
      cs.next_send = cs.una.load();
      t.retransmit_time_outs.fetch_add(1, std::memory_order_relaxed);
    }
    // Everything from una goes again: no hole is left to mend on its own.
    cs.resending = 0;
    cs.resend_due = 0;
    c.srtt = std::clamp(2 * c.srtt, NET_SRTT_FLOOR_MS, NET_SRTT_CEILING_MS);
    c.srtt_doubled = 1;
    if (cs.retransmit_backoff < NET_BACKOFF_GRACE + NET_MAX_RETRANSMIT_BACKOFF)
      ++cs.retransmit_backoff;
    cs.timing_stamp = 0;
    cs.retransmit_deadline = now + day_ms;
  }
}

// Bytes of whole records at the start of the frame.
uint32_t whole_records(const uint8_t* bytes, uint32_t n) {
  uint64_t k = 0;
  while (k + 13 <= n) {
    const uint64_t next = k + JOB_RECORD_OVERHEAD + load_u32(bytes + k);
    if (next > n) break;
    k = next;
  }
  return uint32_t(k);
}

// Stream bytes read ahead for a connection that sends frame after frame on
// one channel (it is the only one with data): one file read for many
// frames. Within a pass the bytes from una on do not change.
constexpr uint32_t read_ahead_bytes = 65536;

struct read_ahead {
  uint32_t slot = UINT32_MAX;
  int ch = -1;
  uint32_t start = 0;
  uint32_t length = 0;
  uint8_t* bytes = nullptr;
};

// Data frames of one channel of one connection, in stream order, coded and
// waiting to leave together in one segmented send: every frame but the
// last is full, so the kernel can cut them apart at the same size. They
// count as sent; a send that fails undoes the state of those that did not
// go.
struct frame_batch {
  uint32_t slot = UINT32_MAX;
  int ch = -1;
  int count = 0;
  uint32_t bytes = 0;
  bool closed = false;             // its last frame is short: nothing may follow
  uint32_t first_send = 0;         // the channel's next send before the batch
  uint8_t ack_pending_before = 0;  // the first frame carried this acknowledgement
  uint32_t ack_deadline_before = 0;
  uint32_t ends[UDP_SEGMENTS_MAX];     // next send after each frame
  uint32_t charged[UDP_SEGMENTS_MAX];  // budget of each frame
  uint8_t* data = nullptr;             // UDP_SEGMENTS_MAX frames of FRAME_BUFFER_SIZE at most
};

struct pass_state {
  read_ahead ahead;
  frame_batch batch;
  uint32_t last_slot = UINT32_MAX;  // of the last data frame of the pass
  int last_ch = -1;
  uint32_t now;
  uint32_t budget;
  uint64_t sent = 0;
  bool budget_exhausted = false;
  uint32_t budget_missing = 0;  // what the refused frame lacked
  bool send_failed = false;
};

// Whether the data pass sends a frame of this channel (it has data ready, the
// window and the budget allow it), whose header then acknowledges for it.
bool data_carries_ack(const connection_record& c, const channel_state& cs, uint32_t budget) {
  const uint32_t next = cs.next_send.load();
  const uint32_t ready = cs.ready_end.load(std::memory_order_acquire);
  return next != ready && c.bytes_in_flight < usable_window(c) &&
         c.frame_overhead + std::min(ready - next, c.max_payload) <= budget;
}

// before_data: the sweep ahead of the data pass, which leaves the acks that
// the pass's data frames carry; the sweep after it sends those still due.
void send_acknowledgements(net_transport& t, uint32_t hw, pass_state& p, bool before_data) {
  for (uint32_t s = 0; s < hw; ++s) {
    if (!t.registered[s]) continue;
    connection_record& c = t.connections[s];
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
      channel_state& cs = c.channels[ch];
      if (!cs.ack_pending || !deadline_reached(cs.ack_deadline, p.now)) continue;
      // The reader woken in this cycle often answers within the look that
      // follows, and the answer's frame carries the ack: an ack-only frame
      // now would cost a send here and wake the peer's network thread, which
      // then sleeps before the answer comes.
      if (t.looks_for_answers && cs.reader_woken_cycle == t.cycle &&
          (cs.ack_waiting_cycle == 0 || cs.ack_waiting_cycle == t.cycle)) {
        cs.ack_waiting_cycle = t.cycle;
        t.acks_deferred = true;
        continue;
      }
      // Data of the channel leaving in this pass carries the ack too.
      if (before_data && data_carries_ack(c, cs, p.budget)) continue;
      if (p.budget < c.frame_overhead) return;
      if (send_frame(t, s, ch, {}) != 0) {
        trace_printf("net warning: con %u : sending failed : output buffers full\n", s);
        p.send_failed = true;
        return;
      }
      cs.ack_pending = 0;
      cs.ack_waiting_cycle = 0;
      c.keep_alive_deadline = p.now + keep_alive_ms;
      p.budget -= c.frame_overhead;
      p.sent += c.frame_overhead;
    }
  }
}

void remember_frame(channel_state& cs, uint32_t start, uint32_t n) {
  cs.recent_frames[cs.recent_frame_next] = {start, start + n};
  cs.recent_frame_next = (cs.recent_frame_next + 1) % NET_RECENT_FRAMES;
}

// A reliable channel whose frame at una goes again now: a hole being mended,
// or a probe after una stood still.
bool resend_wanted(const channel_state& cs, int ch, uint32_t now) {
  if (CHANNEL_LOSSY[ch] || cs.una.load() == cs.next_send.load()) return false;
  return cs.resend_due ||
         (cs.probes < NET_MAX_PROBES && deadline_reached(cs.probe_deadline, now));
}

// Sends the frame at una again on every channel that wants it, ahead of new
// data: it holds the stream up. Its header carries the acknowledgement.
void send_resends(net_transport& t, uint32_t hw, pass_state& p) {
  for (uint32_t s = 0; s < hw; ++s) {
    if (!t.registered[s]) continue;
    connection_record& c = t.connections[s];
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
      channel_state& cs = c.channels[ch];
      if (!resend_wanted(cs, ch, p.now)) {
        if (cs.una.load() == cs.next_send.load()) cs.resend_due = 0;
        continue;
      }
      const uint32_t una = cs.una.load();
      const uint32_t n = std::min(cs.next_send.load() - una, c.max_payload);
      if (c.frame_overhead + n > p.budget) {
        p.budget_exhausted = true;
        p.budget_missing = c.frame_overhead + n - p.budget;
        return;
      }
      uint8_t payload[FRAME_BUFFER_SIZE];
      const uint8_t* bytes = cache_view(t, s, ch, false, una, n);
      if (bytes == nullptr) {
        uint32_t at = una;
        if (cache_read(t, s, ch, false, std::span<uint8_t>(payload, n), at) != 0)
          fatal_check_failed("send_resends: cache read");
        bytes = payload;
      }
      uint8_t frame[FRAME_BUFFER_SIZE];
      const int size = encode_channel_frame_at(t, s, ch, una, {bytes, n}, frame);
      int r = udp_set_destination(t.endpoint, c.peer, c.info);
      if (r == 0) r = udp_send(t.endpoint, std::span<const uint8_t>(frame, size_t(size)));
      if (r != 0) {
        trace_printf("net warning: con %u : sending failed : output buffers full\n", s);
        p.send_failed = true;
        return;
      }
      if (!cs.resend_due) ++cs.probes;
      // While a loss is mended: frames reach the peer in the order they
      // left, so once this one is there any frame sent before it that the
      // peer still lacks is lost too, and the acknowledgement that stops
      // short at it has it sent again at once (see take_acknowledgement)
      // rather than after two more duplicates.
      if (cs.resending && seq_after(cs.next_send.load(), cs.resent_up_to))
        cs.resent_up_to = cs.next_send.load();
      cs.resent_stamp = uint64_t(clock_read_stamp());
      cs.duplicates_since_resend = 0;
      remember_frame(cs, una, n);
      t.data_frames_sent.fetch_add(1, std::memory_order_relaxed);
      t.frames_sent_again.fetch_add(1, std::memory_order_relaxed);
      cs.resend_due = 0;
      cs.probe_deadline = p.now + probe_time_out(c, cs);
      // A sample over a frame sent twice would time either copy, and one
      // beyond the hole would time its mending too.
      if (cs.timing_stamp != 0 && seq_after(cs.timed_offset, una)) cs.timing_stamp = 0;
      cs.ack_pending = 0;
      cs.ack_waiting_cycle = 0;
      c.decay_deadline = p.now + decay_ms;
      c.keep_alive_deadline = p.now + keep_alive_ms;
      p.budget -= c.frame_overhead + n;
      p.sent += c.frame_overhead + n;
    }
  }
}

// The n outgoing bytes at next: from the read-ahead, or read now (into
// frame_bytes, or for a second frame in a row ahead up to ready).
const uint8_t* stream_bytes(net_transport& t, uint32_t s, int ch, uint32_t next, uint32_t n,
                            uint32_t ready, pass_state& p, uint8_t* frame_bytes) {
  // In the mapped region the bytes are used where they lie: the writers
  // never reach them before the peer has acknowledged them.
  if (const uint8_t* view = cache_view(t, s, ch, false, next, n)) return view;
  read_ahead& a = p.ahead;
  const uint32_t skip = next - a.start;
  if (a.slot == s && a.ch == ch && skip <= a.length && n <= a.length - skip) return a.bytes + skip;
  const bool again = p.last_slot == s && p.last_ch == ch && a.bytes != nullptr;
  const uint32_t count = again ? std::min(ready - next, read_ahead_bytes) : n;
  uint8_t* into = again ? a.bytes : frame_bytes;
  uint32_t at = next;
  if (cache_read(t, s, ch, false, std::span<uint8_t>(into, count), at) != 0)
    fatal_check_failed("send_frames: cache read");
  if (again) a = {s, ch, next, count, a.bytes};
  return into;
}

// Sends the batch, frame by frame when the kernel cannot segment. false
// when frames stayed behind: their state is undone (next send, flight,
// budget, the round-trip measurement, and the acknowledgement the first one
// carried) and they go again in a later pass.
bool flush_batch(net_transport& t, pass_state& p) {
  frame_batch& b = p.batch;
  if (b.count == 0) return true;
  connection_record& c = t.connections[b.slot];
  channel_state& cs = c.channels[b.ch];
  const uint32_t segment = FRAME_HEADER_SIZE + c.max_payload;
  int gone = 0;
  int r = udp_set_destination(t.endpoint, c.peer, c.info);
  if (r == 0 && b.count > 1) {
    r = udp_send_segments(t.endpoint, std::span<const uint8_t>(b.data, b.bytes), uint16_t(segment));
    if (r == 0) gone = b.count;
  }
  if (r == 0 ? gone == 0 : r == NET_NO_SEGMENTATION) {
    r = 0;
    while (gone < b.count && r == 0) {
      const uint32_t at = uint32_t(gone) * segment;
      const uint32_t size = gone + 1 < b.count ? segment : b.bytes - at;
      r = udp_send(t.endpoint, std::span<const uint8_t>(b.data + at, size));
      if (r == 0) ++gone;
    }
  }
  if (gone < b.count) {
    const uint32_t back = gone == 0 ? b.first_send : b.ends[gone - 1];
    for (int i = gone; i < b.count; ++i) {
      p.budget += b.charged[i];
      p.sent -= b.charged[i];
    }
    t.data_frames_sent.fetch_sub(uint64_t(b.count - gone), std::memory_order_relaxed);
    c.bytes_in_flight -= cs.next_send.load() - back;
    cs.next_send.store(back);
    if (cs.timing_stamp != 0 && seq_after(cs.timed_offset, back)) cs.timing_stamp = 0;
    if (gone == 0 && b.ack_pending_before) {
      cs.ack_pending = 1;
      cs.ack_deadline = b.ack_deadline_before;
    }
    trace_printf("net warning: con %u : sending failed : output buffers full\n", b.slot);
  }
  const bool all = gone == b.count;
  b.count = 0;
  b.bytes = 0;
  b.closed = false;
  b.slot = UINT32_MAX;
  b.ch = -1;
  return all;
}

// One frame of channel ch on slot s, when one is due: 1 sent, 0 nothing to
// send, -1 the pass must end (budget or send failure).
int send_data_frame(net_transport& t, uint32_t s, int ch, pass_state& p) {
  if (!t.registered[s]) return 0;
  connection_record& c = t.connections[s];
  channel_state& cs = c.channels[ch];
  const uint32_t next = cs.next_send.load();
  const uint32_t ready = cs.ready_end.load(std::memory_order_acquire);
  if (next == ready || c.bytes_in_flight >= usable_window(c)) return 0;
  uint32_t n = std::min(ready - next, c.max_payload);
  if (c.frame_overhead + n > p.budget) {
    p.budget_exhausted = true;
    p.budget_missing = c.frame_overhead + n - p.budget;
    return -1;
  }
  uint8_t frame_bytes[FRAME_BUFFER_SIZE];
  const uint8_t* payload = stream_bytes(t, s, ch, next, n, ready, p, frame_bytes);
  if (CHANNEL_LOSSY[ch]) {
    n = whole_records(payload, n);
    if (n == 0) return 0;  // never from our own writer
  }
  frame_batch& b = p.batch;
  if (t.endpoint.segmentation_refused) {
    if (send_frame(t, s, ch, std::span<const uint8_t>(payload, n)) != 0) {
      trace_printf("net warning: con %u : sending failed : output buffers full\n", s);
      p.send_failed = true;
      return -1;
    }
  } else {
    if (b.count > 0 && (b.slot != s || b.ch != ch || b.closed || b.count == UDP_SEGMENTS_MAX) &&
        !flush_batch(t, p)) {
      p.send_failed = true;
      return -1;
    }
    if (b.count == 0) {
      b.slot = s;
      b.ch = ch;
      b.first_send = next;
      b.ack_pending_before = cs.ack_pending;
      b.ack_deadline_before = cs.ack_deadline;
    }
    const uint32_t at = uint32_t(b.count) * (FRAME_HEADER_SIZE + c.max_payload);
    b.bytes = at + uint32_t(encode_channel_frame(t, s, ch, std::span<const uint8_t>(payload, n),
                                                 b.data + at));
    b.ends[b.count] = next + n;
    b.charged[b.count] = c.frame_overhead + n;
    b.closed = n < c.max_payload;
    ++b.count;
  }
  // A new flight: una stands still from here until the peer answers.
  if (next == cs.una.load()) cs.probe_deadline = p.now + probe_time_out(c, cs);
  remember_frame(cs, next, n);
  t.data_frames_sent.fetch_add(1, std::memory_order_relaxed);
  cs.next_send.store(next + n);
  t.sent_data = true;
  p.last_slot = s;
  p.last_ch = ch;
  cs.ack_pending = 0;
  cs.ack_waiting_cycle = 0;
  c.bytes_in_flight += n;
  if (cs.timing_stamp == 0) {
    cs.timing_stamp = uint64_t(clock_read_stamp());
    cs.timed_offset = next + n;
  }
  cs.retransmit_deadline = p.now + retransmit_time_out(c, cs);
  c.decay_deadline = p.now + decay_ms;
  c.keep_alive_deadline = p.now + keep_alive_ms;
  p.budget -= c.frame_overhead + n;
  p.sent += c.frame_overhead + n;
  return 1;
}

void send_data(net_transport& t, uint32_t hw, pass_state& p) {
  if (hw == 0) return;
  for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
    uint32_t pos = t.start_slot[ch] < hw ? t.start_slot[ch] : 0;
    bool stop = false;
    for (;;) {
      bool sent_any = false;
      for (uint32_t visit = 0; visit < hw; ++visit) {
        const int r = send_data_frame(t, pos, ch, p);
        if (r < 0) {
          stop = true;
          break;
        }
        sent_any = sent_any || r > 0;
        pos = pos + 1 < hw ? pos + 1 : 0;
      }
      if (stop || !sent_any) break;
    }
    t.start_slot[ch] = pos;
    if (stop) return;
  }
}

// Milliseconds until the bucket has gained missing bytes at 2^level bytes
// per ms: at least 1, at most the time of a full refill.
uint32_t budget_refill_ms(uint32_t missing, uint32_t level) {
  const uint32_t full = std::max((1u << bucket_bytes_log2) >> level, 1u);
  const uint64_t ms = (uint64_t(missing) + (1u << level) - 1) >> level;
  return uint32_t(std::clamp<uint64_t>(ms, 1, full));
}

void consider(uint32_t deadline, uint32_t now, uint32_t& wait, bool& due) {
  if (deadline_reached(deadline, now))
    due = true;
  else
    wait = std::min(wait, deadline - now);
}

}  // namespace

uint32_t send_frames(net_transport& t) {
  pass_state p{};
  thread_local std::unique_ptr<uint8_t[]> ahead_buffer(new uint8_t[read_ahead_bytes]);
  thread_local std::unique_ptr<uint8_t[]> batch_buffer(
      new uint8_t[UDP_SEGMENTS_MAX * FRAME_BUFFER_SIZE]);
  p.ahead.bytes = ahead_buffer.get();
  p.batch.data = batch_buffer.get();
  p.now = clock_read_tick();
  const uint32_t hw = t.high_water;
  close_due_connections(t, hw, p.now);
  for (uint32_t s = 0; s < hw; ++s)
    if (t.registered[s]) decay_and_keep_alive(t.connections[s], p.now);
  for (uint32_t s = 0; s < hw; ++s)
    if (t.registered[s]) retransmit_timeouts(t, s, p.now);
  for (uint32_t s = 0; s < hw; ++s)
    if (t.registered[s]) t.connections[s].bytes_in_flight = flight_of(t.connections[s]);

  const uint32_t level = t.throughput_level;
  const uint32_t virtual_now = p.now * 1024u;
  uint32_t elapsed = virtual_now - t.budget_clock;
  const uint32_t full = (1u << (bucket_bytes_log2 + 10)) >> level;
  if (elapsed > full) {
    elapsed = full;
    t.budget_clock = virtual_now - elapsed;
  }
  p.budget = uint32_t((uint64_t(elapsed) << level) >> 10);

  t.acks_deferred = false;
  send_resends(t, hw, p);
  if (!p.send_failed) send_acknowledgements(t, hw, p, true);
  if (!p.send_failed && !p.budget_exhausted) send_data(t, hw, p);
  if (!flush_batch(t, p)) p.send_failed = true;
  if (!p.send_failed) send_acknowledgements(t, hw, p, false);
  t.budget_clock += uint32_t((p.sent << 10) >> level);

  // A full socket buffer wakes the thread through the socket; meanwhile the
  // due acknowledgements must not make it spin.
  if (p.send_failed) return (1u << bucket_bytes_log2) >> level;
  uint32_t wait = 0xffffffffu;
  bool due = false;
  for (uint32_t s = 0; s < hw && !due; ++s) {
    if (!t.registered[s]) continue;
    const connection_record& c = t.connections[s];
    consider(c.decay_deadline, p.now, wait, due);
    consider(c.keep_alive_deadline, p.now, wait, due);
    consider(c.idle_deadline, p.now, wait, due);
    if (c.close_timer_armed) consider(c.close_time, p.now, wait, due);
    if (c.close_when_drained) consider(c.drain_limit, p.now, wait, due);
    if (login_awaited(t, c)) consider(login_deadline(t, c), p.now, wait, due);
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
      const channel_state& cs = c.channels[ch];
      if (cs.una.load() != cs.next_send.load()) consider(cs.retransmit_deadline, p.now, wait, due);
      if (!CHANNEL_LOSSY[ch] && cs.una.load() != cs.next_send.load()) {
        if (cs.resend_due && !p.budget_exhausted) due = true;
        if (!cs.resend_due && cs.probes < NET_MAX_PROBES)
          consider(cs.probe_deadline, p.now, wait, due);
      }
      if (cs.ack_pending) consider(cs.ack_deadline, p.now, wait, due);
    }
  }
  if (due) return 0;
  // Sleep until the refused frame fits rather than until the bucket is
  // full: a late wake-up then loses no budget to the bucket's ceiling.
  if (p.budget_exhausted) wait = std::min(wait, budget_refill_ms(p.budget_missing, level));
  return wait;
}
