// TCP: the server's listening service (web site and line protocol on its TCP
// port) and the client connections that scripts open to other hosts.
// Everything is non-blocking: each socket is tied to an event and callers
// wait on that event. Time-outs are in seconds; a value above 4,294,967
// means no limit.
//
// An event is an epoll set: for a connection, its socket edge-triggered
// (new data, send room, connect done, close) beside an eventfd that
// wake-ups and sends set by hand; waiting resets both. A record that is all
// zero holds nothing (descriptors 0..2 are never kept, so 0 means none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Result codes of the TCP layer (others are negated errno values).
enum : int {
  TCP_NOTHING_PENDING = -20000,  // no call waiting
  TCP_PORT_ZERO = -20001,
  TCP_ADDRESS_IN_USE = -20003,
  TCP_TEST_FAILED = -20008,      // the new connection failed its test
  TCP_NOT_CONNECTED = -20009,    // no address could be connected (none, or timed out)
  TCP_BUFFER_FULL = -20012,      // the receive buffer is full
  TCP_CONNECTION_LOST = -20013,  // closed by the peer, or lost
  TCP_ADDRESS_UNUSABLE = -20014,
  TCP_HOST_UNREACHABLE = -20015,
};

// Modes of TCP_create_server.
enum : int { TCP_IPV6_ONLY = 0, TCP_IPV4_ONLY = 1, TCP_BOTH = 2 };

struct tcp_server {
  int32_t socket6;  // listening sockets, 0 when absent
  int32_t socket4;
  int32_t event;  // epoll set over both
};

struct tcp_connection {
  int64_t socket;
  int32_t event;  // epoll set
  int32_t wake;   // its hand-set eventfd
  uint8_t ipv6;
  uint8_t encrypted;
  uint8_t stream_key[16];
  // TCP_MORE_WAITING: set by a receive that may have left bytes behind (or
  // a send's progress on a lent event): the next wait returns at once.
  // TCP_LOOK_BEFORE_SLEEPING: a receive took all there was; the next wait
  // looks whether the peer's close or more bytes came before it sleeps.
  uint8_t more_waiting;
  // Non-zero when the event belongs to the thread serving the connection and
  // outlives it (TCP_lend_event): closing the connection closes only its
  // socket. TCP_EVENT_LENT_SOCKET_OUTSIDE until the first wait adds the
  // socket to the set.
  uint8_t event_lent;
  // Bytes of each direction; the sent position is also the key-stream
  // position of CS_write. Accepted connections count sent from 0 and
  // received from 2^31, connected ones the other way round.
  uint32_t sent_position;
  uint32_t received_position;
};
static_assert(sizeof(tcp_connection) == 48);

enum : uint8_t { TCP_MORE_WAITING = 1, TCP_LOOK_BEFORE_SLEEPING = 2 };
enum : uint8_t { TCP_EVENT_LENT = 1, TCP_EVENT_LENT_SOCKET_OUTSIDE = 2 };

// A handler's slot in the table of TCP_wake_connections.
struct tcp_handler_entry {
  tcp_connection connection;
  uint8_t owner[8];
};

inline constexpr uint32_t TCP_RECEIVE_PIECE = 5840;
inline constexpr uint32_t TCP_NO_TIME_LIMIT = 4294967;  // seconds; above it, no limit

// Listening sockets on port for mode, with backlog 64. 0 or a negative code
// (TCP_PORT_ZERO, TCP_ADDRESS_IN_USE); the record is cleared on failure.
int TCP_create_server(tcp_server& server, uint16_t port, int mode);
void TCP_close_server(tcp_server& server);
// 0 when a call or a close is pending, -1 on time-out.
int TCP_wait_server(tcp_server& server, uint32_t time_out_seconds);
// 0 with a new connection, TCP_NOTHING_PENDING, or a negative code.
int TCP_incoming_call(tcp_server& server, tcp_connection& connection);
// The same without an event: the connection gets one from TCP_lend_event
// before anything waits on it. For services whose threads serve calls one
// after another, each with one event of its own for all of them.
int TCP_incoming_call_without_event(tcp_server& server, tcp_connection& connection);
// An event (epoll set and eventfd) with no socket in it yet. 0 or a
// negated errno.
int TCP_make_event(int32_t& event, int32_t& wake);
void TCP_close_event(int32_t& event, int32_t& wake);
// Lends an event made by TCP_make_event to a connection without one: its
// socket joins the set at the connection's first wait and stays until the
// connection is closed. The caller's
// thread alone may wait on it then (sends mark their progress in the
// record instead of setting the wake-up), and it must not be set by others
// after the close. 0 or a negated errno (the connection is unchanged).
int TCP_lend_event(tcp_connection& connection, int32_t event, int32_t wake);

// Appends what has arrived (at most 5840 bytes a call) to buffer after
// count. 0, possibly with nothing new; TCP_BUFFER_FULL when count has reached
// the buffer's size (the socket is not touched); TCP_CONNECTION_LOST.
int TCP_receive(tcp_connection& connection, std::span<uint8_t> buffer, uint32_t& count);
// 0 when the connection's event was set (it is reset), -1 on time-out.
int TCP_wait_event(tcp_connection& connection, uint32_t time_out_seconds);
// The same with a time-out in milliseconds.
int TCP_wait_event_ms(tcp_connection& connection, uint32_t time_out_ms);
// Sets the connection's event by hand, so that its waiting thread wakes up.
void TCP_wake(const tcp_connection& connection);
void TCP_close_connection(tcp_connection& connection);
// Hands a connection over: destination gets the 48 bytes, source is cleared.
void TCP_move_connection(tcp_connection& source, tcp_connection& destination);
// Sets the event of every entry that holds a connection; while none does,
// looks again every 500 ms.
void TCP_wake_connections(std::span<tcp_handler_entry> entries);

// Connects to the host's addresses in resolver order; 0 at the first that
// connects, else the last address's code (TCP_NOT_CONNECTED when the name
// gives none), traced.
int CS_connect(tcp_connection& connection, const char* host_name, uint16_t port,
               uint32_t time_out_seconds);
// address: 16 bytes, IPv4 as ::ffff:a.b.c.d.
int CS_connect_address(tcp_connection& connection, const uint8_t address[16], uint16_t port,
                       uint32_t time_out_seconds);
void CS_close(tcp_connection& connection);

// One non-blocking send of up to 5840 bytes of block from sent on: 0 (also
// when nothing could go), TCP_BUFFER_FULL when everything was sent already,
// TCP_CONNECTION_LOST, or a negated errno. Progress sets the event.
// more_follows holds the block's tail back until the next send (or the
// close), so that it can share a segment with what comes next.
int TCP_send_some(tcp_connection& connection, std::span<const uint8_t> block, uint32_t& sent,
                  bool more_follows = false);
// Sends every byte within time_out_seconds, encrypted first when the
// connection says so. 0, or -1 after its trace line.
int CS_write(tcp_connection& connection, std::span<const uint8_t> bytes, uint32_t time_out_seconds);

// The stream cipher of encrypted connections: byte p of the stream is XORed
// with byte p mod 16 of AES-128(key, counter block p / 16 as a little-endian
// u32 followed by 12 zero bytes). position is the stream position of
// bytes[0].
void tcp_stream_cipher(const uint8_t key[16], uint32_t position, std::span<uint8_t> bytes);

using tcp_buffer_list = std::vector<std::vector<uint8_t>>;
// Releases every buffer and the list; nothing without a list.
void CS_free_buffers(std::unique_ptr<tcp_buffer_list>& list);
