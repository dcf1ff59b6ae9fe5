// TCP client connections (scripts' links to other hosts) and the block
// writer every TCP user sends with.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/trace.h"
#include "net/address.h"
#include "net/crypto/aes.h"
#include "net/tcp.h"
#include "net/tcp_internal.h"
#include "net/udp_socket.h"
#include "platform/clock.h"

namespace {

int map_connect_error(int e) {
  switch (e) {
    case EADDRNOTAVAIL:
    case EADDRINUSE:
    case EDESTADDRREQ:
    case EINVAL:
      return TCP_ADDRESS_UNUSABLE;
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ECONNREFUSED:
    case ETIMEDOUT:
    case ENETUNREACH:
    case ENETDOWN:
      return TCP_HOST_UNREACHABLE;
    default:
      return -e;
  }
}

}  // namespace

int CS_connect_address(tcp_connection& connection, const uint8_t address[16], uint16_t port,
                       uint32_t time_out_seconds) {
  memset(&connection, 0, sizeof connection);
  if (port == 0) return TCP_PORT_ZERO;
  bool v4 = is_ipv4_address(address);
  int fd = create_socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return fd;
  fd = tcp_keep_descriptor(fd);
  if (fd < 0) return fd;
  tcp_set_no_delay(fd);
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    int e = -errno;
    close(fd);
    return e;
  }
  int32_t event = 0, wake = 0;
  int rc = tcp_make_connection_event(fd, event, wake);
  if (rc != 0) {
    close(fd);
    return rc;
  }
  tcp_connection made{};
  made.socket = fd;
  made.event = event;
  made.wake = wake;
  made.ipv6 = v4 ? 0 : 1;
  int connected;
  if (v4) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    memcpy(&a.sin_addr, address + 12, 4);
    a.sin_port = htons(port);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    memcpy(&a.sin6_addr, address, 16);
    a.sin6_port = htons(port);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (connected != 0) {
    int e = errno;
    if (e != EINPROGRESS && e != EINTR) {
      TCP_close_connection(made);
      return map_connect_error(e);
    }
    // The socket's first edge comes when the attempt ends either way.
    if (!tcp_wait_epoll(made.event, time_out_seconds)) {
      TCP_close_connection(made);
      return TCP_NOT_CONNECTED;
    }
  }
  // An attempt that ended in failure (refused, unreachable) reports it as a
  // refusal at connect would, rather than as a failed test.
  int pending = 0;
  socklen_t length = sizeof pending;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0) {
    TCP_close_connection(made);
    return map_connect_error(pending);
  }
  // The test: a send of nothing passes on a connected socket.
  if (send(fd, "", 0, MSG_NOSIGNAL) != 0) {
    TCP_close_connection(made);
    return TCP_TEST_FAILED;
  }
  // Writable now: the first wait should see it, as it would after an accept.
  tcp_set_wake(made);
  made.sent_position = 0x80000000u;
  made.received_position = 0;
  TCP_move_connection(made, connection);
  return 0;
}

int tcp_connect_first(tcp_connection& connection, std::span<const ip_bytes> addresses,
                      uint16_t port, uint32_t time_out_seconds) {
  memset(&connection, 0, sizeof connection);
  int rc = TCP_NOT_CONNECTED;
  for (const ip_bytes& address : addresses) {
    rc = CS_connect_address(connection, address.data(), port, time_out_seconds);
    if (rc == 0) return 0;
  }
  return rc;
}

int CS_connect(tcp_connection& connection, const char* host_name, uint16_t port,
               uint32_t time_out_seconds) {
  memset(&connection, 0, sizeof connection);
  std::vector<ip_bytes> addresses;
  resolve_host_name(host_name, addresses);
  int rc = tcp_connect_first(connection, addresses, port, time_out_seconds);
  if (rc != 0) trace_printf("error %d in CS_connect()\n", rc);
  return rc;
}

void CS_close(tcp_connection& connection) { TCP_close_connection(connection); }

void tcp_stream_cipher(const uint8_t key[16], uint32_t position, std::span<uint8_t> bytes) {
  aes_key_schedule schedule;
  aes_expand_key(std::span<const uint8_t>(key, 16), schedule);
  uint8_t counter[16] = {}, stream[16];
  uint32_t block = UINT32_MAX;
  for (size_t i = 0; i < bytes.size(); i++, position++) {
    if (position / 16 != block) {
      block = position / 16;
      counter[0] = uint8_t(block);
      counter[1] = uint8_t(block >> 8);
      counter[2] = uint8_t(block >> 16);
      counter[3] = uint8_t(block >> 24);
      aes_encrypt(counter, stream, schedule, schedule.round_count);
    }
    bytes[i] ^= stream[position % 16];
  }
}

namespace {

// TCP_send_some without setting the event.
int send_piece(tcp_connection& connection, std::span<const uint8_t> block, uint32_t& sent,
               bool more_follows = false) {
  if (sent >= block.size()) return TCP_BUFFER_FULL;
  size_t n = std::min<size_t>(block.size() - sent, TCP_RECEIVE_PIECE);
  // Pieces before the block's last may be joined into full segments; the
  // last one pushes everything out, unless the caller has more to follow.
  int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
  if (sent + n < block.size() || more_follows) flags |= MSG_MORE;
  ssize_t rc = send(int(connection.socket), block.data() + sent, n, flags);
  if (rc < 0) {
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ENOMEM) return 0;
    if (tcp_errno_is_lost(e)) return TCP_CONNECTION_LOST;
    return -e;
  }
  sent += uint32_t(rc);
  connection.sent_position += uint32_t(rc);
  return 0;
}

// Sets the event after progress. A lent event is waited on by the
// connection's own thread only: a mark that its next wait returns at once
// does the same without a call.
void note_progress(tcp_connection& connection) {
  if (connection.event_lent)
    connection.more_waiting = TCP_MORE_WAITING;
  else
    tcp_set_wake(connection);
}

}  // namespace

int TCP_send_some(tcp_connection& connection, std::span<const uint8_t> block, uint32_t& sent,
                  bool more_follows) {
  const uint32_t before = sent;
  int rc = send_piece(connection, block, sent, more_follows);
  if (sent != before) note_progress(connection);
  return rc;
}

int CS_write(tcp_connection& connection, std::span<const uint8_t> bytes,
             uint32_t time_out_seconds) {
  std::vector<uint8_t> copy;
  if (connection.encrypted) {
    copy.assign(bytes.begin(), bytes.end());
    tcp_stream_cipher(connection.stream_key, connection.sent_position, copy);
    bytes = copy;
  }
  uint32_t sent = 0;
  const bool limited = time_out_seconds <= TCP_NO_TIME_LIMIT;
  const uint32_t start = clock_read_tick();
  const uint64_t limit_ms = uint64_t(time_out_seconds) * 1000;
  // The event is set once for all the pieces sent, on the way out: the
  // connection is ours alone until we return.
  auto finish = [&](int result) {
    if (sent != 0) note_progress(connection);
    return result;
  };
  for (;;) {
    const uint32_t before = sent;
    int rc = send_piece(connection, bytes, sent);
    if (sent >= bytes.size()) return finish(0);
    if (rc < 0) {
      if (rc == TCP_CONNECTION_LOST)
        trace_printf("error: CS_write() cancelled by broken connection\n");
      else
        trace_printf("error: CS_write() returned error %d\n", rc);
      return finish(-1);
    }
    uint32_t elapsed = clock_read_tick() - start;
    if (limited && elapsed >= limit_ms) {
      trace_printf("error: CS_write() cancelled after waiting %u secs\n", time_out_seconds);
      return finish(-1);
    }
    // Progress: go on sending. Otherwise wait for room, no longer than what
    // is left of the time-out.
    if (sent != before) continue;
    uint32_t wait = limited ? uint32_t((limit_ms - elapsed + 999) / 1000) : time_out_seconds;
    TCP_wait_event(connection, wait);
  }
}
