// The server's orderly stop on SIGTERM or SIGINT, and its console: the
// lines a service manager shows (standard error, unbuffered, one write a
// line), beside the trace, which keeps everything.
//
// The stop, on the main thread, in this order: the web site takes no more
// calls and its open calls are cut; the transport opens no new connection;
// every logged-in client gets EVENT_TYPE_FORCE_DISCONNECT_CLIENT and every
// connection closes once its queues have left (the channel threads end the
// sessions as on any disconnection, so their last positions are stored);
// the channel threads, the CABIN thread, the scripts' chess searches and
// TCP connections end and are joined, then the network thread; then the
// database and the trace are closed.
#pragma once

#include <cstdint>

// One line on standard error ("\n" added).
void server_console_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The console's reason when the transport could not open its UDP port.
void report_udp_port_failure(uint16_t port, int init_net_result);
// The console's (and trace's) word when the web site could not open its
// TCP port; the server runs on without its site.
void report_tcp_port_failure(uint16_t port, int result);

// Tells every logged-in session that the server leaves and closes every
// connection once its queues have left. Returns the sessions told.
int send_departure_to_sessions();
// Waits until no connection is open and every session record has ended,
// at most milliseconds; true when all ended.
bool wait_for_sessions_to_end(uint32_t milliseconds);

// The whole stop for the signal taken; returns the process's exit status.
int stop_server(int signal_number);
