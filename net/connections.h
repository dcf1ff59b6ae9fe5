// The connection table of a transport: 1024 slots (the session numbers),
// each a connection_record with its eight channel_states, the index that
// finds a slot by peer address, port and connection id, and the records
// every thread of the transport shares (channel queues, pacing, the cache
// file). One net_transport is the whole transport of a process; tests make
// several.
//
// Lock order: a channel's put or get lock, then the table lock, then the
// session-state lock; the trace lock, a record's job-key lock, the
// cache-map lock and the punch lock are leaves. The locks are
// checked_mutexes: the fields they guard are marked KEROVA_GUARDED_BY and
// the order of the table and session-state locks KEROVA_ACQUIRED_AFTER, for
// clang's analysis. Fields that another thread moves without a lock are
// atomics: a stale read only delays an action by one cycle of the network
// thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/thread_owner.h"
#include "net/address.h"
#include "net/handoff.h"
#include "net/udp_socket.h"

constexpr uint32_t CONNECTION_SLOTS = 1024;
constexpr int CHANNEL_COUNT = 8;

// Per channel: ring size of the incoming and of the outgoing stream (each a
// power of two), the largest job, and whether lost frames are given up.
// clang-format off
inline constexpr uint32_t CHANNEL_QUEUE_CAPACITY[CHANNEL_COUNT] = {
    1048576, 4096, 2097152, 262144, 2097152, 1024, 33554432, 33554432};
inline constexpr uint32_t CHANNEL_MAX_JOB_SIZE[CHANNEL_COUNT] = {
    512, 512, 1049600, 2048, 1049600, 1011, 16777203, 16777203};
inline constexpr bool CHANNEL_LOSSY[CHANNEL_COUNT] = {true, true, false, false,
                                                      false, false, false, false};
// A job record: u32 body length, body, 8-byte tag.
constexpr uint32_t JOB_RECORD_OVERHEAD = 12;

// ---- Timing of a connection (milliseconds) --------------------------------
// A new connection whose peer does not answer within this is closed: a first
// frame with a forged source address holds its slot only briefly.
constexpr uint32_t NET_FIRST_ANSWER_LIMIT_MS = 3500;
// A connection that has heard nothing from its peer for this long is closed.
constexpr uint32_t NET_IDLE_LIMIT_MS = 180000;
// An ack-only frame on channel 0 after this much silence keeps NAT
// bindings and the peer's idle limit alive.
constexpr uint32_t NET_KEEP_ALIVE_MS = 25000;
// An idle window halves after this long without data sent.
constexpr uint32_t NET_WINDOW_DECAY_MS = 10000;
// Once the window rests at its minimum, the decay looks again a day later.
constexpr uint32_t NET_DAY_MS = 86400000;
// A session disconnected without the immediate flag lingers this long, so
// that its last jobs can still leave and its readers see the end in order.
constexpr uint32_t NET_LINGER_MS = 30000;
// A drained close waits at most this long for the peer's acknowledgements:
// a dead peer never sends them.
constexpr uint32_t NET_DRAIN_LIMIT_MS = 4000;
// Connections that made way and are still being ended: a flood's burst of
// refused opening frames ends no more than these at a time, instead of one
// per frame, so that it cannot go through every silent connection and then
// on to clients in the middle of their login while the slots are freed.
constexpr uint32_t NET_MAKING_WAY_MAX = 16;
// The round-trip estimate of a new connection: pessimistic until measured.
constexpr uint32_t NET_INITIAL_SRTT_MS = 1000;
// The retransmission time-out is this fixed part plus the estimate and four
// deviations: acknowledgements are delayed by up to 250 ms on the far side.
constexpr uint32_t NET_RETRANSMIT_BASE_MS = 270;
// Time-outs double the estimate up to this; samples above it are dropped.
constexpr uint32_t NET_SRTT_CEILING_MS = 1000;
// The estimate never falls below this: on a fast link the samples round to
// zero, and an estimate of zero would stay zero however often it doubles.
constexpr uint32_t NET_SRTT_FLOOR_MS = 10;
// Time-outs of a channel in a row, without a frame from the peer between them:
// the first NET_BACKOFF_GRACE only double the estimate, as they always did
// (a live peer with nothing to send on a lossy link looks silent too, and
// six losses in a row are rare even at 20% loss each way); from then on
// each one doubles the time-out itself, up to 2^6 times and never beyond
// the ceiling, so a dead peer costs a dozen frames in its first minute and
// one every 30 s after, until its idle close, instead of one every 270 ms.
constexpr uint32_t NET_BACKOFF_GRACE = 6;
constexpr uint32_t NET_MAX_RETRANSMIT_BACKOFF = 6;
constexpr uint32_t NET_RETRANSMIT_CEILING_MS = 30000;
// Acknowledgements wait this long for more data to ride on (a full frame,
// one that may be followed by another, waits less).
constexpr uint32_t NET_ACK_DELAY_MS = 250;
constexpr uint32_t NET_FULL_FRAME_ACK_DELAY_MS = 125;
// A receiver acknowledges a frame beyond a gap at once, with what it has in
// order: this many such ack-only frames (one for a flight of two frames)
// tell the sender of a loss, and it goes back to resend without waiting for
// the time-out.
constexpr uint32_t NET_DUPLICATE_ACKS_TO_RESEND = 2;
// Frames in flight whose una has not moved for the probe time-out (twice
// the shortest recent round trip and a millisecond, at least this; the
// estimate and four deviations before the first sample) send the frame at una
// once more: the peer acknowledges at once what it has, a duplicate too, so
// a lost last frame or a lost acknowledgement costs a round trip or two
// instead of the time-out, which must allow for the peer's delayed acks.
// Each probe that moves nothing doubles the next one's wait, and after
// NET_MAX_PROBES only the time-out goes on (a peer that is gone, or whose
// ring is full, gets no stream of them) until an acknowledgement moves una.
constexpr uint32_t NET_PROBE_FLOOR_MS = 2;
constexpr uint32_t NET_MAX_PROBES = 4;
constexpr uint32_t NET_RTT_FLOOR_SAMPLES = 32;
// What a lost resend must have waited beyond twice the round trip (100 us
// in 100-ns units; see resent_stamp).
constexpr uint64_t NET_RESEND_SLACK_STAMPS = 1000;
// A loss that duplicate acks reveal is taken for congestion, and halves the
// window, only while the round trip shows a queue: its latest sample more
// than NET_QUEUE_FACTOR times the floor and NET_QUEUE_SLACK_US. A link that
// drops at random loses frames at the path's own round trip; halving for
// each of those kept the window at its minimum (at 5 % loss, one loss in
// every flight), while the token bucket paces the sending anyway. The
// slack is about what a busy host's scheduling adds to a round trip; a
// congested bottleneck's buffer holds more.
constexpr uint32_t NET_QUEUE_FACTOR = 4;
constexpr uint32_t NET_QUEUE_SLACK_US = 5000;
// Acknowledged bytes are summed over this long to judge the throughput level.
constexpr uint32_t NET_THROUGHPUT_PERIOD_MS = 1000;
// The top throughput level: 2^18 bytes per ms.
constexpr uint32_t NET_MAX_THROUGHPUT_LEVEL = 18;

// A stretch of incoming stream bytes stored beyond the received offset.
struct received_range {
  uint32_t start;
  uint32_t length;
};
// clang-format on

// Where a data frame began and ended in its outgoing stream.
struct sent_frame {
  uint32_t start;
  uint32_t end;
};
constexpr int NET_RECENT_FRAMES = 4;

struct channel_state {
  // Outgoing.
  std::atomic<uint32_t> una{0};           // first byte the peer has not acknowledged
  std::atomic<uint32_t> next_send{0};     // next byte to send (back to una to resend)
  std::atomic<uint32_t> ready_end{0};     // end of the bytes released for sending
  std::atomic<uint32_t> write_offset{0};  // end of the bytes queued
  uint32_t retransmit_deadline = 0;
  uint32_t retransmit_backoff = 0;  // time-outs in a row since the peer's last frame
  uint32_t timed_offset = 0;        // its acknowledgement ends the round-trip measurement
  uint64_t timing_stamp = 0;        // 100-ns send time of the measured frame, 0: none
  uint32_t duplicate_acks = 0;      // ack-only frames in a row that acknowledged nothing new
  // A loss seen by duplicate acks is mended hole by hole: the frame at una
  // goes again, and every acknowledgement that moves una but stops short of
  // resent_up_to (next send when the loss was seen or the last hole went
  // again) points at the next hole.
  uint32_t resent_up_to = 0;
  uint8_t resending = 0;  // mending a loss until una passes resent_up_to
  uint8_t resend_due = 0;  // the frame at una goes again in the next pass
  // When the frame at una last went again (100-ns stamp) and the duplicate
  // acks since: a resend that is lost too shows as duplicates that go on
  // coming well after it should have arrived.
  uint64_t resent_stamp = 0;
  uint32_t duplicates_since_resend = 0;
  // When the frame at una goes again if una has not moved (a lost last
  // frame or a lost acknowledgement draws no duplicate), and how many such
  // probes went since una last moved.
  uint32_t probe_deadline = 0;
  uint32_t probes = 0;
  // The last data frames sent (empty ones where none was): an
  // acknowledgement that falls inside one tells of a frame the peer cut.
  sent_frame recent_frames[NET_RECENT_FRAMES] = {};
  uint32_t recent_frame_next = 0;
  // Incoming.
  std::atomic<uint32_t> read_offset{0};      // first byte not taken by the reader
  std::atomic<uint32_t> received_offset{0};  // end of the bytes received in order
  // End of the next whole record, or of the next piece of a large one that
  // the reader takes as it comes (reader's; reaching it wakes the reader).
  std::atomic<uint32_t> next_record_end{0};
  std::atomic<uint8_t> reader_takes_pieces{0};  // next_record_end ends a piece only
  std::vector<received_range> ranges;        // sorted, disjoint, none touching
  uint8_t ack_pending = 0;
  uint32_t ack_deadline = 0;
  uint32_t ack_sent = 0;  // the received offset that our last frame of the channel carried
  // End of the session, as this channel's reader has seen it (states 0..6).
  std::atomic<uint32_t> session_state{0};
  uint32_t linger_deadline = 0;
  std::atomic<uint8_t> ready_to_send_wanted{0};
  // The network cycle in which this channel's reader was last woken: until
  // that cycle's look is over, the reader's answer may carry the ack.
  uint32_t reader_woken_cycle = 0;
  // The cycle whose look the pending ack waits for (0: none): an ack waits
  // for one look only, so a stream whose frames wake the reader cycle after
  // cycle is still acked.
  uint32_t ack_waiting_cycle = 0;
  // Ends of the cache pages made ready ahead of the incoming and outgoing
  // ring positions (network thread; see cache_prepare_ahead).
  uint32_t incoming_prepared = 0;
  uint32_t outgoing_prepared = 0;
  // Spill file of the incoming stream (only where the transport spills).
  std::atomic<uint8_t> spilling{0};
  uint32_t spill_number = 0;
  int spill_fd = -1;
  uint32_t spill_base = 0;  // incoming offset at spill file position 0
};

// The two job keys of a session. The login installs them on the channel-2
// thread while the other channels' readers and writers may already be
// encoding and decoding the session's jobs under their own channel locks,
// so the keys are reached only through these calls, under their own leaf
// lock: every job sees either the old pair or the new one, never a mix.
class session_job_keys {
 public:
  void store(const uint8_t cipher_key[16], const uint8_t tag_key[16]);
  void load(uint8_t cipher_key[16], uint8_t tag_key[16]) const;
  void clear();

 private:
  mutable checked_mutex lock_;
  uint8_t cipher_key_[16] KEROVA_GUARDED_BY(lock_) = {};
  uint8_t tag_key_[16] KEROVA_GUARDED_BY(lock_) = {};
};

struct connection_record {
  std::atomic<uint8_t> in_use{0};
  std::atomic<uint8_t> free_request{0};  // every channel has finished the session's end
  uint8_t private_peer = 0;              // loopback or private: no throughput level
  uint8_t incoming = 0;                  // opened by the peer
  uint8_t carried_data = 0;              // the peer has sent stream bytes
  // Set by the process once the peer has logged in (or is otherwise
  // admitted); until then an incoming connection is the first to give way.
  std::atomic<uint8_t> logged_in{0};
  uint32_t opened_tick = 0;
  std::atomic<uint8_t> immediate_end{0};  // end without linger
  net_address peer{};
  packet_info info{};          // of the first datagram of an incoming connection
  uint32_t connection_id = 0;  // as held by this side
  channel_state channels[CHANNEL_COUNT];
  uint32_t bytes_in_flight = 0;
  uint32_t frame_overhead = 0;  // 44 (IPv4) or 64 (IPv6): IP and UDP headers and ours
  uint32_t max_payload = 0;     // 532 or 1216
  uint32_t min_window = 0;
  uint32_t window = 0;
  uint32_t slow_start_threshold = 0;
  uint32_t avoidance_accumulator = 0;
  uint32_t srtt = 0;  // ms
  uint32_t deviation = 0;
  uint8_t srtt_doubled = 0;  // by a time-out since the last sample: the next one restarts
  // The same estimate in microseconds, without floor or doubling, once a
  // sample came: it sets the probes, which on a near link must come well
  // before the estimate's floor of 10 ms.
  uint8_t fine_sampled = 0;
  uint32_t fine_rtt_us = 0;
  uint32_t fine_deviation_us = 0;
  // The shortest recent sample in microseconds: what the path itself takes.
  // The blended estimate also holds the samples of frames whose ack waited
  // (a receiver's delayed ack, a hole before them), hundreds of ms on a
  // lossy link, and probes timed by it came too late to be of use. The
  // floor is the least of the last NET_RTT_FLOOR_SAMPLES samples at most,
  // so a path that became slower raises it again.
  uint32_t rtt_floor_us = 0;
  uint32_t rtt_window_min_us = 0;  // least sample of the window being gathered
  uint32_t rtt_window_samples = 0;
  uint32_t last_rtt_us = 0;  // the latest sample
  uint32_t decay_deadline = 0;
  uint32_t keep_alive_deadline = 0;
  uint32_t idle_deadline = 0;
  // Until the peer has acknowledged something, at most two frames fly: a
  // first frame with a forged source address earns little traffic.
  uint8_t peer_acknowledged = 0;
  std::atomic<uint8_t> channel7_plain{0};
  std::atomic<uint8_t> close_when_drained{0};
  std::atomic<uint32_t> close_delay{0};
  std::atomic<uint32_t> drain_limit{0};  // the drained close happens by then at the latest
  std::atomic<uint8_t> close_timer_armed{0};
  std::atomic<uint32_t> close_time{0};
  session_job_keys job_keys;
};

// A binary semaphore (maximum count 1), the only signal to a channel thread.
// A futex word of its own: a release costs one atomic exchange, and a
// system call only while the reader sleeps; the reader looks briefly before
// it sleeps, as the next job of a round trip often follows at once.
struct channel_semaphore {
  std::atomic<uint32_t> signalled{0};
  std::atomic<uint32_t> sleepers{0};
  spin_gauge look;
  std::atomic<uint64_t> usual_wait_ns{0};  // running mean of the signalled waits that looked
  void release();
  // true when signalled (the count is taken), false on time-out; -1 waits
  // for ever. may_look: the waiter may look a moment before it sleeps.
  bool wait(int32_t time_out_ms, bool may_look = false);
};

struct channel_queue {
  checked_mutex put_lock;  // serialises writers of the channel
  checked_mutex get_lock;  // serialises the reader of the channel
  uint32_t hold_count KEROVA_GUARDED_BY(put_lock) = 0;
  uint32_t round_robin = 0;  // the reader's next slot
  channel_semaphore semaphore;
  std::shared_ptr<struct incoming_record_pieces> pieces;  // the reader's, net/jobs.cpp
};

// The index key: 16 address bytes, the port (big-endian, so ports sort by
// number) and the id as held here.
using connection_key = std::array<uint8_t, 22>;
connection_key make_connection_key(const net_address& peer, uint32_t id);

struct net_transport {
  udp_endpoint endpoint;
  std::unique_ptr<connection_record[]> connections;    // CONNECTION_SLOTS
  std::unique_ptr<std::atomic<uint8_t>[]> registered;  // live: frames, put and get
  std::atomic<uint32_t> high_water{0};                 // one more than the highest slot in use
  checked_mutex table_lock;                            // allocation, index, freeing
  checked_mutex session_state_lock KEROVA_ACQUIRED_AFTER(table_lock);
  std::map<connection_key, uint32_t> index KEROVA_GUARDED_BY(table_lock);
  channel_queue channels[CHANNEL_COUNT];
  // The cache file holding every stream byte, a region per slot. A slot's
  // region is mapped into memory on its first use and stays mapped while
  // the transport lives, so that stream bytes move by copies, not calls;
  // nullptr: not yet mapped, cache_unmappable: read and written by calls.
  int cache_fd = -1;
  uint32_t cache_number = 0;
  std::unique_ptr<std::atomic<uint8_t*>[]> cache_regions;  // CONNECTION_SLOTS
  checked_mutex cache_map_lock;                            // leaf: mapping and growing the file
  std::string folder = ".";
  bool spill_switch = false;  // reliable incoming streams spill to files when full
  // Incoming connections must log in within this (0: no limit, as for a
  // client, whose incoming connections are its peers' punches).
  std::atomic<uint32_t> login_limit_ms{0};
  // Pacing (network thread).
  uint32_t throughput_level = 11;  // send rate 2^level bytes per ms
  uint32_t budget_clock = 0;       // 1/1024 ms
  uint32_t start_slot[CHANNEL_COUNT] = {};
  bool measuring = false;  // throughput measurement
  uint32_t measure_start = 0;
  uint64_t measure_bytes = 0;
  // The network thread has woken a channel's reader in this cycle: its
  // answer often follows within microseconds (network thread).
  bool woke_reader = false;
  spin_gauge answer_look;
  // Cycles of the network thread, counted from 1 (network thread).
  uint32_t cycle = 0;
  // The loop looks after a cycle that woke a reader (net_thread sets it):
  // acknowledgements due on that reader's channel may wait for the look, as
  // the answer's first frame carries them (network thread).
  bool looks_for_answers = false;
  // This cycle left such acknowledgements for after the look.
  bool acks_deferred = false;
  // This cycle sent data, whose answer (the peer's ack or its reply) comes
  // a network round trip later; the running mean of that gap sets the look
  // for it (network thread).
  bool sent_data = false;
  spin_gauge reply_look;
  uint64_t usual_reply_ns = 0;
  bool received = false;  // this cycle took datagrams
  // While the network thread stores one receive (a burst the kernel may
  // have joined), the readers whose records it completes are woken once,
  // at its end: bit ch (network thread).
  bool hold_releases = false;
  uint8_t held_releases = 0;
  // Counts of the data frames sent, and of those among them that sent the
  // frame at una again (mending a hole, a probe), for the figures of a run
  // (network thread writes, anyone reads).
  std::atomic<uint64_t> data_frames_sent{0};
  std::atomic<uint64_t> frames_sent_again{0};
  std::atomic<uint64_t> retransmit_time_outs{0};  // reliable channels gone back to una
  // Hole punches waiting for the network thread.
  checked_mutex punch_lock;
  std::deque<net_address> punch_queue KEROVA_GUARDED_BY(punch_lock);
  std::atomic<uint32_t> punch_count{0};
  std::thread thread;
  std::atomic<bool> stopping{false};
  // The process stops: no new incoming connection is made, and get_job
  // answers a time-out at once instead of waiting, so every reader ends.
  std::atomic<bool> refusing_new{false};
  std::atomic<bool> readers_released{false};

  net_transport();
  ~net_transport();
  net_transport(const net_transport&) = delete;
  net_transport& operator=(const net_transport&) = delete;
};

// The region mark of a slot whose mapping failed.
inline uint8_t* cache_unmappable() { return reinterpret_cast<uint8_t*>(uintptr_t(1)); }
// Unmaps the cache regions (the transport's end).
void unmap_cache_regions(net_transport& t);

// Clears a record (it must be off the index).
void clear_connection_record(connection_record& c);
// Per-peer parameters of a new record: overhead, payload, windows, timers.
void init_connection_parameters(connection_record& c, uint32_t now);
// The retransmission time-out of a channel now: the connection's base,
// estimate and four deviations, doubled per time-out in a row beyond the
// grace.
uint32_t retransmit_time_out(const connection_record& c, const channel_state& cs);
// The window after a loss with flight bytes in flight: half of them, but
// never under the minimum window. Loss alone is no measure of congestion
// on a link that drops at random (at 20 % loss every other flight loses a
// frame, and halving each time left two or three frames in flight); the
// token bucket paces the sending whatever the window.
uint32_t loss_window(const connection_record& c, uint32_t flight);
// The wait before the next probe of a channel with frames in flight.
uint32_t probe_time_out(const connection_record& c, const channel_state& cs);

// Opens an outgoing connection: the slot, or -1 when all 1024 are in use.
[[nodiscard]] int open_connection(net_transport& t, const net_address& peer);
// Inserts into / removes from the index (table lock held); inserting an
// existing key fails with -2, removing a missing one with -1.
[[nodiscard]] int index_connection(net_transport& t, uint32_t slot) KEROVA_REQUIRES(t.table_lock);
[[nodiscard]] int unindex_connection(net_transport& t, uint32_t slot) KEROVA_REQUIRES(t.table_lock);
// A fresh id for the opening side: random, bit 31 set.
uint32_t make_connection_id();
// Clears the registered flag and wakes every channel's reader once.
void close_connection(net_transport& t, uint32_t slot);
// Immediate: the session ends without the linger.
void disconnect_session(net_transport& t, uint32_t session, bool immediate);
// When close-when-drained is set and everything queued is acknowledged: arms
// the close timer (now + close delay) and returns true.
bool check_drained_close(net_transport& t, connection_record& c, uint32_t now);
// Stores the delay and arms the drained close of a registered session; from
// then on the session takes no new jobs, and it closes after
// NET_DRAIN_LIMIT_MS and the delay even if its peer never acknowledges.
void schedule_session_close(net_transport& t, uint32_t session, uint32_t delay_ms);
// The peer of the session has logged in: the login limit no longer applies
// and the connection no longer gives way to new ones.
void mark_session_logged_in(net_transport& t, uint32_t session);
// Network thread, a new incoming connection and no free slot: ends the
// connection that has least claim to its slot (incoming, not logged in;
// first one that never sent a stream byte, then the oldest) at once, so
// that the peer's next try finds room. false when every slot is held by a
// logged-in or outgoing connection, or when NET_MAKING_WAY_MAX connections
// that made way are still being ended. Table lock held.
bool make_way_for_new_connection(net_transport& t, uint32_t now);
// Network thread: frees the slots whose readers have all finished.
void free_ended_connections(net_transport& t);

// The session-end step of channel ch's reader for a slot that is in use,
// not registered and not marked for freeing. Returns 2 (being disconnected),
// 3 (closed after the linger) or 0; wait_ms is shortened to the linger's rest
// while a linger runs.
[[nodiscard]] int run_session_end_step(net_transport& t, uint32_t slot, int ch, uint32_t now,
                                       int32_t& wait_ms);
