// Frame coding, the incoming tests with the acceptance of new connections,
// sending one frame, and the network thread.
#include "net/frames.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/checksums.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/channel_stream.h"
#include "net/connections.h"
#include "net/frames_internal.h"
#include "net/handoff.h"
#include "net/hole_punch.h"
#include "net/sender.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t max_connections_per_address = 25;

// Connections in the index from the 16 address bytes, whatever port and id.
uint32_t count_connections_from(const net_transport& t, const uint8_t ip[16])
    KEROVA_REQUIRES(t.table_lock) {
  connection_key low{};
  std::memcpy(low.data(), ip, 16);
  uint32_t n = 0;
  for (auto it = t.index.lower_bound(low); it != t.index.end(); ++it) {
    if (std::memcmp(it->first.data(), ip, 16) != 0) break;
    ++n;
  }
  return n;
}

}  // namespace

uint32_t frame_checksum(const uint8_t header[FRAME_HEADER_SIZE], std::span<const uint8_t> payload) {
  uint32_t adler = 1;
  adler32_update(adler, std::span<const uint8_t>(header, 13));
  adler32_update(adler, payload);
  return adler & 0xffffff;
}

int encode_frame(const frame_header& h, std::span<const uint8_t> payload, uint8_t* out) {
  uint8_t clear[FRAME_HEADER_SIZE];
  store_u32(clear, h.connection_id);
  store_u32(clear + 4, h.send_offset);
  store_u32(clear + 8, h.ack_offset);
  clear[12] = h.channel;
  const uint32_t sum = frame_checksum(clear, payload);
  clear[13] = uint8_t(sum);
  clear[14] = uint8_t(sum >> 8);
  clear[15] = uint8_t(sum >> 16);
  const frame_key_copy& key = frame_key_schedules();
  aes_encrypt(clear, out, key.encrypt, key.encrypt.round_count);
  if (!payload.empty()) std::memcpy(out + FRAME_HEADER_SIZE, payload.data(), payload.size());
  return FRAME_HEADER_SIZE + int(payload.size());
}

bool decode_frame(std::span<const uint8_t> datagram, frame_header& h) {
  if (datagram.size() < FRAME_HEADER_SIZE) return false;
  uint8_t clear[FRAME_HEADER_SIZE];
  const frame_key_copy& key = frame_key_schedules();
  aes_decrypt(datagram.data(), clear, key.decrypt, key.decrypt.round_count);
  h.connection_id = load_u32(clear);
  h.send_offset = load_u32(clear + 4);
  h.ack_offset = load_u32(clear + 8);
  h.channel = clear[12];
  h.checksum = uint32_t(clear[13]) | uint32_t(clear[14]) << 8 | uint32_t(clear[15]) << 16;
  return frame_checksum(clear, datagram.subspan(FRAME_HEADER_SIZE)) == h.checksum;
}

int encode_channel_frame_at(net_transport& t, uint32_t slot, int ch, uint32_t send_offset,
                            std::span<const uint8_t> payload, uint8_t* out) {
  connection_record& c = t.connections[slot];
  channel_state& cs = c.channels[ch];
  frame_header h{};
  h.connection_id = c.connection_id;
  h.send_offset = send_offset;
  h.ack_offset = cs.received_offset;
  h.channel = uint8_t(ch);
  cs.ack_sent = h.ack_offset;
  return encode_frame(h, payload, out);
}

int encode_channel_frame(net_transport& t, uint32_t slot, int ch, std::span<const uint8_t> payload,
                         uint8_t* out) {
  return encode_channel_frame_at(t, slot, ch, t.connections[slot].channels[ch].next_send, payload,
                                 out);
}

int send_frame(net_transport& t, uint32_t slot, int ch, std::span<const uint8_t> payload) {
  connection_record& c = t.connections[slot];
  int r = udp_set_destination(t.endpoint, c.peer, c.info);
  if (r != 0) return r;
  uint8_t frame[FRAME_BUFFER_SIZE];
  const int n = encode_channel_frame(t, slot, ch, payload, frame);
  return udp_send(t.endpoint, std::span<const uint8_t>(frame, n));
}

void receive_datagram(net_transport& t, std::span<const uint8_t> datagram, const net_address& from,
                      const packet_info& info) {
  // The address text only for the trace lines: formatting it for every
  // frame would cost more than the rest of the tests.
  char text[address_text_capacity];
  auto sender_text = [&]() -> const char* {
    format_address(from.ip, text);
    return text;
  };
  if (datagram.size() < FRAME_HEADER_SIZE) {
    trace_printf("net warning: ignore short incoming frame from %s:%u\n", sender_text(),
                 unsigned(from.port));
    return;
  }
  frame_header h;
  if (!decode_frame(datagram, h)) {
    trace_printf("net warning: ignore frame with bad checksum from %s\n", sender_text());
    return;
  }
  const uint32_t id = h.connection_id ^ 0x80000000u;
  uint32_t slot;
  {
    checked_lock g(t.table_lock);
    auto it = t.index.find(make_connection_key(from, id));
    if (it != t.index.end()) {
      slot = it->second;
      if (!t.registered[slot]) {
        trace_printf("net warning: ignore incoming frame from disconnected session %u channel %u\n",
                     slot, unsigned(h.channel));
        return;
      }
    } else if (id & 0x80000000u) {
      trace_printf("net warning: ignore incoming frame of non-existant connection from %s:%u\n",
                   sender_text(), unsigned(from.port));
      return;
    } else if (t.refusing_new.load()) {
      trace_printf("net warning: ignore new connection from %s:%u : stopping\n", sender_text(),
                   unsigned(from.port));
      return;
    } else {
      if (h.send_offset != 0 || h.ack_offset != 0) {
        trace_printf("net warning: ignore incoming non-initial frame from %s:%u\n", sender_text(),
                     unsigned(from.port));
        return;
      }
      if (count_connections_from(t, from.ip) >= max_connections_per_address) {
        trace_printf("net warning: ignore incoming frame from %s that floods our connection\n",
                     sender_text());
        return;
      }
      const uint32_t top = t.high_water;
      slot = 0;
      while (slot < top && t.connections[slot].in_use) ++slot;
      if (slot >= CONNECTION_SLOTS) {
        trace_printf("net warning: ignore incoming frame from %s because we're out of slots\n",
                     sender_text());
        // The peer tries again after its time-out and then finds the slot
        // of a connection that had not logged in.
        if (make_way_for_new_connection(t, clock_read_tick()))
          trace_printf(
              "net warning: a connection that has not logged in makes way for a new one\n");
        return;
      }
      connection_record& c = t.connections[slot];
      clear_connection_record(c);
      c.peer = from;
      c.info = info;
      c.connection_id = id;
      c.incoming = 1;
      init_connection_parameters(c, clock_read_tick());
      trace_printf("           session=%u              incoming connection from (%s:%u)\n", slot,
                   sender_text(), unsigned(from.port));
      // The key was looked up and not found just now.
      fatal_check(index_connection(t, slot) == 0, "incoming connection: key indexed already");
      t.registered[slot] = 1;
      c.in_use = 1;
      if (slot == t.high_water) t.high_water = slot + 1;
    }
  }
  if (h.channel >= CHANNEL_COUNT) {
    trace_printf("net warning: ignore incoming frame from %s because channel is out of range\n",
                 address_text(t.connections[slot].peer.ip).c_str());
    return;
  }
  store_incoming_frame(t, slot, h, datagram.subspan(FRAME_HEADER_SIZE));
}

uint32_t run_net_cycle(net_transport& t) {
  // Up to 16 receives, taken from the sockets with one call each; a receive
  // may hold a burst of one peer's datagrams that the kernel joined.
  static_assert(UDP_BATCH_MAX == 16);
  thread_local std::unique_ptr<uint8_t[]> area(new uint8_t[UDP_BATCH_MAX * UDP_JOINED_MAX]);
  udp_datagram datagrams[UDP_BATCH_MAX];
  int status;
  const int n = udp_receive_batch(t.endpoint, {area.get(), UDP_BATCH_MAX * UDP_JOINED_MAX},
                                  UDP_JOINED_MAX, UDP_BATCH_MAX, datagrams, status,
                                  FRAME_BUFFER_SIZE);
  for (int i = 0; i < n; ++i) {
    const udp_datagram& d = datagrams[i];
    const size_t step = d.segment != 0 ? d.segment : d.bytes.size();
    size_t at = 0;
    // The readers whose records this receive completes wake once, at its end.
    t.hold_releases = true;
    do {
      receive_datagram(t, d.bytes.subspan(at, std::min(step, d.bytes.size() - at)), d.peer,
                       d.info);
      at += step;
    } while (at < d.bytes.size());
    release_held_readers(t);
  }
  t.received = n > 0;
  send_hole_punches(t);
  const uint32_t wait = send_frames(t);
  free_ended_connections(t);
  // The pages the next writes into the rings in use will touch, made ready
  // now, after the sends, rather than on the path of the next frame or job.
  const uint32_t mapped = std::min(t.high_water.load(), NET_MAPPED_SLOTS);
  for (uint32_t s = 0; s < mapped; ++s) {
    if (!t.registered[s]) continue;
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
      channel_state& cs = t.connections[s].channels[ch];
      if (const uint32_t r = cs.received_offset.load(); r != 0)
        cache_prepare_ahead(t, s, ch, true, r, cs.incoming_prepared);
      if (const uint32_t w = cs.write_offset.load(); w != 0)
        cache_prepare_ahead(t, s, ch, false, w, cs.outgoing_prepared);
    }
  }
  return wait;
}

void net_thread(net_transport& t) {
  // When data last went out, until a cycle takes datagrams (0: nothing
  // awaited), and whether the look for the peer's answer began.
  uint64_t sent_at = 0;
  bool reply_looking = false;
  uint64_t woke_at = 0;
  while (!t.stopping.load()) {
    t.woke_reader = false;
    t.sent_data = false;
    if (++t.cycle == 0) t.cycle = 1;
    // Acks may wait for the look below only where it runs, and only while
    // looks pay: otherwise the answer would not come within it.
    // A server with many sessions never looks, nor asks whether it may.
    const bool few = t.high_water.load() <= NET_LOOKING_SLOTS;
    const bool spare = few && processors_to_spare();
    t.looks_for_answers = spare && t.answer_look.score.load() > 0;
    uint32_t wait = run_net_cycle(t);
    t.looks_for_answers = false;
    if (t.stopping.load()) break;
    if (wait > 3600000) wait = 3600000;
    if (t.received && sent_at != 0) {
      t.usual_reply_ns = next_usual_wait_ns(t.usual_reply_ns, woke_at - sent_at);
      sent_at = 0;
    }
    const uint64_t now = handoff_clock_ns();
    if (t.sent_data) {
      sent_at = now;
      reply_looking = false;
    }
    uint32_t looks = 0;
    auto event_came = [&] {
      return t.endpoint.wake_pending.load(std::memory_order_relaxed) ||
             (++looks % 16 == 0 && socket_event_waiting(t.endpoint));
    };
    // A reader just woken often puts its answer at once: looking for its
    // wake-up a moment saves the sleep and the scheduler's trip. A
    // datagram that comes meanwhile ends the look too (now and then a
    // call looks at the sockets). The acks left for the answer go in the
    // cycle after the look, on its frames or alone.
    if ((wait != 0 || t.acks_deferred) && t.woke_reader && spare &&
        (t.acks_deferred || t.answer_look.worth_a_look())) {
      const bool found = spin_briefly(event_came);
      t.answer_look.found(found);
      if (found) wait = 0;
    } else if (wait != 0 && sent_at != 0 && spare && t.usual_reply_ns <= NET_REPLY_LOOK_GAP_NS &&
               (t.sent_data ? t.reply_look.worth_a_look() : reply_looking)) {
      // After data went out the peer's answer (its ack, or its reply) is a
      // network round trip away: on a near link that is shorter than the
      // wake-up of a thread asleep on an idle processor. The look lasts
      // twice the usual gap from the send and runs only while that gap is
      // short, so a far peer (or one that does not answer) is not looked
      // for; a cycle woken by other work (a
      // wake-up that came late, a job put meanwhile) goes on looking for
      // the rest of it.
      const uint64_t look_ns = reader_look_ns(t.usual_reply_ns);
      if (now - sent_at < look_ns) {
        reply_looking = true;
        const bool found = spin_briefly(event_came, look_ns - (now - sent_at));
        t.reply_look.found(found);
        if (found) wait = 0;
      }
    }
    (void)wait_for_socket_event(t.endpoint, wait);  // the next cycle finds whatever arrived
    woke_at = handoff_clock_ns();
  }
}
