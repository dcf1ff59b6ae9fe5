// The job queues: put_job writes a job as one record into a channel's
// outgoing stream, get_job takes complete records out of the incoming
// streams of every session of a channel, in turn, and reports the ends of
// sessions and the ready-to-send requests.
#include "net/jobs.h"

#include <cstring>

#include "core/fatal.h"
#include "core/trace.h"
#include "net/channel_stream.h"
#include "net/connections.h"
#include "net/jobs_record.h"
#include "net/transport.h"
#include "platform/clock.h"

namespace {

// Channel 0 never encrypts; channel 7 travels in clear to old peers.
bool channel_encrypts(const connection_record& c, uint32_t ch) {
  return CHANNEL_ENCRYPTED[ch] && !(ch == 7 && c.channel7_plain);
}

int32_t signed_length(uint32_t field) { return int32_t(field); }

// Records of jobs of at least twice this size are queued in pieces of it.
constexpr size_t NET_RECORD_PIECE = 65536;

// Record buffers up to this size stay with their thread (jobs of 1 MB and a
// little more are common); larger ones, up to 16 MB, are given back.
constexpr size_t kept_record_capacity = 4u << 20;

enum class scan_result { next_slot, again, job };

// Records of reliable channels from this size on are taken in pieces of
// about NET_INCOMING_PIECE as their frames come: each is hashed and
// deciphered at once, so only the last is left once the record is whole.
// One such record per channel at a time; others wait to be whole.
constexpr uint32_t NET_PIECED_RECORD = 131072;
constexpr uint32_t NET_INCOMING_PIECE = 65536;

}  // namespace

struct incoming_record_pieces {
  uint32_t slot = UINT32_MAX;  // UINT32_MAX: none in progress
  uint32_t connection_id = 0;
  uint32_t start = 0;  // stream offset of the record
  uint8_t cipher_key[JOB_KEY_SIZE], tag_key[JOB_KEY_SIZE];
  job_record_reader reader;
};

namespace {

// The outcome of a whole record's decoding: refused records close the
// connection.
scan_result decoded_record(net_transport& t, uint32_t slot, uint32_t ch, int r) {
  if (r == JOB_RECORD_BAD_TAG) {
    trace_printf("net warning: con %u channel %u received job with bad checksum - disconnect\n",
                 slot, ch);
    close_connection(t, slot);
    return scan_result::next_slot;
  }
  if (r != 0) {
    trace_printf("net warning: con %u channel %u decompression failed\n", slot, ch);
    close_connection(t, slot);
    return scan_result::next_slot;
  }
  return scan_result::job;
}

// Takes what has come of the record in pieces p; once it is whole, the job.
scan_result take_record_piece(net_transport& t, uint32_t slot, uint32_t ch,
                              incoming_record_pieces& p, std::vector<uint8_t>& job) {
  connection_record& c = t.connections[slot];
  channel_state& cs = c.channels[ch];
  const uint32_t end = p.start + p.reader.length;
  const uint32_t at = p.start + job_record_reader_taken(p.reader);
  const uint32_t received = cs.received_offset.load();
  const uint32_t n = std::min(received - at, end - at);
  if (n > 0) {
    if (read_incoming_bytes(t, slot, int(ch), at, job_record_reader_room(p.reader, n)) != 0)
      fatal_check_failed("take_record_piece: stored bytes");
    job_record_reader_took(p.reader);
  }
  if (at + n != end) {
    const uint32_t wake = end - (at + n) > NET_INCOMING_PIECE ? at + n + NET_INCOMING_PIECE : end;
    cs.reader_takes_pieces.store(wake != end);
    // As for whole records: no wake-up is lost between this and the look.
    cs.next_record_end.store(wake);
    if (seq_at_or_after(cs.received_offset.load(), wake)) return scan_result::again;
    return scan_result::next_slot;
  }
  p.slot = UINT32_MAX;
  cs.reader_takes_pieces.store(0);
  cs.next_record_end.store(end);
  uint8_t cipher_key[JOB_KEY_SIZE], tag_key[JOB_KEY_SIZE];
  c.job_keys.load(cipher_key, tag_key);
  // Keys that changed meanwhile: the record is read again whole with them.
  if (memcmp(cipher_key, p.cipher_key, JOB_KEY_SIZE) != 0 ||
      memcmp(tag_key, p.tag_key, JOB_KEY_SIZE) != 0 || p.reader.decrypt != channel_encrypts(c, ch))
    return scan_result::again;
  cs.read_offset.store(end);
  const int r = job_record_reader_finish(p.reader, CHANNEL_MAX_JOB_SIZE[ch], job_key(p.tag_key), job);
  if (p.reader.record.capacity() > kept_record_capacity)
    std::vector<uint8_t>().swap(p.reader.record);
  return decoded_record(t, slot, ch, r);
}

// Looks at the next record of a registered slot: next_slot when nothing is
// complete (or the record was refused and the connection closed), again when
// a gap was skipped, job when job holds the slot's next job.
scan_result take_record(net_transport& t, uint32_t slot, uint32_t ch, std::vector<uint8_t>& job) {
  connection_record& c = t.connections[slot];
  channel_state& cs = c.channels[ch];
  const uint32_t received = cs.received_offset.load();
  const uint32_t read = cs.read_offset.load();
  incoming_record_pieces* pieces = t.channels[ch].pieces.get();
  if (pieces != nullptr && pieces->slot == slot) {
    if (pieces->connection_id == c.connection_id && pieces->start == read)
      return take_record_piece(t, slot, ch, *pieces, job);
    pieces->slot = UINT32_MAX;  // a record of a connection that ended
  }
  if (!seq_at_or_after(received, cs.next_record_end.load())) return scan_result::next_slot;
  if (cs.next_record_end.load() == read) {
    const uint32_t stored = received - read;
    if (stored < JOB_RECORD_HEADER_SIZE) return scan_result::next_slot;
    uint8_t field[4];
    if (read_incoming_bytes(t, slot, int(ch), read, field) != 0) return scan_result::next_slot;
    const uint32_t length = job_record_length_field(field);
    const int32_t value = signed_length(length);
    if (value < 0 && CHANNEL_LOSSY[ch]) {
      const uint32_t gap = uint32_t(-int64_t(value));
      trace_printf(
          "net warning: con %u : channel %u : get_job() skips gap frame in cache (%u bytes)\n",
          slot, ch, gap + JOB_RECORD_FRAMING);
      // Our own gap records always lie within the received bytes; a peer's
      // record that claims to be a gap reaching past them would carry the
      // read offset beyond the stream. (A gap may well be larger than half
      // the ring: a burst of lost frames on channel 1 is only 2 KB.)
      if (uint64_t(gap) + JOB_RECORD_FRAMING > stored) {
        trace_printf(
            "net warning: con %u channel %u reception queue is full - gap is too large - "
            "disconnect\n",
            slot, ch);
        close_connection(t, slot);
        return scan_result::next_slot;
      }
      const uint32_t end = read + JOB_RECORD_FRAMING + gap;
      cs.read_offset.store(end);
      cs.next_record_end.store(end);
      return scan_result::again;
    }
    if (length < 1 || length > CHANNEL_MAX_JOB_SIZE[ch] + 1) {
      // Gap records exist only in lossy streams: a negative length on a
      // reliable channel is as bad as any other.
      trace_printf("net warning: con %u channel %u reception bad job size - disconnect\n", slot,
                   ch);
      close_connection(t, slot);
      return scan_result::next_slot;
    }
    const uint32_t end = read + JOB_RECORD_FRAMING + length;
    if (!CHANNEL_LOSSY[ch] && JOB_RECORD_FRAMING + length >= NET_PIECED_RECORD &&
        !seq_at_or_after(received, end) && (pieces == nullptr || pieces->slot == UINT32_MAX)) {
      if (pieces == nullptr) {
        t.channels[ch].pieces = std::make_shared<incoming_record_pieces>();
        pieces = t.channels[ch].pieces.get();
      }
      pieces->slot = slot;
      pieces->connection_id = c.connection_id;
      pieces->start = read;
      c.job_keys.load(pieces->cipher_key, pieces->tag_key);
      job_record_reader_start(pieces->reader, length, ch, c.connection_id ^ 0x80000000u, read,
                              channel_encrypts(c, ch), job_key(pieces->cipher_key));
      return take_record_piece(t, slot, ch, *pieces, job);
    }
    // Sequentially consistent with the network thread's store of the
    // received offset and its look at this end, so no wake-up is lost.
    cs.next_record_end.store(end);
    if (!seq_at_or_after(received, cs.next_record_end.load())) return scan_result::next_slot;
  }
  const uint32_t record_size = cs.next_record_end.load() - read;
  // One buffer per reading thread, as in put_job.
  thread_local std::vector<uint8_t> record;
  record.resize(record_size);
  if (take_incoming_bytes(t, slot, int(ch), record) != 0) return scan_result::next_slot;
  uint8_t cipher_key[JOB_KEY_SIZE], tag_key[JOB_KEY_SIZE];
  c.job_keys.load(cipher_key, tag_key);
  const int r = decode_job_record_in_place(record, ch, c.connection_id ^ 0x80000000u, read,
                                           channel_encrypts(c, ch), CHANNEL_MAX_JOB_SIZE[ch],
                                           job_key(cipher_key), job_key(tag_key), job);
  if (record.capacity() > kept_record_capacity) std::vector<uint8_t>().swap(record);
  return decoded_record(t, slot, ch, r);
}

}  // namespace

void put_job(net_transport& t, uint32_t ch, uint32_t session, std::span<const uint8_t> job) {
  if (ch >= uint32_t(CHANNEL_COUNT)) fatal_check_failed("put_job: channel");
  trace_job(1, 1, int32_t(session), ch, job, 0);
  channel_queue& q = t.channels[ch];
  {
    checked_lock g(q.put_lock);
    if (session >= CONNECTION_SLOTS || !t.registered[session]) return;
    connection_record& c = t.connections[session];
    // A session that closes once drained takes nothing new: it is being
    // forced out, and what was queued before is all it still gets.
    if (c.close_when_drained) return;
    if (job.empty()) fatal_check_failed("put_job: empty job");
    if (CHANNEL_LOSSY[ch] && job.size() + JOB_RECORD_MAX_EXTRA > c.max_payload)
      fatal_check_failed("put_job: job larger than a frame on a lossy channel");
    if (job.size() > CHANNEL_MAX_JOB_SIZE[ch])
      fatal_check_failed("put_job: job too large for its channel");
    channel_state& cs = c.channels[ch];
    // One buffer per writing thread: the big channels carry jobs of 16 MB.
    thread_local std::vector<uint8_t> record;
    record.clear();
    uint8_t cipher_key[JOB_KEY_SIZE], tag_key[JOB_KEY_SIZE];
    c.job_keys.load(cipher_key, tag_key);
    // A large record is queued piece by piece as it is enciphered, and the
    // network thread starts sending its first frames meanwhile; it takes
    // the room of the whole record, tested before its first piece.
    bool full = false;
    if (!CHANNEL_LOSSY[ch] && job.size() >= 2 * NET_RECORD_PIECE) {
      bool first = true;
      encode_job_record_in_pieces(
          job, ch, c.connection_id, cs.write_offset.load(), channel_encrypts(c, ch),
          job_key(cipher_key), job_key(tag_key), record, NET_RECORD_PIECE,
          [&](std::span<const uint8_t> piece, uint32_t length) {
            if (first && outgoing_room(cs, int(ch)) < length) {
              full = true;
              return false;
            }
            first = false;
            if (append_outgoing_bytes(t, session, int(ch), piece) != 0)
              fatal_check_failed("put_job: room taken");
            wake_net_thread(t.endpoint);
            return true;
          });
    } else {
      encode_job_record(job, ch, c.connection_id, cs.write_offset.load(), channel_encrypts(c, ch),
                        job_key(cipher_key), job_key(tag_key), record);
      full = append_outgoing_bytes(t, session, int(ch), record) != 0;
    }
    if (full) {
      trace_printf("net warning: put_job failed because outgoing queue of channel %u is full\n",
                   ch);
      close_connection(t, session);
      return;
    }
    if (record.capacity() > kept_record_capacity) std::vector<uint8_t>().swap(record);
  }
  wake_net_thread(t.endpoint);
}

int get_job(net_transport& t, uint32_t ch, int32_t& session, std::vector<uint8_t>& job,
            int32_t time_out_ms) {
  if (ch >= uint32_t(CHANNEL_COUNT)) fatal_check_failed("get_job: channel");
  channel_queue& q = t.channels[ch];
  for (;;) {
    int32_t remaining = time_out_ms;
    {
      checked_lock g(q.get_lock);
      const uint32_t hw = t.high_water;
      const uint32_t now = clock_read_tick();
      for (uint32_t visit = 0; visit < hw; ++visit) {
        if (q.round_robin >= hw) q.round_robin = 0;
        const uint32_t slot = q.round_robin;
        q.round_robin = slot + 1 < hw ? slot + 1 : 0;
        connection_record& c = t.connections[slot];
        if (!t.registered[slot]) {
          if (q.pieces && q.pieces->slot == slot) q.pieces->slot = UINT32_MAX;
          if (!c.in_use || c.free_request) continue;
          const int notice = run_session_end_step(t, slot, int(ch), now, remaining);
          if (notice != 0) {
            session = int32_t(slot);
            job.clear();
            return notice;
          }
          continue;
        }
        channel_state& cs = c.channels[ch];
        if (cs.ready_to_send_wanted) {
          if (outgoing_room(cs, int(ch)) >= CHANNEL_MAX_JOB_SIZE[ch] + JOB_RECORD_MAX_EXTRA) {
            cs.ready_to_send_wanted = 0;
            session = int32_t(slot);
            job.clear();
            return GET_JOB_READY_TO_SEND;
          }
          continue;
        }
        scan_result r;
        while ((r = take_record(t, slot, ch, job)) == scan_result::again) {
        }
        if (r == scan_result::job) {
          session = int32_t(slot);
          return GET_JOB_JOB;
        }
      }
    }
    if (t.readers_released.load() ||
        !q.semaphore.wait(remaining, t.high_water.load() <= NET_LOOKING_SLOTS) ||
        t.readers_released.load()) {
      session = -1;
      job.clear();
      return GET_JOB_TIME_OUT;
    }
  }
}

void signal_ready_to_send(net_transport& t, uint32_t ch, uint32_t session) {
  if (ch >= uint32_t(CHANNEL_COUNT) || CHANNEL_LOSSY[ch])
    fatal_check_failed("signal_ready_to_send: not a reliable channel");
  if (session >= CONNECTION_SLOTS || !t.registered[session]) return;
  t.connections[session].channels[ch].ready_to_send_wanted = 1;
  t.channels[ch].semaphore.release();
}

void put_job(uint32_t ch, uint32_t session, std::span<const uint8_t> job) {
  put_job(net_process_transport(), ch, session, job);
}

int get_job(uint32_t ch, int32_t& session, std::vector<uint8_t>& job, int32_t time_out_ms) {
  return get_job(net_process_transport(), ch, session, job, time_out_ms);
}

void signal_ready_to_send(uint32_t ch, uint32_t session) {
  signal_ready_to_send(net_process_transport(), ch, session);
}
