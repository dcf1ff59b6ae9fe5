// TCP connections: options, events, receiving, waiting, closing, moving.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "net/tcp.h"
#include "net/tcp_internal.h"

int tcp_keep_descriptor(int fd) {
  if (fd < 0) return -errno;
  if (fd >= 3) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int e = errno;
  close(fd);
  return high >= 0 ? high : -e;
}

int tcp_set_stream_options(int fd) {
  int size = 4194304, on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) return -errno;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) return -errno;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return -errno;
  int idle = 300, interval = 5;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  tcp_set_no_delay(fd);
  return 0;
}

void tcp_set_no_delay(int fd) {
  // Blocks go out in pieces and the peer answers them: the tail of a block
  // must not sit waiting for the acknowledgement of what went before.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int TCP_make_event(int32_t& event, int32_t& wake) {
  event = wake = 0;
  int ep = tcp_keep_descriptor(epoll_create1(EPOLL_CLOEXEC));
  if (ep < 0) return ep;
  int w = tcp_keep_descriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (w < 0) {
    close(ep);
    return w;
  }
  epoll_event wake_event{};
  wake_event.events = EPOLLIN;
  wake_event.data.fd = w;
  if (epoll_ctl(ep, EPOLL_CTL_ADD, w, &wake_event) != 0) {
    int e = -errno;
    close(ep);
    close(w);
    return e;
  }
  event = ep;
  wake = w;
  return 0;
}

void TCP_close_event(int32_t& event, int32_t& wake) {
  if (event > 0) close(event);
  if (wake > 0) close(wake);
  event = wake = 0;
}

namespace {

// Edge-triggered, as the events of a socket are posted once per change;
// TCP_receive posts again while data is left.
int add_socket_to_event(int fd, int event) {
  epoll_event socket_event{};
  socket_event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  socket_event.data.fd = fd;
  return epoll_ctl(event, EPOLL_CTL_ADD, fd, &socket_event) != 0 ? -errno : 0;
}

}  // namespace

int TCP_lend_event(tcp_connection& connection, int32_t event, int32_t wake) {
  if (connection.socket <= 0 || connection.event != 0 || event <= 0) return -EINVAL;
  // The socket joins the set at the first wait: a call whose request is
  // there already and whose reply fits the send buffer never waits, and
  // spares the epoll_ctl. The wake-up may still be set from the event's last
  // connection; the socket's first edge makes the first wait return at once
  // anyway.
  connection.event = event;
  connection.wake = wake;
  connection.event_lent = TCP_EVENT_LENT_SOCKET_OUTSIDE;
  return 0;
}

int tcp_make_connection_event(int fd, int32_t& event, int32_t& wake) {
  int rc = TCP_make_event(event, wake);
  if (rc != 0) return rc;
  rc = add_socket_to_event(fd, event);
  if (rc != 0) TCP_close_event(event, wake);
  return rc;
}

namespace {

// Resets the hand-set part when it was among what the wait reported.
bool reported(const epoll_event* events, int n, int wake_fd) {
  for (int i = 0; i < n; i++) {
    if (wake_fd > 0 && events[i].data.fd == wake_fd) {
      uint64_t value;
      ssize_t rc = read(wake_fd, &value, sizeof value);
      (void)rc;
    }
  }
  return true;
}

}  // namespace

bool tcp_wait_epoll(int epoll_fd, uint32_t time_out_seconds, int wake_fd) {
  epoll_event events[4];
  if (time_out_seconds > TCP_NO_TIME_LIMIT) {
    for (;;) {
      int n = epoll_wait(epoll_fd, events, 4, -1);
      if (n > 0) return reported(events, n, wake_fd);
      if (n < 0 && errno != EINTR) return false;
    }
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int64_t limit_ms = int64_t(time_out_seconds) * 1000;
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    int64_t left = limit_ms - elapsed;
    if (left < 0) left = 0;
    int n = epoll_wait(epoll_fd, events, 4, int(std::min<int64_t>(left, 1000000000)));
    if (n > 0) return reported(events, n, wake_fd);
    if (n < 0 && errno != EINTR) return false;
    if (n == 0 && left <= 1000000000) return false;
  }
}

void tcp_set_wake(const tcp_connection& connection) {
  if (connection.wake == 0) return;
  uint64_t one = 1;
  ssize_t rc = write(connection.wake, &one, sizeof one);
  (void)rc;  // a full counter is still set
}

bool tcp_errno_is_lost(int e) {
  // ETIMEDOUT and EPIPE are how Linux reports a keep-alive failure and a
  // connection the peer reset before our send.
  return e == ENETRESET || e == ENETDOWN || e == ENETUNREACH || e == ECONNABORTED ||
         e == ECONNRESET || e == ETIMEDOUT || e == EPIPE;
}

int TCP_receive(tcp_connection& connection, std::span<uint8_t> buffer, uint32_t& count) {
  if (count >= buffer.size()) return TCP_BUFFER_FULL;
  size_t want = std::min<size_t>(buffer.size() - count, TCP_RECEIVE_PIECE);
  ssize_t n = recv(int(connection.socket), buffer.data() + count, want, MSG_DONTWAIT);
  if (n < 0) {
    // Nothing there, and no close either (that reads as 0): the look the
    // next wait would take before sleeping has just been taken.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (connection.more_waiting == TCP_LOOK_BEFORE_SLEEPING) connection.more_waiting = 0;
      return 0;
    }
    if (errno == EINTR || errno == ENOMEM) return 0;
    if (tcp_errno_is_lost(errno)) return TCP_CONNECTION_LOST;
    return -errno;
  }
  if (n == 0) return TCP_CONNECTION_LOST;
  count += uint32_t(n);
  connection.received_position += uint32_t(n);
  // The edge that announced these bytes has been consumed: after a full
  // piece more may be left, and the next wait must not sleep. After a short
  // one the peer's close may stand behind it; the wait looks before it
  // sleeps, so that a caller that has all it needs pays nothing for that.
  if (size_t(n) == want)
    connection.more_waiting = TCP_MORE_WAITING;
  else if (connection.more_waiting == 0)
    connection.more_waiting = TCP_LOOK_BEFORE_SLEEPING;
  return 0;
}

namespace {

// What the wait does before it sleeps: 0 when it must not sleep (its event
// counts as set), 1 when it may, 2 when it must do without the set, -1 when
// it has nothing to wait on.
int prepare_wait(tcp_connection& connection) {
  if (connection.event == 0) return -1;
  const uint8_t mark = connection.more_waiting;
  connection.more_waiting = 0;
  if (mark == TCP_MORE_WAITING) return 0;
  if (mark == TCP_LOOK_BEFORE_SLEEPING) {
    pollfd p{int(connection.socket), POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0) return 0;
  }
  if (connection.event_lent == TCP_EVENT_LENT_SOCKET_OUTSIDE) {
    // Added now, the socket reports what it already is (writable, and
    // readable when bytes came since) to the first wait.
    if (add_socket_to_event(int(connection.socket), connection.event) != 0) return 2;
    connection.event_lent = TCP_EVENT_LENT;
  }
  return 1;
}

// The set would not take the socket (no memory, or the watch limit): wait
// on the socket and the wake-up without it. 0 or -1, as a wait.
int wait_outside_the_set(const tcp_connection& connection, uint64_t time_out_ms) {
  pollfd p[2] = {{int(connection.socket), POLLIN | POLLRDHUP, 0}, {connection.wake, POLLIN, 0}};
  int n = poll(p, connection.wake > 0 ? 2 : 1, int(std::min<uint64_t>(time_out_ms, 1000000000)));
  if (n <= 0) return -1;
  if (connection.wake > 0 && (p[1].revents & POLLIN)) {
    uint64_t value;
    ssize_t rc = read(connection.wake, &value, sizeof value);
    (void)rc;
  }
  return 0;
}

}  // namespace

int TCP_wait_event(tcp_connection& connection, uint32_t time_out_seconds) {
  int ready = prepare_wait(connection);
  if (ready <= 0) return ready;
  if (ready == 2) return wait_outside_the_set(connection, uint64_t(time_out_seconds) * 1000);
  return tcp_wait_epoll(connection.event, time_out_seconds, connection.wake) ? 0 : -1;
}

int TCP_wait_event_ms(tcp_connection& connection, uint32_t time_out_ms) {
  int ready = prepare_wait(connection);
  if (ready <= 0) return ready;
  if (ready == 2) return wait_outside_the_set(connection, time_out_ms);
  epoll_event events[4];
  for (;;) {
    int n = epoll_wait(connection.event, events, 4, int(std::min<uint32_t>(time_out_ms, 1000000000)));
    if (n > 0) return reported(events, n, connection.wake) ? 0 : -1;
    if (n == 0 || errno != EINTR) return -1;
  }
}

void TCP_wake(const tcp_connection& connection) { tcp_set_wake(connection); }

void TCP_close_connection(tcp_connection& connection) {
  // The socket's last reference goes with the close, which also takes it
  // out of a lent event's set.
  if (connection.socket > 0) close(int(connection.socket));
  if (!connection.event_lent) {
    if (connection.event > 0) close(connection.event);
    if (connection.wake > 0) close(connection.wake);
  }
  memset(&connection, 0, sizeof connection);
}

void TCP_move_connection(tcp_connection& source, tcp_connection& destination) {
  memcpy(&destination, &source, sizeof destination);
  memset(&source, 0, sizeof source);
}

void TCP_wake_connections(std::span<tcp_handler_entry> entries) {
  for (;;) {
    bool any = false;
    for (tcp_handler_entry& entry : entries) {
      if (entry.connection.wake != 0) {
        tcp_set_wake(entry.connection);
        any = true;
      }
    }
    if (any) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

void CS_free_buffers(std::unique_ptr<tcp_buffer_list>& list) { list.reset(); }
