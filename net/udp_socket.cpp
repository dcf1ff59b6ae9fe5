// UDP sockets with packet information, the epoll set and the wake-up.
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "net/socket_bind.h"

namespace {

constexpr int socket_buffer_bytes = 4194304;

int negative_errno() { return errno > 0 ? -errno : -1; }

int bind_udp(int fd, int family, uint16_t port) {
  int r = bind_to_any_address(fd, family, port);
  if (r == 0) return 0;
  return errno == EADDRINUSE ? NET_ADDRESS_IN_USE : negative_errno();
}

uint16_t bound_port(int fd) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

int add_to_epoll(int epoll_fd, int fd, uint32_t events) {
  epoll_event e{};
  e.events = events;
  e.data.fd = fd;
  return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &e) == 0 ? 0 : negative_errno();
}

// Writability is watched only while a send has found the buffer full, as a
// level-triggered EPOLLOUT would otherwise wake the thread at once.
void watch_writable(udp_endpoint& ep, bool on) {
  for (int fd : {ep.socket6, ep.socket4}) {
    if (fd < 0) continue;
    epoll_event e{};
    e.events = EPOLLIN | (on ? uint32_t(EPOLLOUT) : 0u);
    e.data.fd = fd;
    epoll_ctl(ep.epoll_fd, EPOLL_CTL_MOD, fd, &e);
  }
}

// Room for the packet information and the joined datagrams' segment size.
constexpr size_t receive_control_size = sizeof(packet_info::control) + CMSG_SPACE(sizeof(int));

// The sender's address, the packet information of a received message and
// the segment size of datagrams the kernel joined (0 for one datagram).
// Only the packet information goes into info: replies send it back.
void take_sender(msghdr& m, bool v6, const sockaddr_storage& from, net_address& peer,
                 packet_info& info, uint16_t& segment) {
  std::memset(&peer, 0, sizeof peer);
  if (v6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&from);
    std::memcpy(peer.ip, &a->sin6_addr, 16);
    peer.port = ntohs(a->sin6_port);
  } else {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&from);
    peer.ip[10] = peer.ip[11] = 0xff;
    std::memcpy(&peer.ip[12], &a->sin_addr, 4);
    peer.port = ntohs(a->sin_port);
  }
  std::memset(&info, 0, sizeof info);
  segment = 0;
  if (m.msg_flags & MSG_CTRUNC) return;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int size = 0;
      std::memcpy(&size, CMSG_DATA(c), sizeof size);
      segment = uint16_t(std::clamp(size, 0, 65535));
      continue;
    }
    const size_t space = CMSG_SPACE(c->cmsg_len - CMSG_LEN(0));
    if (info.length + space > sizeof info.control) continue;
    std::memcpy(info.control + info.length, c, std::min<size_t>(space, c->cmsg_len));
    info.length += uint32_t(space);
  }
}

// Whether a message's datagram, or each of joined ones, is longer than
// largest.
bool too_long(size_t length, uint16_t segment, size_t largest) {
  return (segment != 0 ? segment : length) > largest;
}

// One receive on fd; NET_WOULD_BLOCK when nothing waits.
int receive_on(int fd, bool v6, std::span<uint8_t> buffer, int& length, net_address& peer,
               packet_info& info) {
  sockaddr_storage from{};
  iovec iov{buffer.data(), buffer.size()};
  alignas(cmsghdr) uint8_t control[receive_control_size];
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return NET_WOULD_BLOCK;
    return negative_errno();
  }
  uint16_t segment;
  take_sender(m, v6, from, peer, info, segment);
  if (m.msg_flags & MSG_TRUNC && (segment == 0 || segment > buffer.size()))
    return -1;  // longer than any frame: lost
  length = segment != 0 ? std::min<int>(int(n), segment) : int(n);
  return 0;
}

// Up to max messages from fd with one call into datagrams[first..]; the
// count taken. status becomes -1 when the call failed or a datagram was
// longer than largest (it is lost; the others are kept).
int receive_many_on(int fd, bool v6, std::span<uint8_t> area, size_t stride, size_t largest,
                    int first, int max, udp_datagram* datagrams, int& status) {
  constexpr int most = UDP_BATCH_MAX;
  mmsghdr messages[most];
  iovec iov[most];
  sockaddr_storage from[most];
  alignas(cmsghdr) uint8_t control[most][receive_control_size];
  max = std::min(max, most);
  for (int i = 0; i < max; ++i) {
    iov[i] = iovec{area.data() + size_t(first + i) * stride, stride};
    msghdr& m = messages[i].msg_hdr;
    m = msghdr{};
    m.msg_name = &from[i];
    m.msg_namelen = sizeof from[i];
    m.msg_iov = &iov[i];
    m.msg_iovlen = 1;
    m.msg_control = control[i];
    m.msg_controllen = sizeof control[i];
    messages[i].msg_len = 0;
  }
  const int n = recvmmsg(fd, messages, unsigned(max), MSG_DONTWAIT, nullptr);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) status = -1;
    return 0;
  }
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    msghdr& m = messages[i].msg_hdr;
    udp_datagram& d = datagrams[first + kept];
    take_sender(m, v6, from[i], d.peer, d.info, d.segment);
    if (m.msg_flags & MSG_TRUNC || too_long(messages[i].msg_len, d.segment, largest)) {
      status = -1;  // longer than any frame: lost
      continue;
    }
    if (d.segment >= messages[i].msg_len) d.segment = 0;
    if (kept != i)
      std::memmove(area.data() + size_t(first + kept) * stride, iov[i].iov_base,
                   messages[i].msg_len);
    d.bytes = area.subspan(size_t(first + kept) * stride, messages[i].msg_len);
    ++kept;
  }
  return kept;
}

}  // namespace

int udp_receive_batch(udp_endpoint& ep, std::span<uint8_t> area, size_t stride, int max,
                      udp_datagram* datagrams, int& status, size_t largest) {
  status = 0;
  if (largest == 0 || largest > stride) largest = stride;
  max = std::min<int>({max, UDP_BATCH_MAX, int(area.size() / stride)});
  ep.alternation = !ep.alternation;
  const bool v6_first = !ep.alternation;
  int count = 0;
  for (int turn = 0; turn < 2 && count < max && status == 0; ++turn) {
    const bool v6 = (turn == 0) == v6_first;
    const int fd = v6 ? ep.socket6 : ep.socket4;
    if (fd < 0) continue;
    count +=
        receive_many_on(fd, v6, area, stride, largest, count, max - count, datagrams, status);
  }
  if (status == 0 && count < max) status = NET_WOULD_BLOCK;
  return count;
}

udp_endpoint::~udp_endpoint() { udp_close_sockets(*this); }

int winsock_startup() { return 0; }

int create_socket(int family, int type, int protocol) {
  int fd = socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return negative_errno();
  int size = socket_buffer_bytes;
  auto fail = [&] {
    int r = negative_errno();
    close(fd);
    return r;
  };
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) return fail();
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) return fail();
  int on = 1;
  if (type == SOCK_STREAM) {
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return fail();
    int idle = 300, interval = 5;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  } else if (type == SOCK_DGRAM) {
    if (family == AF_INET6)
      setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    else
      setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  }
  return fd;
}

void udp_close_sockets(udp_endpoint& ep) {
  for (int* fd : {&ep.socket6, &ep.socket4, &ep.epoll_fd, &ep.wake_fd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  ep.port6 = ep.port4 = 0;
}

int udp_open_sockets(udp_endpoint& ep, uint16_t port, int mode) {
  udp_close_sockets(ep);
  ep.send_would_block = false;
  ep.wake_pending = false;
  ep.alternation = false;
  ep.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (ep.epoll_fd < 0) return negative_errno();
  ep.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int r = ep.wake_fd < 0 ? negative_errno() : add_to_epoll(ep.epoll_fd, ep.wake_fd, EPOLLIN);
  if (r != 0) {
    udp_close_sockets(ep);
    return r;
  }
  int last_error = -1;
  for (int family : {AF_INET6, AF_INET}) {
    if (family == AF_INET6 && mode == UDP_IPV4_ONLY) continue;
    if (family == AF_INET && mode == UDP_IPV6_ONLY) continue;
    int fd = create_socket(family, SOCK_DGRAM, 0);
    if (fd < 0) {
      if (family == AF_INET6) continue;  // a machine without IPv6 still works
      udp_close_sockets(ep);
      return fd;
    }
    (family == AF_INET6 ? ep.socket6 : ep.socket4) = fd;
    int on = 1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Datagrams of one sender may come joined, one receive for a burst; a
    // kernel without it gives them one by one.
    setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on);
    if (family == AF_INET6 && mode == UDP_BOTH &&
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
      r = negative_errno();
    if (r == 0) r = add_to_epoll(ep.epoll_fd, fd, EPOLLIN);
    if (r == 0) r = bind_udp(fd, family, port);
    if (r != 0) {
      udp_close_sockets(ep);
      return r;
    }
    (family == AF_INET6 ? ep.port6 : ep.port4) = bound_port(fd);
    last_error = 0;
  }
  if (ep.socket6 < 0 && ep.socket4 < 0) {
    udp_close_sockets(ep);
    return last_error;
  }
  return 0;
}

int udp_receive(udp_endpoint& ep, std::span<uint8_t> buffer, int& length, net_address& peer,
                packet_info& info) {
  ep.alternation = !ep.alternation;
  const bool v6_first = !ep.alternation;
  for (int turn = 0; turn < 2; ++turn) {
    const bool v6 = (turn == 0) == v6_first;
    int fd = v6 ? ep.socket6 : ep.socket4;
    if (fd < 0) continue;
    int r = receive_on(fd, v6, buffer, length, peer, info);
    if (r != NET_WOULD_BLOCK) return r;
  }
  return NET_WOULD_BLOCK;
}

int udp_set_destination(udp_endpoint& ep, const net_address& peer, const packet_info& info) {
  if (peer.port == 0) return NET_PORT_ZERO;
  if (is_ipv6_address(peer.ip)) {
    if (ep.socket6 < 0) return NET_NO_IPV6_SOCKET;
    ep.destination_is_v6 = true;
    ep.destination6 = sockaddr_in6{};
    ep.destination6.sin6_family = AF_INET6;
    std::memcpy(&ep.destination6.sin6_addr, peer.ip, 16);
    ep.destination6.sin6_port = htons(peer.port);
  } else {
    if (ep.socket4 < 0) return NET_NO_IPV4_SOCKET;
    ep.destination_is_v6 = false;
    ep.destination4 = sockaddr_in{};
    ep.destination4.sin_family = AF_INET;
    std::memcpy(&ep.destination4.sin_addr, &peer.ip[12], 4);
    ep.destination4.sin_port = htons(peer.port);
  }
  ep.destination_info = info;
  if (ep.destination_info.length > sizeof info.control) ep.destination_info.length = 0;
  return 0;
}

int udp_send_segments(udp_endpoint& ep, std::span<const uint8_t> bytes, uint16_t segment) {
  const int fd = ep.destination_is_v6 ? ep.socket6 : ep.socket4;
  if (fd < 0) return ep.destination_is_v6 ? NET_NO_IPV6_SOCKET : NET_NO_IPV4_SOCKET;
  if (ep.segmentation_refused) return NET_NO_SEGMENTATION;
  iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  // The packet information as for one datagram, then the segment size.
  alignas(cmsghdr)
      uint8_t control[sizeof ep.destination_info.control + CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr m{};
  if (ep.destination_is_v6) {
    m.msg_name = &ep.destination6;
    m.msg_namelen = sizeof ep.destination6;
  } else {
    m.msg_name = &ep.destination4;
    m.msg_namelen = sizeof ep.destination4;
  }
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  size_t used = 0;
  if (ep.destination_info.length != 0) {
    std::memcpy(control, ep.destination_info.control, ep.destination_info.length);
    used = CMSG_ALIGN(ep.destination_info.length);
  }
  m.msg_control = control;
  m.msg_controllen = used + CMSG_SPACE(sizeof(uint16_t));
  cmsghdr* c = reinterpret_cast<cmsghdr*>(control + used);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
  ssize_t n = sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
      if (!ep.send_would_block.exchange(true)) watch_writable(ep, true);
      return NET_WOULD_BLOCK;
    }
    if (errno == EINVAL || errno == EIO || errno == EOPNOTSUPP || errno == ENOPROTOOPT) {
      ep.segmentation_refused = true;
      return NET_NO_SEGMENTATION;
    }
    int r = negative_errno();
    if (ep.send_would_block.exchange(false)) watch_writable(ep, false);
    return r;
  }
  if (ep.send_would_block.exchange(false)) watch_writable(ep, false);
  return 0;
}

int udp_send(udp_endpoint& ep, std::span<const uint8_t> bytes) {
  const int fd = ep.destination_is_v6 ? ep.socket6 : ep.socket4;
  if (fd < 0) return ep.destination_is_v6 ? NET_NO_IPV6_SOCKET : NET_NO_IPV4_SOCKET;
  iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) uint8_t control[sizeof ep.destination_info.control];
  msghdr m{};
  if (ep.destination_is_v6) {
    m.msg_name = &ep.destination6;
    m.msg_namelen = sizeof ep.destination6;
  } else {
    m.msg_name = &ep.destination4;
    m.msg_namelen = sizeof ep.destination4;
  }
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  if (ep.destination_info.length != 0) {
    std::memcpy(control, ep.destination_info.control, ep.destination_info.length);
    m.msg_control = control;
    m.msg_controllen = ep.destination_info.length;
  }
  ssize_t n = sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
      if (!ep.send_would_block.exchange(true)) watch_writable(ep, true);
      return NET_WOULD_BLOCK;
    }
    int r = negative_errno();
    if (ep.send_would_block.exchange(false)) watch_writable(ep, false);
    return r;
  }
  if (ep.send_would_block.exchange(false)) watch_writable(ep, false);
  return 0;
}

int wait_for_socket_event(udp_endpoint& ep, uint32_t time_out_ms) {
  epoll_event events[4];
  int n = epoll_wait(ep.epoll_fd, events, 4, int(time_out_ms));
  // Before the drain: a wake-up from now on writes the eventfd again.
  ep.wake_pending.store(false);
  if (n <= 0) return -1;
  // One read resets the eventfd's whole count; a socket event needs none.
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd != ep.wake_fd) continue;
    uint64_t count;
    ssize_t r = read(ep.wake_fd, &count, sizeof count);
    (void)r;
  }
  return 0;
}

void wake_net_thread(udp_endpoint& ep) {
  if (ep.send_would_block.load(std::memory_order_relaxed) || ep.wake_fd < 0) return;
  if (ep.wake_pending.exchange(true)) return;
  uint64_t one = 1;
  ssize_t r = write(ep.wake_fd, &one, sizeof one);
  (void)r;
}

bool socket_event_waiting(udp_endpoint& ep) {
  epoll_event e;
  return epoll_wait(ep.epoll_fd, &e, 1, 0) > 0;
}
