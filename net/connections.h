// The connection table of a transport: 1024 slots (the session numbers),
// each a connection_record with its eight channel_states, the index that
// finds a slot by peer address, port and connection id, and the records
// every thread of the transport shares (channel queues, pacing, the cache
// file). One net_transport is the whole transport of a process; tests make
// several.
//
// Lock order: a channel's put or get lock, then the table lock, then the
// session-state lock; the trace lock is a leaf. Fields that another thread
// moves without a lock are atomics: a stale read only delays an action by
// one cycle of the network thread.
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

#include "net/address.h"
#include "net/udp_socket.h"

constexpr uint32_t CONNECTION_SLOTS = 1024;
constexpr int CHANNEL_COUNT = 8;

// Per channel: ring size of the incoming and of the outgoing stream (each a
// power of two), the largest job, and whether lost frames are given up.
inline constexpr uint32_t CHANNEL_QUEUE_CAPACITY[CHANNEL_COUNT] = {
    1048576, 4096, 2097152, 262144, 2097152, 1024, 33554432, 33554432};
inline constexpr uint32_t CHANNEL_MAX_JOB_SIZE[CHANNEL_COUNT] = {
    512, 512, 1049600, 2048, 1049600, 1011, 16777203, 16777203};
inline constexpr bool CHANNEL_LOSSY[CHANNEL_COUNT] = {true, true, false, false,
                                                      false, false, false, false};
// A job record: u32 body length, body, 8-byte tag.
constexpr uint32_t JOB_RECORD_OVERHEAD = 12;

// A stretch of incoming stream bytes stored beyond the received offset.
struct received_range {
  uint32_t start;
  uint32_t length;
};

struct channel_state {
  // Outgoing.
  std::atomic<uint32_t> una{0};           // first byte the peer has not acknowledged
  std::atomic<uint32_t> next_send{0};     // next byte to send (back to una to resend)
  std::atomic<uint32_t> ready_end{0};     // end of the bytes released for sending
  std::atomic<uint32_t> write_offset{0};  // end of the bytes queued
  uint32_t retransmit_deadline = 0;
  uint32_t timed_offset = 0;   // its acknowledgement ends the round-trip measurement
  uint64_t timing_stamp = 0;   // 100-ns send time of the measured frame, 0: none
  // Incoming.
  std::atomic<uint32_t> read_offset{0};      // first byte not taken by the reader
  std::atomic<uint32_t> received_offset{0};  // end of the bytes received in order
  std::atomic<uint32_t> next_record_end{0};  // end of the next whole record (reader's)
  std::vector<received_range> ranges;        // sorted, disjoint, none touching
  uint8_t ack_pending = 0;
  uint32_t ack_deadline = 0;
  // End of the session, as this channel's reader has seen it (states 0..6).
  std::atomic<uint32_t> session_state{0};
  uint32_t linger_deadline = 0;
  std::atomic<uint8_t> ready_to_send_wanted{0};
  // Spill file of the incoming stream (only where the transport spills).
  std::atomic<uint8_t> spilling{0};
  uint32_t spill_number = 0;
  int spill_fd = -1;
  uint32_t spill_base = 0;  // incoming offset at spill file position 0
};

struct connection_record {
  std::atomic<uint8_t> in_use{0};
  std::atomic<uint8_t> free_request{0};  // every channel has finished the session's end
  uint8_t private_peer = 0;              // loopback or private: no throughput level
  std::atomic<uint8_t> immediate_end{0}; // end without linger
  net_address peer{};
  packet_info info{};                    // of the first datagram of an incoming connection
  uint32_t connection_id = 0;            // as held by this side
  channel_state channels[CHANNEL_COUNT];
  uint32_t bytes_in_flight = 0;
  uint32_t frame_overhead = 0;  // 44 (IPv4) or 64 (IPv6): IP and UDP headers and ours
  uint32_t max_payload = 0;     // 532 or 1216
  uint32_t min_window = 0;
  uint32_t window = 0;
  uint32_t slow_start_threshold = 0;
  uint32_t avoidance_accumulator = 0;
  uint32_t srtt = 0;       // ms
  uint32_t deviation = 0;
  uint32_t decay_deadline = 0;
  uint32_t keep_alive_deadline = 0;
  uint32_t idle_deadline = 0;
  // Until the peer has acknowledged something, at most two frames fly: a
  // first frame with a forged source address earns little traffic.
  uint8_t peer_acknowledged = 0;
  std::atomic<uint8_t> channel7_plain{0};
  std::atomic<uint8_t> close_when_drained{0};
  std::atomic<uint32_t> close_delay{0};
  std::atomic<uint8_t> close_timer_armed{0};
  std::atomic<uint32_t> close_time{0};
  uint8_t job_cipher_key[16] = {};
  uint8_t job_tag_key[16] = {};
};

// A binary semaphore (maximum count 1), the only signal to a channel thread.
struct channel_semaphore {
  std::mutex lock;
  std::condition_variable changed;
  bool signalled = false;
  void release();
  // true when signalled (the count is taken), false on time-out; -1 waits for ever.
  bool wait(int32_t time_out_ms);
};

struct channel_queue {
  std::mutex put_lock;   // serialises writers of the channel; guards hold_count
  std::mutex get_lock;   // serialises the reader of the channel
  uint32_t hold_count = 0;
  uint32_t round_robin = 0;  // the reader's next slot
  channel_semaphore semaphore;
};

// The index key: 16 address bytes, the port (big-endian, so ports sort by
// number) and the id as held here.
using connection_key = std::array<uint8_t, 22>;
connection_key make_connection_key(const net_address& peer, uint32_t id);

struct net_transport {
  udp_endpoint endpoint;
  std::unique_ptr<connection_record[]> connections;  // CONNECTION_SLOTS
  std::unique_ptr<std::atomic<uint8_t>[]> registered;  // live: frames, put and get
  std::atomic<uint32_t> high_water{0};  // one more than the highest slot in use
  std::mutex table_lock;                // allocation, index, freeing
  std::mutex session_state_lock;
  std::map<connection_key, uint32_t> index;
  channel_queue channels[CHANNEL_COUNT];
  // The cache file holding every stream byte, a region per slot.
  int cache_fd = -1;
  uint32_t cache_number = 0;
  std::string folder = ".";
  bool spill_switch = false;  // reliable incoming streams spill to files when full
  // Pacing (network thread).
  uint32_t throughput_level = 11;  // send rate 2^level bytes per ms
  uint32_t budget_clock = 0;       // 1/1024 ms
  uint32_t start_slot[CHANNEL_COUNT] = {};
  bool measuring = false;          // throughput measurement
  uint32_t measure_start = 0;
  uint64_t measure_bytes = 0;
  // Hole punches waiting for the network thread.
  std::mutex punch_lock;
  std::deque<net_address> punch_queue;
  std::atomic<uint32_t> punch_count{0};
  std::thread thread;
  std::atomic<bool> stopping{false};

  net_transport();
  ~net_transport();
  net_transport(const net_transport&) = delete;
  net_transport& operator=(const net_transport&) = delete;
};

// Clears a record (it must be off the index).
void clear_connection_record(connection_record& c);
// Per-peer parameters of a new record: overhead, payload, windows, timers.
void init_connection_parameters(connection_record& c, uint32_t now);

// Opens an outgoing connection: the slot, or -1 when all 1024 are in use.
[[nodiscard]] int open_connection(net_transport& t, const net_address& peer);
// Inserts into / removes from the index (table lock held); inserting an
// existing key fails with -2, removing a missing one with -1.
[[nodiscard]] int index_connection(net_transport& t, uint32_t slot);
[[nodiscard]] int unindex_connection(net_transport& t, uint32_t slot);
// A fresh id for the opening side: random, bit 31 set.
uint32_t make_connection_id();
// Clears the registered flag and wakes every channel's reader once.
void close_connection(net_transport& t, uint32_t slot);
// Immediate: the session ends without the linger.
void disconnect_session(net_transport& t, uint32_t session, bool immediate);
// When close-when-drained is set and everything queued is acknowledged: arms
// the close timer (now + close delay) and returns true.
bool check_drained_close(net_transport& t, connection_record& c, uint32_t now);
// Stores the delay and arms the drained close of a registered session.
void schedule_session_close(net_transport& t, uint32_t session, uint32_t delay_ms);
// Network thread: frees the slots whose readers have all finished.
void free_ended_connections(net_transport& t);

// The session-end step of channel ch's reader for a slot that is in use,
// not registered and not marked for freeing. Returns 2 (being disconnected),
// 3 (closed after the linger) or 0; wait_ms is shortened to the linger's rest
// while a linger runs.
[[nodiscard]] int run_session_end_step(net_transport& t, uint32_t slot, int ch, uint32_t now, int32_t& wait_ms);
