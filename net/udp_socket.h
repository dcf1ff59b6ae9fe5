// The pair of UDP sockets of a transport and their wake-up: an epoll set
// over the IPv6 socket, the IPv4 socket and an eventfd, so the network
// thread sleeps until a datagram arrives, send room returns after a full
// socket buffer, or another thread has queued work.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <span>

#include "net/address.h"

// Result codes of the transport's socket layer.
enum : int {
  NET_WOULD_BLOCK = -20000,      // no datagram waiting, or the send buffer is full
  NET_PORT_ZERO = -20001,        // destination port 0
  NET_ADDRESS_IN_USE = -20003,   // bind found the port taken
  NET_STARTUP_FAILED = -20004,   // the socket layer could not be started
  NET_NO_IPV6_SOCKET = -20005,   // an IPv6 destination without an IPv6 socket
  NET_NO_IPV4_SOCKET = -20006,   // an IPv4 destination without an IPv4 socket
  NET_NO_SEGMENTATION = -20007,  // the kernel does not split a send into datagrams
};

// The local address a datagram arrived at, as control data (IP_PKTINFO or
// IPV6_PKTINFO) and its length; length 0 when none came. Replies carry it
// back so that they leave from the address the peer wrote to.
struct packet_info {
  uint8_t control[40];
  uint32_t length;
};
static_assert(sizeof(packet_info) == 44);

// Socket modes of udp_open_sockets.
enum : int { UDP_IPV6_ONLY = 0, UDP_IPV4_ONLY = 1, UDP_BOTH = 2 };

struct udp_endpoint {
  int socket6 = -1;
  int socket4 = -1;
  int epoll_fd = -1;
  int wake_fd = -1;               // eventfd
  uint16_t port6 = 0, port4 = 0;  // the bound ports
  // Destination of the next send.
  bool destination_is_v6 = false;
  sockaddr_in6 destination6{};
  sockaddr_in destination4{};
  packet_info destination_info{};
  // Set when the last send found the socket buffer full; the socket's
  // writability wakes the network thread then.
  std::atomic<bool> send_would_block{false};
  // Set by the first wake-up after the thread last woke: later ones skip
  // the eventfd write, as the thread will look at their work anyway.
  std::atomic<bool> wake_pending{false};
  bool alternation = false;
  // The kernel refused a segmented send once: datagrams go one by one.
  bool segmentation_refused = false;

  udp_endpoint() = default;
  udp_endpoint(const udp_endpoint&) = delete;
  udp_endpoint& operator=(const udp_endpoint&) = delete;
  ~udp_endpoint();
};

// Nothing to start on Linux; kept so callers keep their order of calls. 0.
[[nodiscard]] int winsock_startup();

// A socket with the options the system always sets (buffers of 4 MiB; for
// stream sockets keep-alive after 300 s idle, probes every 5 s; for datagram
// sockets the packet information on). The socket, or a negative code.
[[nodiscard]] int create_socket(int family, int type, int protocol);

// Opens the sockets of mode on port (0: the system chooses, per family).
// An IPv6 socket that cannot be made is skipped; the IPv6 socket is
// IPv6-only so both families can share the port. 0 or a negative code
// (NET_ADDRESS_IN_USE when the port is taken).
[[nodiscard]] int udp_open_sockets(udp_endpoint& endpoint, uint16_t port, int mode);
// Closes everything the endpoint holds.
void udp_close_sockets(udp_endpoint& endpoint);

// One datagram from either socket, taking turns on which is asked first.
// 0, NET_WOULD_BLOCK when none waits, -1 on another error (a datagram longer
// than the buffer among them: it is lost). Of datagrams the kernel joined
// only the first is kept.
[[nodiscard]] int udp_receive(udp_endpoint& endpoint, std::span<uint8_t> buffer, int& length,
                              net_address& peer, packet_info& info);
// The same for up to max datagrams (at most UDP_BATCH_MAX) with one system
// call per socket: datagram i is placed at area + i * stride. Returns how
// many came; status is 0 when all max came, NET_WOULD_BLOCK when the sockets
// ran dry first, -1 after an error or an overlong datagram (lost; the
// others are returned all the same). Datagrams longer than largest (0: the
// stride) count as overlong.
// The sockets ask the kernel to join consecutive datagrams of one sender
// (UDP GRO): such an entry has segment set, and its bytes are datagrams of
// segment bytes each, the last maybe shorter. A stride of UDP_JOINED_MAX
// never cuts one short.
constexpr int UDP_BATCH_MAX = 16;
constexpr size_t UDP_JOINED_MAX = 65536;
struct udp_datagram {
  std::span<uint8_t> bytes;
  net_address peer;
  packet_info info;
  uint16_t segment = 0;  // 0: one datagram
};
[[nodiscard]] int udp_receive_batch(udp_endpoint& endpoint, std::span<uint8_t> area, size_t stride,
                                    int max, udp_datagram* datagrams, int& status,
                                    size_t largest = 0);
// 0, NET_PORT_ZERO, NET_NO_IPV6_SOCKET or NET_NO_IPV4_SOCKET.
[[nodiscard]] int udp_set_destination(udp_endpoint& endpoint, const net_address& peer,
                                      const packet_info& info);
// Sends to the destination: 0, NET_WOULD_BLOCK (sets the would-block flag)
// or a negative code.
[[nodiscard]] int udp_send(udp_endpoint& endpoint, std::span<const uint8_t> bytes);
// The most datagrams one segmented send carries.
constexpr int UDP_SEGMENTS_MAX = 32;
// Sends bytes to the destination as datagrams of segment bytes each (the
// last may be shorter) with one system call: the kernel splits them (UDP
// segmentation offload), and each leaves as a datagram of its own, as if
// sent one by one. 0 when all went, NET_WOULD_BLOCK (none went: sets the
// would-block flag), NET_NO_SEGMENTATION (none went: the kernel cannot;
// segmentation_refused is set) or another negative code.
[[nodiscard]] int udp_send_segments(udp_endpoint& endpoint, std::span<const uint8_t> bytes,
                                    uint16_t segment);
// Waits for a socket or the wake-up; 0 when woken (the wake-up is reset),
// -1 on time-out. time_out_ms is at most one hour.
[[nodiscard]] int wait_for_socket_event(udp_endpoint& endpoint, uint32_t time_out_ms);
// Wakes the network thread, unless the full send buffer will do it.
void wake_net_thread(udp_endpoint& endpoint);
// Whether a datagram, send room or a wake-up waits now (nothing is taken).
bool socket_event_waiting(udp_endpoint& endpoint);
