// Pieces shared by the TCP service and client files.
#pragma once

#include <cstdint>
#include <span>

#include "net/address.h"
#include "net/tcp.h"

// Keeps descriptors at 3 or above, so a zero field always means "none".
// Returns the descriptor to keep, or a negated errno (fd closed).
[[nodiscard]] int tcp_keep_descriptor(int fd);
// 4 MiB buffers, keep-alive after 300 s idle with probes every 5 s. 0 or a
// negated errno (the keep-alive timings themselves are best effort).
[[nodiscard]] int tcp_set_stream_options(int fd);
// Sends each piece at once, without waiting for acknowledgements (best effort).
void tcp_set_no_delay(int fd);
// A connection's epoll set over the socket and a new eventfd. 0 or a
// negated errno (nothing is left open then).
[[nodiscard]] int tcp_make_connection_event(int fd, int32_t& event, int32_t& wake);
// Waits on an epoll set for up to the time-out: true when it reported. A
// reported wake_fd (an eventfd of the set) is reset.
bool tcp_wait_epoll(int epoll_fd, uint32_t time_out_seconds, int wake_fd = 0);
// Sets a connection's hand-set event.
void tcp_set_wake(const tcp_connection& connection);
// A send, receive or connect errno that means the connection is gone.
bool tcp_errno_is_lost(int e);
// Tries the addresses in order: 0 at the first that connects, else the last
// one's code (TCP_NOT_CONNECTED when there is none). Silent; CS_connect traces.
[[nodiscard]] int tcp_connect_first(tcp_connection& connection, std::span<const ip_bytes> addresses,
                                    uint16_t port, uint32_t time_out_seconds);
