// The TCP listening service: an IPv6 and an IPv4 listener on one port, one
// event for both, and accepting calls from either.
#include <errno.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/trace.h"
#include "net/socket_bind.h"
#include "net/tcp.h"
#include "net/tcp_internal.h"

namespace {

// A listener of the family on port, added to the server's event. Returns the
// descriptor, 0 when the family cannot be had at all (skipped, its error in
// skip_error), or a negated errno.
int open_listener(int family, uint16_t port, int epoll_fd, int& skip_error) {
  int fd = tcp_keep_descriptor(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd < 0) {
    skip_error = fd;
    return 0;
  }
  int rc = tcp_set_stream_options(fd);
  int on = 1;
  // The IPv6 listener leaves IPv4 to its own socket on the same port. Reusing
  // the address lets a restarted server listen while old connections of its
  // port linger in TIME_WAIT; a live listener still refuses a second one.
  if (rc == 0 && family == AF_INET6 &&
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
    rc = -errno;
  if (rc == 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) rc = -errno;
  if (rc == 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) rc = -errno;
  }
  if (rc == 0) {
    int bound = bind_to_any_address(fd, family, port);
    if (bound != 0) rc = errno == EADDRINUSE ? TCP_ADDRESS_IN_USE : -errno;
  }
  if (rc == 0 && listen(fd, 64) != 0) rc = errno == EADDRINUSE ? TCP_ADDRESS_IN_USE : -errno;
  if (rc != 0) {
    close(fd);
    return rc;
  }
  return fd;
}

// Linux hands a call's pending network error to accept: such a call is
// gone, like one that was reset before we took it.
bool accept_found_no_call(int e) {
  switch (e) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

int TCP_create_server(tcp_server& server, uint16_t port, int mode) {
  memset(&server, 0, sizeof server);
  if (port == 0) return TCP_PORT_ZERO;
  int ep = tcp_keep_descriptor(epoll_create1(EPOLL_CLOEXEC));
  if (ep < 0) return ep;
  server.event = ep;
  int last_error = -EAFNOSUPPORT;
  if (mode == TCP_IPV6_ONLY || mode == TCP_BOTH) {
    int fd = open_listener(AF_INET6, port, ep, last_error);
    if (fd < 0) {
      TCP_close_server(server);
      return fd;
    }
    server.socket6 = fd;
  }
  if (mode == TCP_IPV4_ONLY || mode == TCP_BOTH) {
    int fd = open_listener(AF_INET, port, ep, last_error);
    if (fd < 0) {
      TCP_close_server(server);
      return fd;
    }
    server.socket4 = fd;
  }
  if (server.socket6 == 0 && server.socket4 == 0) {
    TCP_close_server(server);
    return last_error;
  }
  return 0;
}

void TCP_close_server(tcp_server& server) {
  if (server.socket6 > 0) close(server.socket6);
  if (server.socket4 > 0) close(server.socket4);
  if (server.event > 0) close(server.event);
  memset(&server, 0, sizeof server);
}

int TCP_wait_server(tcp_server& server, uint32_t time_out_seconds) {
  if (server.event == 0) return -1;
  return tcp_wait_epoll(server.event, time_out_seconds) ? 0 : -1;
}

namespace {

// The listener this thread's last call came from is tried first, so that a
// steady stream of calls of one family costs one accept each, not a failing
// one on the other listener before it.
thread_local bool ipv4_first = false;

// The next call of either listener as a stream socket. The call inherits
// the listener's stream options (buffers, keep-alive and its timings, no
// delay): setting them again would cost six calls per connection.
int accept_call(tcp_server& server, tcp_connection& connection) {
  memset(&connection, 0, sizeof connection);
  const int order[2] = {ipv4_first ? server.socket4 : server.socket6,
                        ipv4_first ? server.socket6 : server.socket4};
  for (int listener : order) {
    if (listener == 0) continue;
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (accept_found_no_call(errno)) continue;
      return -errno;
    }
    fd = tcp_keep_descriptor(fd);
    if (fd < 0) return fd;
    connection.socket = fd;
    connection.ipv6 = listener == server.socket6 ? 1 : 0;
    connection.sent_position = 0;
    connection.received_position = 0x80000000u;
    ipv4_first = connection.ipv6 == 0;
    return 0;
  }
  return TCP_NOTHING_PENDING;
}

}  // namespace

int TCP_incoming_call_without_event(tcp_server& server, tcp_connection& connection) {
  return accept_call(server, connection);
}

int TCP_incoming_call(tcp_server& server, tcp_connection& connection) {
  int rc = accept_call(server, connection);
  if (rc != 0) return rc;
  int32_t event = 0, wake = 0;
  rc = tcp_make_connection_event(int(connection.socket), event, wake);
  if (rc != 0) {
    trace_printf("warning: WSAEventSelect() returned %d\n", rc);
    close(int(connection.socket));
    memset(&connection, 0, sizeof connection);
    return rc;
  }
  connection.event = event;
  connection.wake = wake;
  return 0;
}
