// The TCP layer against plain blocking sockets on the same loopback link:
// bulk throughput (one side writes, the other reads everything) and the
// round trip of a small request and its answer. Ours writes with CS_write
// and reads with TCP_receive, at most 5840 bytes a call, waiting on the
// connection's event; the plain side uses send and recv of up to 64 KiB.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "interleaved_rounds.h"
#include "net/tcp.h"

namespace {

constexpr size_t bulk_bytes = 16 << 20;

// Our pair: an accepted connection and the client connection it came from.
struct our_pair {
  tcp_server server{};
  tcp_connection accepted{}, connected{};
  bool ok = false;
  our_pair() {
    for (uint16_t port = 23000; port < 23100 && !ok; port++) {
      if (TCP_create_server(server, port, TCP_IPV4_ONLY) != 0) continue;
      uint8_t self[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
      if (CS_connect_address(connected, self, port, 5) != 0) break;
      for (int i = 0; i < 50; i++) {
        if (TCP_incoming_call(server, accepted) == 0) {
          ok = true;
          break;
        }
        TCP_wait_server(server, 1);
      }
    }
  }
  ~our_pair() {
    TCP_close_connection(accepted);
    CS_close(connected);
    TCP_close_server(server);
  }
};

// Reads exactly n bytes through TCP_receive into a scratch buffer.
bool our_read(tcp_connection& c, std::vector<uint8_t>& buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    uint32_t count = 0;
    std::span<uint8_t> room(buffer.data(), std::min(buffer.size(), n - got));
    if (TCP_receive(c, room, count) != 0) return false;
    if (count == 0) {
      TCP_wait_event(c, 5);
      continue;
    }
    got += count;
  }
  return true;
}

// A plain loopback TCP pair with the same 4 MiB buffers.
struct plain_pair {
  int a = -1, b = -1;
  plain_pair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    socklen_t n = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &n);
    a = socket(AF_INET, SOCK_STREAM, 0);
    int size = 4194304;
    setsockopt(a, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(a, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    b = accept(listener, nullptr, nullptr);
    setsockopt(b, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(b, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    close(listener);
  }
  ~plain_pair() {
    close(a);
    close(b);
  }
};

bool plain_write(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

bool plain_read(int fd, std::vector<uint8_t>& buffer, size_t n) {
  while (n > 0) {
    ssize_t k = recv(fd, buffer.data(), std::min(buffer.size(), n), 0);
    if (k <= 0) return false;
    n -= size_t(k);
  }
  return true;
}

void tcp_bulk_ours(benchmark::State& state) {
  our_pair pair;
  if (!pair.ok) return state.SkipWithError("no loopback pair");
  std::vector<uint8_t> data(bulk_bytes, 0x5a), buffer(65536);
  for (auto _ : state) {
    std::thread writer([&] { CS_write(pair.connected, data, 30); });
    bool read = our_read(pair.accepted, buffer, data.size());
    writer.join();
    if (!read) return state.SkipWithError("receive failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void tcp_bulk_plain(benchmark::State& state) {
  plain_pair pair;
  std::vector<uint8_t> data(bulk_bytes, 0x5a), buffer(65536);
  for (auto _ : state) {
    std::thread writer([&] { plain_write(pair.a, data.data(), data.size()); });
    bool read = plain_read(pair.b, buffer, data.size());
    writer.join();
    if (!read) return state.SkipWithError("receive failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// One request of n bytes out and an answer of n bytes back, the answering
// side on a thread of its own.
void tcp_round_trip_ours(benchmark::State& state) {
  our_pair pair;
  if (!pair.ok) return state.SkipWithError("no loopback pair");
  const size_t n = size_t(state.range(0));
  std::vector<uint8_t> message(n, 1), client_buffer(65536);
  std::atomic<bool> stop{false};
  std::thread answerer([&] {
    std::vector<uint8_t> buffer(65536);
    while (our_read(pair.accepted, buffer, n) && !stop) CS_write(pair.accepted, message, 5);
  });
  for (auto _ : state) {
    CS_write(pair.connected, message, 5);
    if (!our_read(pair.connected, client_buffer, n)) {
      state.SkipWithError("receive failed");
      break;
    }
  }
  stop = true;
  CS_write(pair.connected, message, 5);
  answerer.join();
}

void tcp_round_trip_plain(benchmark::State& state) {
  plain_pair pair;
  const size_t n = size_t(state.range(0));
  std::vector<uint8_t> message(n, 1), client_buffer(65536);
  std::atomic<bool> stop{false};
  std::thread answerer([&] {
    std::vector<uint8_t> buffer(65536);
    while (plain_read(pair.b, buffer, n) && !stop) plain_write(pair.b, message.data(), n);
  });
  for (auto _ : state) {
    plain_write(pair.a, message.data(), n);
    if (!plain_read(pair.a, client_buffer, n)) {
      state.SkipWithError("receive failed");
      break;
    }
  }
  stop = true;
  plain_write(pair.a, message.data(), n);
  answerer.join();
}

// ---- Ours and plain sockets interleaved ------------------------------------
//
// One round on each side, the side that goes first alternating
// (interleaved_rounds.h): a round is one bulk transfer of 16 MiB, or 200
// request and answer exchanges of n bytes; "ours_ms" and "peer_ms" are per
// transfer or exchange.

void tcp_pair_bulk(benchmark::State& state) {
  our_pair ours;
  if (!ours.ok) return state.SkipWithError("no loopback pair");
  plain_pair plain;
  std::vector<uint8_t> data(bulk_bytes, 0x5a), buffer(65536);
  run_interleaved(
      state,
      [&] {
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] { CS_write(ours.connected, data, 30); });
        const bool read = our_read(ours.accepted, buffer, data.size());
        writer.join();
        if (!read) std::abort();
        return seconds_since(start);
      },
      [&] {
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] { plain_write(plain.a, data.data(), data.size()); });
        const bool read = plain_read(plain.b, buffer, data.size());
        writer.join();
        if (!read) std::abort();
        return seconds_since(start);
      });
}

constexpr int exchanges = 200;

void tcp_pair_round_trip(benchmark::State& state) {
  our_pair ours;
  if (!ours.ok) return state.SkipWithError("no loopback pair");
  plain_pair plain;
  const size_t n = size_t(state.range(0));
  std::vector<uint8_t> message(n, 1), client_buffer(65536);
  std::atomic<bool> stop{false};
  std::thread our_answerer([&] {
    std::vector<uint8_t> buffer(65536);
    while (our_read(ours.accepted, buffer, n) && !stop) CS_write(ours.accepted, message, 5);
  });
  std::thread plain_answerer([&] {
    std::vector<uint8_t> buffer(65536);
    while (plain_read(plain.b, buffer, n) && !stop) plain_write(plain.b, message.data(), n);
  });
  run_interleaved(
      state,
      [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < exchanges; ++i) {
          CS_write(ours.connected, message, 5);
          if (!our_read(ours.connected, client_buffer, n)) std::abort();
        }
        return seconds_since(start) / exchanges;
      },
      [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < exchanges; ++i) {
          plain_write(plain.a, message.data(), n);
          if (!plain_read(plain.a, client_buffer, n)) std::abort();
        }
        return seconds_since(start) / exchanges;
      });
  stop = true;
  CS_write(ours.connected, message, 5);
  plain_write(plain.a, message.data(), n);
  our_answerer.join();
  plain_answerer.join();
}

}  // namespace

BENCHMARK(tcp_pair_bulk)->Iterations(pair_rounds())->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(tcp_pair_round_trip)
    ->Arg(1024)
    ->Arg(65536)
    ->Iterations(pair_rounds())
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(tcp_bulk_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(tcp_bulk_plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(tcp_round_trip_ours)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(tcp_round_trip_plain)
    ->Arg(1024)
    ->Arg(65536)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
