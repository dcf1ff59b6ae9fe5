// The orderly stop and the console lines.
#include "server/server_stop.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/little_endian.h"
#include "core/stop_signals.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "net/tcp.h"
#include "net/transport.h"
#include "script/chess_games.h"
#include "script/script_tcp.h"
#include "server/channel_threads.h"
#include "server/job_port.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "web/web.h"

namespace {

// Sessions get the transport's drain limit (4 s) to leave, and a little
// more for the channel threads to end them.
constexpr uint32_t SESSION_END_WAIT_MS = 4000 + 2000;
// A script's TCP thread keeps its slot 3 s after its connection closed.
constexpr uint32_t SCRIPT_TCP_END_WAIT_MS = 6000;

// Whether binding the port fails because another socket holds it: the
// transport's own result does not carry the reason.
int udp_bind_error(uint16_t port) {
  for (int family : {AF_INET6, AF_INET}) {
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int r;
    if (family == AF_INET6) {
      int only = 1;
      (void)setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_any;
      r = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      r = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    int e = r != 0 ? errno : 0;
    close(fd);
    if (e != 0) return e;
  }
  return 0;
}

void wait_until(uint32_t milliseconds, bool (*done)()) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool sessions_ended() {
  const server_job_port& port = server_port();
  const uint32_t used = port.slots_used_so_far();
  for (uint32_t s = 0; s < used && s < uint32_t(SESSION_COUNT); s++)
    if (port.session_in_use(s) || session_at(int32_t(s)).state.load() != 0) return false;
  return true;
}

bool script_connections_ended() { return script_tcp_slots_busy() == 0; }

}  // namespace

void server_console_line(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = std::min(size_t(n), sizeof line - 2);
  line[length++] = '\n';
  // One write a line: lines of several threads never mix, and nothing waits
  // in a buffer when the process ends.
  ssize_t written = write(2, line, length);
  (void)written;
}

void report_udp_port_failure(uint16_t port, int init_net_result) {
  int e = udp_bind_error(port);
  if (e == EADDRINUSE) {
    server_console_line("kerova_server: error: UDP port %u is in use (another server runs on it?)",
                        unsigned(port));
    trace_printf("error: UDP port %u is in use\n", unsigned(port));
  } else if (e != 0) {
    server_console_line("kerova_server: error: UDP port %u cannot be opened: %s", unsigned(port),
                        std::strerror(e));
    trace_printf("error: UDP port %u cannot be opened: %s\n", unsigned(port), std::strerror(e));
  } else {
    server_console_line("kerova_server: error: the transport did not start on UDP port %u (%d)",
                        unsigned(port), init_net_result);
  }
}

void report_tcp_port_failure(uint16_t port, int result) {
  if (result == TCP_ADDRESS_IN_USE) {
    server_console_line("kerova_server: error: TCP port %u is in use: the web site is off",
                        unsigned(port));
    trace_printf("error: TCP port %u is in use: the web site is off\n", unsigned(port));
  } else if (result == -EACCES && port < 1024) {
    server_console_line(
        "kerova_server: error: TCP port %u needs root or CAP_NET_BIND_SERVICE: the web site is off",
        unsigned(port));
    trace_printf("error: TCP port %u needs root or CAP_NET_BIND_SERVICE\n", unsigned(port));
  } else {
    server_console_line("kerova_server: error: TCP port %u cannot be opened (%d): the web site is off",
                        unsigned(port), result);
    trace_printf("error: TCP port %u cannot be opened (%d)\n", unsigned(port), result);
  }
}

int send_departure_to_sessions() {
  const server_job_port& port = server_port();
  const uint32_t used = port.slots_used_so_far();
  uint8_t job[4];
  store_u32(job, EVENT_TYPE_FORCE_DISCONNECT_CLIENT);
  int told = 0;
  for (uint32_t s = 0; s < used && s < uint32_t(SESSION_COUNT); s++) {
    if (!port.session_in_use(s)) continue;
    if (session_is_logged_in(int32_t(s))) {
      port.put_job(0, s, {job, sizeof job});
      told++;
    }
    // The last job it takes: it closes once everything has left, or after
    // the drain limit when its peer never acknowledges.
    port.schedule_session_close(s, 0);
  }
  return told;
}

bool wait_for_sessions_to_end(uint32_t milliseconds) {
  wait_until(milliseconds, sessions_ended);
  return sessions_ended();
}

int stop_server(int signal_number) {
  const char* why = stop_signal_name(signal_number);
  server_console_line("kerova_server: stopping (%s)", why);
  trace_printf("info: server stops (%s)\n", why);

  // 1. No new connections: the site, then the transport.
  stop_web_server_thread();
  refuse_new_connections();

  // 2. Every client is told, and the sessions end as on any disconnection.
  int told = send_departure_to_sessions();
  trace_printf("info: stop : %d logged-in session(s) told\n", told);
  if (!wait_for_sessions_to_end(SESSION_END_WAIT_MS))
    trace_printf("warning: stop : sessions still open after %u ms\n",
                 unsigned(SESSION_END_WAIT_MS));

  // 3. The threads that use the database end: their transactions end with them.
  stop_channel_threads();
  stop_minichat_thread();
  wait_for_chess_searches();  // no new one starts: the world thread has ended
  close_all_script_tcp();
  wait_until(SCRIPT_TCP_END_WAIT_MS, script_connections_ended);
  if (!script_connections_ended())
    trace_printf("warning: stop : script TCP connections still open\n");

  // 4. The network thread, the database, then the trace.
  stop_net();
  int r = close_server_database();
  if (r < 0) {
    trace_printf("error: close_server_database() returned %d\n", r);
    server_console_line("kerova_server: error: closing the database returned %d", r);
  }
  trace_printf("info: server stopped (%s)\n", why);
  trace_close();
  server_console_line("kerova_server: stopped (%s)", why);
  return r < 0 ? 1 : 0;
}
