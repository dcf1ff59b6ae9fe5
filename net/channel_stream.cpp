// Incoming frames into the channel streams: in-order data, gap records,
// out-of-order ranges, spilling, and what an acknowledgement tells.
#include "net/channel_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/fatal.h"
#include "core/trace.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t idle_limit_ms = NET_IDLE_LIMIT_MS;
// 100-ns stamps to milliseconds by a shift: units of 0.82 ms, close enough
// for an estimate that only sets time-outs.
constexpr int stamp_to_ms_shift = 13;

// Incoming bytes at offset into the ring or the spill file; stops the
// process when the file fails, as nothing sane can follow.
void write_incoming(net_transport& t, uint32_t slot, int ch, uint32_t offset,
                    std::span<const uint8_t> bytes) {
  channel_state& cs = t.connections[slot].channels[ch];
  int r;
  if (cs.spilling) {
    uint32_t at = offset - cs.spill_base;
    r = ring_write(cs.spill_fd, bytes, at, 0, SPILL_RING_SIZE);
  } else {
    r = cache_write(t, slot, ch, true, bytes, offset);
  }
  if (r != 0) fatal_check_failed("store_incoming_frame: cache write");
}

// Delays the acknowledgement to now + delay unless one is due sooner.
void delay_ack(channel_state& cs, uint32_t now, uint32_t delay) {
  if (!(cs.ack_pending &&
        (deadline_reached(cs.ack_deadline, now) || cs.ack_deadline - now <= delay)))
    cs.ack_deadline = now + delay;
  cs.ack_pending = 1;
}

void ack_now(channel_state& cs, uint32_t now) {
  cs.ack_pending = 1;
  cs.ack_deadline = now;
}

// The room test of a payload ending at end; false when it is dropped. A
// full ring of a reliable channel spills where the transport spills.
bool make_room(net_transport& t, uint32_t slot, int ch, uint32_t end) {
  channel_state& cs = t.connections[slot].channels[ch];
  const uint32_t stored = end - cs.read_offset.load();
  if (cs.spilling) {
    if (stored < SPILL_RING_SIZE) return true;
    close_connection(t, slot);
    return false;
  }
  // A ring may fill up completely: channel 5's largest record (an
  // incompressible job of 1011 bytes) is exactly its 1024-byte ring.
  if (uint64_t(stored) <= CHANNEL_QUEUE_CAPACITY[ch]) return true;
  trace_printf("net: con %u : channel %u : incoming queue full\n", slot, unsigned(ch));
  if (CHANNEL_LOSSY[ch] || !t.spill_switch) return false;
  spill_incoming_channel(t, slot, ch);
  return make_room(t, slot, ch, end);
}

void sample_round_trip(connection_record& c, channel_state& cs, uint32_t ack) {
  if (cs.timing_stamp == 0 || !seq_at_or_after(ack, cs.timed_offset) ||
      !seq_at_or_after(cs.next_send.load(), ack))
    return;
  const int64_t elapsed = std::max<int64_t>(clock_read_stamp() - int64_t(cs.timing_stamp), 0);
  const uint64_t sample = uint64_t(elapsed) >> stamp_to_ms_shift;
  cs.timing_stamp = 0;
  if (sample > NET_SRTT_CEILING_MS) return;  // a frame held up somewhere, not the path
  const uint32_t us = uint32_t(elapsed / 10);
  c.last_rtt_us = us;
  if (!c.fine_sampled) {
    c.fine_sampled = 1;
    c.fine_rtt_us = us;
    c.fine_deviation_us = us / 2;
    c.rtt_floor_us = c.rtt_window_min_us = us;
    c.rtt_window_samples = 1;
  } else {
    c.rtt_floor_us = std::min(c.rtt_floor_us, us);
    c.rtt_window_min_us = std::min(c.rtt_window_min_us, us);
    if (++c.rtt_window_samples >= NET_RTT_FLOOR_SAMPLES) {
      c.rtt_floor_us = c.rtt_window_min_us;
      c.rtt_window_min_us = UINT32_MAX;
      c.rtt_window_samples = 0;
    }
    c.fine_rtt_us = uint32_t((7ull * c.fine_rtt_us + us) / 8);
    const uint32_t diff = us > c.fine_rtt_us ? us - c.fine_rtt_us : c.fine_rtt_us - us;
    c.fine_deviation_us = uint32_t((3ull * c.fine_deviation_us + diff) / 4);
  }
  const uint32_t s = uint32_t(sample);
  if (c.srtt_doubled) {
    // A time-out's doubling was no measurement: blended with the next real
    // sample it would count as deviation, and four deviations in every
    // later time-out made a lossy link wait seconds per lost frame. The
    // sample starts the estimate afresh, as a first one would.
    c.srtt_doubled = 0;
    c.srtt = std::max(s, NET_SRTT_FLOOR_MS);
    c.deviation = s / 2;
    return;
  }
  c.srtt = std::max((7 * c.srtt + s) / 8, NET_SRTT_FLOOR_MS);
  // The sample is compared at the estimate's floor too: on a link faster
  // than the floor every sample would otherwise count its distance to the
  // floor as deviation, and four of them went into every time-out.
  const uint32_t floored = std::max(s, NET_SRTT_FLOOR_MS);
  const uint32_t diff = floored > c.srtt ? floored - c.srtt : c.srtt - floored;
  c.deviation = (3 * c.deviation + diff) / 4;
}

void grow_window(connection_record& c, uint32_t acked) {
  if (c.bytes_in_flight < c.window) return;  // the window did not limit sending
  if (c.window < c.slow_start_threshold) {
    c.avoidance_accumulator = 0;
    c.window += acked;
  } else {
    c.avoidance_accumulator += acked;
    if (c.avoidance_accumulator >= 4 * c.window) {
      c.avoidance_accumulator -= 4 * c.window;
      c.window += c.max_payload;
    }
  }
}

void measure_throughput(net_transport& t, uint32_t acked, uint32_t now) {
  if (!t.measuring) {
    t.measuring = true;
    t.measure_start = now;
    t.measure_bytes = 0;
  }
  t.measure_bytes += acked;
  const uint32_t elapsed = now - t.measure_start;
  if (elapsed < NET_THROUGHPUT_PERIOD_MS) return;
  const uint64_t rate = t.measure_bytes / elapsed;
  if (((2 * rate) >> t.throughput_level) > 0 && t.throughput_level < NET_MAX_THROUGHPUT_LEVEL)
    ++t.throughput_level;
  t.measuring = false;
}

// Whether the latest round trip waited in a queue (see NET_QUEUE_FACTOR);
// before the first sample every loss counts as congestion.
bool queue_seen(const connection_record& c) {
  return !c.fine_sampled ||
         uint64_t(c.last_rtt_us) > uint64_t(NET_QUEUE_FACTOR) * c.rtt_floor_us + NET_QUEUE_SLACK_US;
}

// Mending a hole: duplicates that go on coming twice the round trip after
// the frame at una went again (frames that left after it reached the peer,
// and it did not) mean that it was lost as well; it goes again without
// waiting for the probe, whose clock counts whole milliseconds.
bool resend_lost(const connection_record& c, channel_state& cs) {
  if (cs.resent_stamp == 0 || !c.fine_sampled) return false;
  if (++cs.duplicates_since_resend < NET_DUPLICATE_ACKS_TO_RESEND) return false;
  const uint64_t round_trip = 10ull * std::max(c.last_rtt_us, c.rtt_floor_us);  // 100 ns
  const int64_t waited = clock_read_stamp() - int64_t(cs.resent_stamp);
  return waited > 0 && uint64_t(waited) > 2 * round_trip + NET_RESEND_SLACK_STAMPS;
}

// An ack-only frame that acknowledged nothing new while frames of a reliable
// channel are in flight: the peer saw a frame beyond a gap. Enough of them
// start the mending of the loss: the window halves once when the round
// trip shows a queue (congestion; a random loss leaves it), and the frame at
// una goes again without the wait of a time-out and without doubling the
// round-trip estimate (the path is no slower). The frames beyond the hole
// reached the peer, which keeps them, so they are not sent again; every
// acknowledgement that follows short of the end of the flight points at the
// next hole (see take_acknowledgement). Once per flight, so the duplicates
// that the flight goes on drawing start no other.
void take_duplicate_ack(net_transport& t, uint32_t slot, int ch) {
  connection_record& c = t.connections[slot];
  channel_state& cs = c.channels[ch];
  const uint32_t una = cs.una.load(), next = cs.next_send.load();
  if (cs.resending && !seq_after(cs.resent_up_to, una)) cs.resending = 0;
  if (CHANNEL_LOSSY[ch] || una == next) return;
  if (cs.resending) {
    if (!cs.resend_due && resend_lost(c, cs)) cs.resend_due = 1;
    return;
  }
  // A flight of two frames draws one duplicate at most, and so does the
  // tail of the data: no frame follows to draw a second.
  const uint32_t frames = (next - una + c.max_payload - 1) / c.max_payload;
  const uint32_t wanted = next == cs.ready_end.load()
                              ? 1u
                              : std::clamp(frames - 1, 1u, NET_DUPLICATE_ACKS_TO_RESEND);
  if (++cs.duplicate_acks < wanted) return;
  cs.duplicate_acks = 0;
  if (queue_seen(c)) {
    uint32_t flight = 0;
    for (const channel_state& any : c.channels) flight += any.next_send.load() - any.una.load();
    c.slow_start_threshold = loss_window(c, flight);
    c.window = c.slow_start_threshold;
  }
  trace_printf("net warning: con %u : channel %u : retransmitting frames una=%u\n", slot,
               unsigned(ch), una);
  cs.resent_up_to = next;
  cs.resending = 1;
  cs.resend_due = 1;
  cs.timing_stamp = 0;
}

void take_acknowledgement(net_transport& t, uint32_t slot, int ch, uint32_t ack, bool ack_only,
                          uint32_t now) {
  connection_record& c = t.connections[slot];
  channel_state& cs = c.channels[ch];
  const uint32_t una = cs.una;
  if (ack == una && ack_only) take_duplicate_ack(t, slot, ch);
  if (!seq_after(ack, una) || !seq_at_or_after(cs.ready_end.load(), ack)) return;
  cs.duplicate_acks = 0;
  c.peer_acknowledged = 1;
  sample_round_trip(c, cs, ack);
  grow_window(c, ack - una);
  c.idle_deadline = now + idle_limit_ms;
  if (!c.private_peer) measure_throughput(t, ack - una, now);
  if (seq_after(ack, cs.next_send.load())) cs.next_send = ack;
  // An acknowledgement inside a frame we sent: the peer's ring took only
  // the part that fitted, and the rest goes again at once.
  if (ack != cs.next_send.load())
    for (const sent_frame& f : cs.recent_frames)
      if (seq_after(ack, f.start) && seq_after(f.end, ack)) cs.resend_due = 1;
  cs.una = ack;
  cs.probes = 0;
  cs.probe_deadline = now + probe_time_out(c, cs);
  // The stream moves: what is still in flight gets a whole time-out from
  // now, so mending the holes of a large flight one by one does not end in
  // sending all of it again.
  if (ack != cs.next_send.load()) cs.retransmit_deadline = now + retransmit_time_out(c, cs);
  // While a loss is mended, an acknowledgement short of the flight's end
  // stops where the peer's stored bytes stop: at the next hole.
  if (cs.resending) {
    if (seq_after(cs.resent_up_to, ack) && ack != cs.next_send.load())
      cs.resend_due = 1;
    else
      cs.resending = 0;
  }
  check_drained_close(t, c, now);
  if (cs.ready_to_send_wanted && outgoing_room(cs, ch) >= CHANNEL_MAX_JOB_SIZE[ch] + 13)
    t.channels[ch].semaphore.release();
}

}  // namespace

uint32_t outgoing_room(const channel_state& cs, int ch) {
  return CHANNEL_QUEUE_CAPACITY[ch] - (cs.write_offset.load() - cs.una.load());
}

int append_outgoing_bytes(net_transport& t, uint32_t slot, int ch, std::span<const uint8_t> bytes) {
  connection_record& c = t.connections[slot];
  channel_state& cs = c.channels[ch];
  const uint32_t queued = cs.write_offset.load() - cs.una.load();
  if (uint64_t(queued) + bytes.size() > CHANNEL_QUEUE_CAPACITY[ch]) return -1;
  uint32_t offset = cs.write_offset.load();
  if (cache_write(t, slot, ch, false, bytes, offset) != 0)
    fatal_check_failed("append_outgoing_bytes: cache write");
  cs.write_offset.store(offset, std::memory_order_release);
  c.close_timer_armed = 0;
  t.channels[ch].put_lock.assert_held();  // the writer's: put_job holds it
  if (t.channels[ch].hold_count == 0) cs.ready_end.store(offset, std::memory_order_release);
  return 0;
}

int read_incoming_bytes(net_transport& t, uint32_t slot, int ch, uint32_t offset,
                        std::span<uint8_t> out) {
  channel_state& cs = t.connections[slot].channels[ch];
  const uint32_t received = cs.received_offset.load(std::memory_order_acquire);
  if (!seq_at_or_after(offset, cs.read_offset.load()) || uint32_t(received - offset) < out.size())
    return -1;
  int r;
  if (cs.spilling) {
    uint32_t at = offset - cs.spill_base;
    r = ring_read(cs.spill_fd, out, at, 0, SPILL_RING_SIZE);
  } else {
    r = cache_read(t, slot, ch, true, out, offset);
  }
  if (r != 0) fatal_check_failed("read_incoming_bytes: cache read");
  return 0;
}

int take_incoming_bytes(net_transport& t, uint32_t slot, int ch, std::span<uint8_t> out) {
  channel_state& cs = t.connections[slot].channels[ch];
  const uint32_t at = cs.read_offset.load();
  if (read_incoming_bytes(t, slot, ch, at, out) != 0) return -1;
  cs.read_offset.store(at + uint32_t(out.size()), std::memory_order_release);
  return 0;
}

void insert_received_range(std::vector<received_range>& ranges, uint32_t received, uint32_t start,
                           uint32_t length) {
  // Positions relative to the received offset keep the order across the wrap.
  uint64_t new_start = uint32_t(start - received);
  uint64_t new_end = new_start + length;
  std::vector<received_range> out;
  out.reserve(ranges.size() + 1);
  bool placed = false;
  for (const received_range& r : ranges) {
    const uint64_t s = uint32_t(r.start - received);
    const uint64_t e = s + r.length;
    if (e < new_start) {
      out.push_back(r);
    } else if (s > new_end) {
      if (!placed) out.push_back({received + uint32_t(new_start), uint32_t(new_end - new_start)});
      placed = true;
      out.push_back(r);
    } else {  // overlapping or touching: merge into the new one
      new_start = std::min(new_start, s);
      new_end = std::max(new_end, e);
    }
  }
  if (!placed) out.push_back({received + uint32_t(new_start), uint32_t(new_end - new_start)});
  ranges.swap(out);
}

void release_held_readers(net_transport& t) {
  t.hold_releases = false;
  for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
    if (t.held_releases & (1u << ch)) t.channels[ch].semaphore.release();
  t.held_releases = 0;
}

void store_incoming_frame(net_transport& t, uint32_t slot, const frame_header& h,
                          std::span<const uint8_t> payload) {
  const uint32_t now = clock_read_tick();
  connection_record& c = t.connections[slot];
  const int ch = h.channel;
  channel_state& cs = c.channels[ch];
  const uint32_t size = CHANNEL_QUEUE_CAPACITY[ch];
  uint32_t n = uint32_t(payload.size());
  const uint32_t S = h.send_offset;
  uint32_t R = cs.received_offset.load();
  // The peer is alive: time-outs since were losses, not silence, and the
  // next ones must not wait longer for them.
  for (channel_state& any : c.channels) any.retransmit_backoff = 0;

  if (cs.spilling && cs.read_offset.load() == R) close_spill_file(t, slot, ch);

  if (S != R && CHANNEL_LOSSY[ch]) {
    const uint32_t gap = S - R;
    if (gap > 12 && gap < 0x7fffffffu && S - cs.read_offset.load() < size) {
      trace_printf("net: con %u : channel %u : creating gap frame in cache (%u bytes)\n", slot,
                   unsigned(ch), gap);
      // Only the length field means anything; the reader skips the rest.
      const uint32_t length = 12 - gap;
      const uint8_t field[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                                uint8_t(length >> 24)};
      write_incoming(t, slot, ch, R, field);
      R = S;
      cs.received_offset.store(R);
    }
  }

  // A reliable ring without spilling takes the part of an in-order frame
  // that fits: the reader may hold the start of a record that the frame
  // completes, and on channel 5, whose ring holds one record, the whole
  // frame never fits beside it, so dropping it stalled the stream for good.
  // The acknowledgement tells the sender where to go on.
  bool cut = false;
  if (S == R && !CHANNEL_LOSSY[ch] && !cs.spilling && !t.spill_switch && n > 0) {
    const uint32_t stored = R - cs.read_offset.load();
    if (uint64_t(stored) + n > size && stored < size) {
      n = size - stored;
      payload = payload.first(n);
      cut = true;
    }
  }

  if (S == R) {
    if (make_room(t, slot, ch, R + n)) {
      // Empty frames keep a connection alive only once its peer has sent
      // data: a flood of empty opening frames then holds its slots for the
      // first-answer limit, not for the idle limit.
      if (n > 0) c.carried_data = 1;
      if (c.carried_data || !c.incoming) c.idle_deadline = now + idle_limit_ms;
      if (n > 0) {
        write_incoming(t, slot, ch, R, payload);
        R += n;
        if (CHANNEL_LOSSY[ch]) {
          if (S != 0) ack_now(cs, now);
        } else {
          // Ranges that the new bytes reach end here; the first one that
          // reaches beyond them carries the received offset on.
          while (!cs.ranges.empty() && seq_at_or_after(R, cs.ranges.front().start)) {
            const uint32_t end = cs.ranges.front().start + cs.ranges.front().length;
            if (seq_after(end, R)) R = end;
            cs.ranges.erase(cs.ranges.begin());
          }
          if (cs.ranges.empty()) std::vector<received_range>().swap(cs.ranges);
          // A sender whose ring cannot take another largest record before
          // this acknowledgement waits for it: delaying it only stalls the
          // stream (channel 5's ring holds one record). Not before we have
          // acknowledged anything of the channel: a peer whose first job
          // ends its session then hears nothing from us and gives up after
          // its first-answer limit rather than the idle limit.
          const bool sender_waits = cs.ack_sent != 0 &&
                                    uint64_t(R - cs.ack_sent) + CHANNEL_MAX_JOB_SIZE[ch] +
                                            JOB_RECORD_OVERHEAD + 1 >
                                        size;
          if (sender_waits || cut) {
            ack_now(cs, now);
          } else if (n == c.max_payload) {
            if (cs.next_send.load() == cs.ready_end.load())
              ack_now(cs, now);
            else
              delay_ack(cs, now, NET_FULL_FRAME_ACK_DELAY_MS);
          } else {
            delay_ack(cs, now, NET_ACK_DELAY_MS);
          }
        }
        cs.received_offset.store(R);
        if (seq_at_or_after(R, cs.next_record_end.load())) {
          if (t.hold_releases)
            t.held_releases |= uint8_t(1u << ch);
          else
            t.channels[ch].semaphore.release();
          // A reader that only takes a piece of a record has no answer to give.
          if (!cs.reader_takes_pieces.load()) {
            t.woke_reader = true;
            cs.reader_woken_cycle = t.cycle;
          }
        }
      }
    }
  } else {
    ack_now(cs, now);
    if (!CHANNEL_LOSSY[ch] && seq_after(S, R) && n > 0 && make_room(t, slot, ch, S + n)) {
      write_incoming(t, slot, ch, S, payload);
      insert_received_range(cs.ranges, R, S, n);
    }
  }

  take_acknowledgement(t, slot, ch, h.ack_offset, n == 0, now);
}

void spill_incoming_channel(net_transport& t, uint32_t slot, int ch) {
  checked_lock g(t.channels[ch].get_lock);
  channel_state& cs = t.connections[slot].channels[ch];
  uint32_t number;
  int fd = create_cache_file(t.folder, number);
  if (fd < 0) fatal_check_failed("spill_incoming_channel: no spill file name");
  const uint32_t Q = cs.read_offset.load();
  const uint32_t R = cs.received_offset.load();
  // The unread bytes and every out-of-order range move along.
  auto copy = [&](uint32_t from, uint32_t count) {
    std::vector<uint8_t> buffer(std::min<uint32_t>(count, 1u << 20));
    while (count > 0) {
      const uint32_t k = std::min<uint32_t>(count, uint32_t(buffer.size()));
      std::span<uint8_t> piece(buffer.data(), k);
      uint32_t read_at = from, write_at = from - Q;
      if (cache_read(t, slot, ch, true, piece, read_at) != 0 ||
          ring_write(fd, piece, write_at, 0, SPILL_RING_SIZE) != 0)
        fatal_check_failed("spill_incoming_channel: copy");
      from += k;
      count -= k;
    }
  };
  copy(Q, R - Q);
  for (const received_range& r : cs.ranges) copy(r.start, r.length);
  cs.spill_fd = fd;
  cs.spill_number = number;
  cs.spill_base = Q;
  cs.spilling = 1;
}

void close_spill_file(net_transport& t, uint32_t slot, int ch) {
  checked_lock g(t.channels[ch].get_lock);
  channel_state& cs = t.connections[slot].channels[ch];
  if (!cs.spilling) return;
  // Out-of-order bytes still waiting go back into the ring.
  const uint32_t Q = cs.read_offset.load();
  const uint32_t size = CHANNEL_QUEUE_CAPACITY[ch];
  std::vector<received_range> keep;
  for (const received_range& r : cs.ranges) {
    if (uint64_t(uint32_t(r.start - Q)) + r.length >= size)
      continue;  // beyond the ring: resent later
    std::vector<uint8_t> buffer(r.length);
    uint32_t read_at = r.start - cs.spill_base, write_at = r.start;
    if (ring_read(cs.spill_fd, buffer, read_at, 0, SPILL_RING_SIZE) != 0 ||
        cache_write(t, slot, ch, true, buffer, write_at) != 0)
      fatal_check_failed("close_spill_file: copy back");
    keep.push_back(r);
  }
  cs.ranges.swap(keep);
  if (close(cs.spill_fd) != 0) fatal_check_failed("close_spill_file: close");
  cs.spill_fd = -1;
  cs.spilling = 0;
}
