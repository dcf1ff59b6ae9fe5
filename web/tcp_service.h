// The generic TCP service under the web site: a listening socket pair, a
// table of connection slots taken lowest first, and reused threads that
// accept calls and hand each one they took to the service's callback
// themselves; a new thread is started only when none is free.
#pragma once

#include <atomic>
#include <cstdint>

#include "web/http.h"

// Calls from one address beyond this many open slots are closed at once,
// unless one of the address's callers has sent so little for so long that
// it is closed instead (web/slot_watch.h). Loopback callers count like any
// other; only the addresses of the setting "web_trusted_addresses" are exempt.
constexpr uint32_t WEB_SLOTS_PER_ADDRESS = 32;
// Calls let in beyond the share when none of the address's callers could
// be closed for them within the wait below.
constexpr uint32_t WEB_SLOTS_PER_ADDRESS_SLACK = 8;
// How long a call waits for a caller to make room, in steps.
constexpr uint32_t WEB_SLOT_WAIT_MS = 250;
constexpr uint32_t WEB_SLOT_WAIT_STEP_MS = 5;

using tcp_connection_callback = void (*)(connection_context& context);

struct tcp_service;

// Opens the port and starts the service's first thread: the service, or
// nullptr with the code of TCP_create_server (or -1: no thread) in result.
[[nodiscard]] tcp_service* start_tcp_service(uint16_t port, tcp_connection_callback callback,
                                             uint32_t slot_count, int listen_mode,
                                             std::atomic<bool>* trace, int& result);
// Ends a started service: no call is taken any more, the open calls' sockets
// are shut down (their callbacks see the end and return), every thread the
// service started is joined, then the port is closed and the record freed.
// nullptr does nothing.
void stop_tcp_service(tcp_service* service);
// Threads the service has started so far (tests).
uint32_t tcp_service_thread_count(tcp_service* service);

// start_tcp_service, then waits for ever; returns only when the port cannot
// be opened, with the code of TCP_create_server. listening (when given) becomes 1 once the
// port is open, -1 when it cannot be.
int run_tcp_service(uint16_t port, tcp_connection_callback callback, uint32_t slot_count,
                    int listen_mode, std::atomic<bool>* trace,
                    std::atomic<int>* listening = nullptr);

// The peer of a connection: 16-byte address (IPv4 as ::ffff:a.b.c.d) and
// port. 0, or -1 when the socket has none.
int TCP_query_remote_address(const tcp_connection& connection, uint8_t address[16],
                             uint16_t& port);

// The web server's callback: the first two bytes choose the cabin protocol
// or HTTP.
void on_web_connection(connection_context& context);

// Fills web_config (routers, pre-handler, the spool folder); done by the
// web server thread, and by tests that call the handlers directly.
void fill_web_server_config();
