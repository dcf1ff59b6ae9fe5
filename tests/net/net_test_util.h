// Helpers of the transport tests: scratch folders, a captured trace, raw
// UDP peers, frames coded independently with OpenSSL and zlib, and opened
// transports.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/trace.h"
#include "net/channel_stream.h"
#include "net/connections.h"
#include "net/frames.h"
#include "net/sender.h"
#include "net/transport.h"
#include "platform/clock.h"

struct net_temp_folder {
  std::string path;
  net_temp_folder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kerova-net-XXXXXX";
    if (char* made = mkdtemp(pattern.data())) path = made;
  }
  ~net_temp_folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The trace file of a test, without date prefixes.
struct trace_capture {
  net_temp_folder dir;
  trace_capture() {
    trace_reset_for_tests();
    trace_open((dir / "net.tra").c_str(), trace_size_limit, false, false, false);
  }
  ~trace_capture() { trace_reset_for_tests(); }
  std::vector<std::string> lines() const {
    std::ifstream in(dir / "net.tra", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::vector<std::string> out;
    std::string text = s.str();
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return out;
  }
  int count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : lines()) n += l == line;
    return n;
  }
};

// A plain UDP socket on loopback (v6: ::1, else 127.0.0.1).
struct raw_peer {
  int fd = -1;
  bool v6 = false;
  uint16_t port = 0;
  explicit raw_peer(bool ipv6) : v6(ipv6) {
    fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t n;
    if (v6) {
      auto* s = reinterpret_cast<sockaddr_in6*>(&a);
      s->sin6_family = AF_INET6;
      s->sin6_addr = in6addr_loopback;
      n = sizeof *s;
    } else {
      auto* s = reinterpret_cast<sockaddr_in*>(&a);
      s->sin_family = AF_INET;
      s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      n = sizeof *s;
    }
    bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~raw_peer() { close(fd); }
  net_address address() const {
    return v6 ? make_ipv6_loopback(port) : make_ipv4_address(127, 0, 0, 1, port);
  }
  void send_to(uint16_t to_port, const std::vector<uint8_t>& bytes) const {
    sockaddr_storage a{};
    socklen_t n;
    if (v6) {
      auto* s = reinterpret_cast<sockaddr_in6*>(&a);
      s->sin6_family = AF_INET6;
      s->sin6_addr = in6addr_loopback;
      s->sin6_port = htons(to_port);
      n = sizeof *s;
    } else {
      auto* s = reinterpret_cast<sockaddr_in*>(&a);
      s->sin_family = AF_INET;
      s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      s->sin_port = htons(to_port);
      n = sizeof *s;
    }
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), n);
  }
  // One datagram, waiting up to wait_ms; empty when none came.
  std::vector<uint8_t> receive(int wait_ms = 1000) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return {};
    std::vector<uint8_t> b(65536);
    ssize_t n = recv(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? size_t(n) : 0);
    return b;
  }
  // Every datagram waiting now.
  std::vector<std::vector<uint8_t>> drain(int wait_ms = 50) const {
    std::vector<std::vector<uint8_t>> out;
    for (;;) {
      auto d = receive(wait_ms);
      if (d.empty()) return out;
      out.push_back(std::move(d));
    }
  }
};

// AES-128 of one block by OpenSSL.
inline void openssl_aes_block(const uint8_t key[16], const uint8_t in[16], uint8_t out[16],
                              bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_CipherUpdate(ctx, out, &n, in, 16);
  EVP_CIPHER_CTX_free(ctx);
}

struct plain_frame {
  uint32_t id, send, ack;
  uint8_t channel;
  uint32_t sum;
  bool sum_ok;
  std::vector<uint8_t> payload;
};

// A frame decoded with OpenSSL and zlib's Adler-32, not our code.
inline plain_frame open_frame(const std::vector<uint8_t>& d,
                              const uint8_t* key = default_frame_key) {
  plain_frame f{};
  if (d.size() < 16) return f;
  uint8_t h[16];
  openssl_aes_block(key, d.data(), h, false);
  f.id = load_u32(h);
  f.send = load_u32(h + 4);
  f.ack = load_u32(h + 8);
  f.channel = h[12];
  f.sum = uint32_t(h[13]) | uint32_t(h[14]) << 8 | uint32_t(h[15]) << 16;
  uLong a = adler32(1, h, 13);
  a = adler32(a, d.data() + 16, uInt(d.size() - 16));
  f.sum_ok = (a & 0xffffff) == f.sum;
  f.payload.assign(d.begin() + 16, d.end());
  return f;
}

// A frame built with OpenSSL and zlib.
inline std::vector<uint8_t> seal_frame(uint32_t id, uint32_t send, uint32_t ack, uint8_t channel,
                                       const std::vector<uint8_t>& payload,
                                       const uint8_t* key = default_frame_key) {
  uint8_t h[16];
  store_u32(h, id);
  store_u32(h + 4, send);
  store_u32(h + 8, ack);
  h[12] = channel;
  uLong a = adler32(1, h, 13);
  if (!payload.empty())
    a = adler32(a, payload.data(), uInt(payload.size()));  // NULL would restart it
  h[13] = uint8_t(a);
  h[14] = uint8_t(a >> 8);
  h[15] = uint8_t(a >> 16);
  std::vector<uint8_t> out(16);
  openssl_aes_block(key, h, out.data(), true);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A transport opened in a scratch folder, driven by the test (no thread).
struct test_transport {
  net_temp_folder dir;
  std::unique_ptr<net_transport> t = std::make_unique<net_transport>();
  explicit test_transport(int mode = UDP_BOTH, bool spill = false) {
    EXPECT_EQ(open_transport(*t, 0, spill, mode, dir.path.c_str()), 0);
  }
  net_address address(bool v6) const {
    return v6 ? make_ipv6_loopback(t->endpoint.port6)
              : make_ipv4_address(127, 0, 0, 1, t->endpoint.port4);
  }
  uint16_t port(bool v6) const { return v6 ? t->endpoint.port6 : t->endpoint.port4; }
  // Receive cycles until the datagrams sent so far have been taken.
  void pump(int cycles = 3) {
    for (int i = 0; i < cycles; ++i) {
      usleep(2000);
      run_net_cycle(*t);
    }
  }
  connection_record& slot(uint32_t s) { return t->connections[s]; }
};

// The manual clock for the test's life.
struct manual_clock_scope {
  explicit manual_clock_scope(uint32_t tick = 1000000, int64_t stamp = 133000000000000000LL) {
    use_manual_clock(stamp, tick, 0);
  }
  ~manual_clock_scope() { set_clock_source(nullptr); }
};

// Puts bytes on a channel as a writer does (under the put lock).
inline int put_bytes(net_transport& t, uint32_t slot, int ch, const std::vector<uint8_t>& bytes) {
  checked_lock g(t.channels[ch].put_lock);
  return append_outgoing_bytes(t, slot, ch, bytes);
}

// A job record around body (length, body, zero tag).
inline std::vector<uint8_t> make_record(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> r(4);
  store_u32(r.data(), uint32_t(body.size()));
  r.insert(r.end(), body.begin(), body.end());
  r.resize(r.size() + 8, 0);
  return r;
}
