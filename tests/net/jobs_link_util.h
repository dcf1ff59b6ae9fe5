// Two transports linked on loopback, each with its network thread, and the
// helpers the end-to-end job tests share: paced puts, collecting readers,
// and a lossy relay between the two.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "net/crypto/sha2.h"
#include "net/jobs.h"
#include "net_test_util.h"

// A job of channel ch: its type, then index and length, then bytes that
// compress as much as `compressible` says (0 random, 1 very).
inline std::vector<uint8_t> make_test_job(uint32_t ch, uint32_t index, uint32_t size,
                                          bool compressible, uint32_t seed = 1) {
  std::vector<uint8_t> job(size);
  const uint32_t type = ch * 1000000 + 10;
  std::mt19937 random(seed * 7919 + index * 104729 + ch);
  for (uint32_t i = 0; i < size; ++i)
    job[i] = compressible ? uint8_t((i / 64) % 7) : uint8_t(random());
  for (uint32_t i = 0; i < 4 && i < size; ++i) job[i] = uint8_t(type >> (8 * i));
  for (uint32_t i = 0; i < 4 && 4 + i < size; ++i) job[4 + i] = uint8_t(index >> (8 * i));
  return job;
}

inline std::array<uint8_t, 32> sha256_of(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, 32> d;
  sha256_context context;
  sha256_init(context);
  sha256_update(context, bytes);
  sha256_final(context, d.data());
  return d;
}

// Looks at done() every millisecond until it holds or deadline_ms have
// passed; the tests wait for conditions this way, never for a fixed time.
template <class F>
bool wait_until(F done, int deadline_ms = 120000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// True when the sender has taken every byte queued on channel ch of a slot.
inline bool channel_all_sent(const net_transport& t, uint32_t slot, uint32_t ch) {
  const channel_state& cs = t.connections[slot].channels[ch];
  return cs.next_send.load() == cs.write_offset.load();
}

// Moves while any connection of the transport has data acknowledged or
// received: on a slow lossy link a channel waits behind the lower ones
// (they go first), and the waits below end only when nothing moves.
inline uint64_t transport_progress(const net_transport& t) {
  uint64_t p = 0;
  for (uint32_t s = 0; s < t.high_water.load(); ++s)
    for (const channel_state& cs : t.connections[s].channels)
      p += uint64_t(cs.una.load()) + cs.received_offset.load();
  return p;
}

// Waits until the session's outgoing queue of ch has room for a largest
// record (asking get_job for the ready-to-send notice), then puts the job.
// false when the notice did not come within wait_ms of the transport's
// last progress, or the session ended.
inline bool put_job_paced(net_transport& t, uint32_t ch, uint32_t session,
                          const std::vector<uint8_t>& job, int wait_ms = 20000) {
  if (!CHANNEL_LOSSY[ch]) {
    bool room;
    {
      checked_lock g(t.channels[ch].put_lock);
      room = outgoing_room(t.connections[session].channels[ch], int(ch)) >=
             job.size() + JOB_RECORD_MAX_EXTRA;
    }
    if (!room) {
      signal_ready_to_send(t, ch, session);
      uint64_t progress = transport_progress(t);
      for (;;) {
        int32_t s;
        std::vector<uint8_t> other;
        const int r = get_job(t, ch, s, other, wait_ms);
        if (r == GET_JOB_READY_TO_SEND && s == int32_t(session)) break;
        if (r == GET_JOB_TIME_OUT && transport_progress(t) != progress) {
          progress = transport_progress(t);
          continue;
        }
        if (r == GET_JOB_TIME_OUT || r == GET_JOB_DISCONNECTING || r == GET_JOB_CLOSED)
          return false;
      }
    }
  }
  if (!t.registered[session]) return false;
  put_job(t, ch, session, job);
  return true;
}

struct linked_transports {
  test_transport server{UDP_BOTH, false};
  test_transport client{UDP_BOTH, true};
  int client_session = -1;
  explicit linked_transports(bool v6, uint32_t level = 18, const net_address* via = nullptr) {
    // Loopback peers never raise the level; the tests want speed, not pacing.
    server.t->throughput_level = level;
    client.t->throughput_level = level;
    EXPECT_EQ(start_net_thread(*server.t), 0);
    EXPECT_EQ(start_net_thread(*client.t), 0);
    client_session = open_connection(*client.t, via ? *via : server.address(v6));
  }
  net_transport& s() { return *server.t; }
  net_transport& c() { return *client.t; }
};

// The jobs one side takes from a channel, collected by a thread of its own.
struct job_collector {
  net_transport& t;
  uint32_t ch;
  size_t want;
  std::vector<std::vector<uint8_t>> jobs;
  std::vector<int> notices;
  int32_t session = -1;
  bool echo = false;  // put every job back to its session
  std::thread thread;
  // With stop given, the collector ends only once *stop is set and nothing
  // more is waiting (idle_ms is then the period of its look at *stop).
  // Without, it ends after idle_ms without a job, or with while_moving
  // after idle_ms without a job and without progress of the transport.
  job_collector(net_transport& transport, uint32_t channel, size_t count, bool echo_back = false,
                int idle_ms = 15000, const std::atomic<bool>* stop = nullptr,
                bool while_moving = false)
      : t(transport), ch(channel), want(count), echo(echo_back) {
    thread = std::thread([this, idle_ms, stop, while_moving] {
      uint64_t progress = transport_progress(t);
      while (jobs.size() < want) {
        int32_t s;
        std::vector<uint8_t> job;
        const bool stopping = stop != nullptr && stop->load();
        const int r = get_job(t, ch, s, job, stopping ? 0 : idle_ms);
        if (r == GET_JOB_TIME_OUT && while_moving && transport_progress(t) != progress) {
          progress = transport_progress(t);
          continue;
        }
        if (r == GET_JOB_TIME_OUT && (stop == nullptr || stopping)) return;
        if (r == GET_JOB_TIME_OUT) continue;
        if (r != GET_JOB_JOB) {
          notices.push_back(r);
          if (r == GET_JOB_DISCONNECTING || r == GET_JOB_CLOSED) return;
          continue;
        }
        session = s;
        if (echo) put_job_paced(t, ch, uint32_t(s), job);
        jobs.push_back(std::move(job));
      }
    });
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  ~job_collector() { join(); }
};

// A UDP relay between a client and a server on loopback that loses,
// duplicates and reorders datagrams in both directions.
struct lossy_relay {
  raw_peer front{false};  // the client's view of the server
  raw_peer back{false};   // the server's view of the client
  uint16_t server_port;
  uint16_t client_port = 0;
  double loss, duplicate, reorder;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> passed{0}, dropped{0};
  std::thread thread;
  lossy_relay(uint16_t server, double loss_rate, double duplicate_rate, double reorder_rate)
      : server_port(server), loss(loss_rate), duplicate(duplicate_rate), reorder(reorder_rate) {
    thread = std::thread([this] { run(); });
  }
  ~lossy_relay() {
    stop = true;
    thread.join();
  }
  net_address address() const { return front.address(); }
  void run() {
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<uint8_t> held[2];
    while (!stop) {
      pollfd p[2] = {{front.fd, POLLIN, 0}, {back.fd, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      for (int side = 0; side < 2; ++side) {
        if (!(p[side].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t n = sizeof from;
        std::vector<uint8_t> d(2048);
        ssize_t k =
            recvfrom(p[side].fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (k <= 0) continue;
        d.resize(size_t(k));
        if (side == 0) client_port = ntohs(from.sin_port);
        const raw_peer& out = side == 0 ? back : front;
        const uint16_t to = side == 0 ? server_port : client_port;
        if (u(random) < loss) {
          ++dropped;
          continue;
        }
        ++passed;
        if (held[side].empty() && u(random) < reorder) {
          held[side] = d;  // goes out after the next one
          continue;
        }
        out.send_to(to, d);
        if (u(random) < duplicate) out.send_to(to, d);
        if (!held[side].empty()) {
          out.send_to(to, held[side]);
          held[side].clear();
        }
      }
    }
  }
};
