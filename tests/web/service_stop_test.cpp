// The stop of a TCP service with many connection threads: every call in
// progress is cut (its peer sees the end at once, not at a time-out), every
// thread is joined, and the database the pages read can close after it,
// so that nothing of the service outlives the state it uses at the exit.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/tcp.h"
#include "web/http.h"
#include "web/slot_watch.h"
#include "web/tcp_service.h"
#include "web/web.h"
#include "web_test_util.h"

namespace {

using steady = std::chrono::steady_clock;

// A port no other test process of this run holds.
tcp_service* start_on_free_port(uint16_t& port) {
  for (uint16_t p = uint16_t(21000 + getpid() % 19000);; p = uint16_t(p + 7 < 60000 ? p + 7 : 21000)) {
    int r = 0;
    tcp_service* s = start_tcp_service(p, on_web_connection, WEB_SLOTS, TCP_BOTH, nullptr, r);
    if (s) {
      port = p;
      return s;
    }
  }
}

// True when the peer closed within seconds (read gives 0 or an error).
bool sees_end(int fd, int seconds) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, seconds * 1000) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

TEST(WebServiceStop, CutsTheOpenCallsJoinsEveryThreadAndLetsTheDatabaseClose) {
  auto db = std::make_unique<scratch_web_database>();
  (void)web_service_port();  // fills the pages' configuration, once per process
  uint16_t port = 0;
  tcp_service* service = start_on_free_port(port);
  ASSERT_NE(service, nullptr);

  // Calls that send nothing: each holds a thread for its 10 s wait. They all
  // come from loopback, which is trusted here beyond one address's share.
  set_web_trusted_addresses_for_tests("127.0.0.1");
  constexpr int idle_calls = 300;
  std::vector<int> idle;
  for (int i = 0; i < idle_calls; i++) {
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // Pages are still served beside them.
  std::string reply = exchange(port, "GET /kerova3.css HTTP/1.1\r\nHost: x\r\n\r\n", 20);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 200);
  auto until = steady::now() + std::chrono::seconds(20);
  while (tcp_service_thread_count(service) < uint32_t(idle_calls) && steady::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(tcp_service_thread_count(service), uint32_t(idle_calls));

  const steady::time_point stop = steady::now();
  stop_tcp_service(service);
  // Well before the calls' own 10 s limit.
  EXPECT_LT(std::chrono::duration<double>(steady::now() - stop).count(), 5.0);
  int ended = 0;
  for (int fd : idle) {
    ended += sees_end(fd, 2);
    close(fd);
  }
  EXPECT_EQ(ended, idle_calls);
  // The port is free again: nobody listens on it.
  EXPECT_LT(connect_loopback(port), 0);
  db.reset();  // no thread of the service is left to use it
  set_web_trusted_addresses_for_tests("");
}

TEST(WebServiceStop, StopsAServiceWithNoCallAndToleratesNone) {
  uint16_t port = 0;
  tcp_service* service = start_on_free_port(port);
  ASSERT_NE(service, nullptr);
  const steady::time_point stop = steady::now();
  stop_tcp_service(service);
  EXPECT_LT(std::chrono::duration<double>(steady::now() - stop).count(), 3.0);
  stop_tcp_service(nullptr);
}

}  // namespace
