// The connection slots of the in-process service: the per-address share of
// the table, and what the trace shows of a traced request.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "core/trace.h"
#include "web/slot_watch.h"
#include "web/tcp_service.h"
#include "web/visitor.h"
#include "web/web.h"
#include "web_test_util.h"

namespace {

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WebService, OneAddressHoldsOnlyItsShareOfTheSlots) {
  // Loopback like any address; the holders below never lag enough to be
  // closed for the newcomer, which is let in only up to the slack.
  set_web_give_way_lag_for_tests(3600000);
  uint16_t port = web_service_port();
  std::vector<int> held;
  for (uint32_t i = 0; i < WEB_SLOTS_PER_ADDRESS + WEB_SLOTS_PER_ADDRESS_SLACK; i++) {
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    send_all(fd, "GE");
    held.push_back(fd);
  }
  // Once all are accepted, one more from the address is closed at once.
  bool refused = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(9);
  while (!refused && std::chrono::steady_clock::now() < end) {
    int fd = connect_loopback(port);
    send_all(fd, "GET /kerova3.css HTTP/1.1\r\n\r\n");
    bool timed_out = false;
    std::string reply = read_until_closed(fd, 5, &timed_out);
    refused = reply.empty() && !timed_out;
    close(fd);
  }
  EXPECT_TRUE(refused);
  for (int fd : held) close(fd);
  set_web_give_way_lag_for_tests(0);
}

// The holder that has sent least for longest makes room for the new call
// of its address; a trusted address is not held to the share at all.
TEST(WebService, AtItsShareTheAddressesSilentCallerGivesWay) {
  uint16_t port = web_service_port();
  set_web_give_way_lag_for_tests(300);
  std::vector<int> held;
  for (uint32_t i = 0; i < WEB_SLOTS_PER_ADDRESS; i++) {
    int fd = connect_loopback_from(port, 0x000A01);
    ASSERT_GE(fd, 0);
    send_all(fd, i == 0 ? "GE" : "GET /kerova3.css HTTP/1.1\r\nX: ");
    held.push_back(fd);
  }
  // The first holder stays silent; the others keep sending a byte of their
  // header every 50 ms. The newcomers come once the silent one lags.
  for (int k = 0; k < 10; k++) {
    for (size_t i = 1; i < held.size(); i++) send_all(held[i], "a");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string reply;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reply.find("HTTP/1.1 200 OK") == std::string::npos && std::chrono::steady_clock::now() < end) {
    for (size_t i = 1; i < held.size(); i++) send_all(held[i], "a");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int fd = connect_loopback_from(port, 0x000A01);
    send_all(fd, "GET /kerova3.css HTTP/1.1\r\n\r\n");
    reply = read_until_closed(fd, 2);
    close(fd);
  }
  EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << "served in place of the silent caller";
  bool timed_out = false;
  EXPECT_EQ(read_until_closed(held[0], 5, &timed_out), "");
  EXPECT_FALSE(timed_out) << "the silent caller was closed";
  for (size_t i = 1; i < held.size(); i++) {
    pollfd p{held[i], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "a sending caller was left alone: " << i;
  }
  for (int fd : held) close(fd);

  // Trusted: 40 silent callers from the address, and one more is served.
  set_web_give_way_lag_for_tests(3600000);
  set_web_trusted_addresses_for_tests("127.0.10.2");
  held.clear();
  for (int i = 0; i < 40; i++) {
    int fd = connect_loopback_from(port, 0x000A02);
    send_all(fd, "GE");
    held.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int fd = connect_loopback_from(port, 0x000A02);
  send_all(fd, "GET /kerova3.css HTTP/1.1\r\n\r\n");
  EXPECT_NE(read_until_closed(fd, 10).find("HTTP/1.1 200 OK"), std::string::npos);
  close(fd);
  for (int h : held) close(h);
  set_web_trusted_addresses_for_tests("");
  set_web_give_way_lag_for_tests(0);
}

TEST(WebService, TraceLeavesOutCookiesAndLoginCodes) {
  scratch_web_database db;
  std::string name = "service_test_" + std::to_string(getpid()) + ".tra";
  trace_open(name.c_str(), 1 << 24, false, false, false);
  web_trace_switch = true;
  uint16_t port = web_service_port();
  std::string secret = "0123456789abcdef0123456789abcdef";
  std::string reply = ::exchange(port, "GET /default.html HTTP/1.1\r\nHost: x\r\nCookie: kerova=" + secret + "\r\n\r\n");
  ASSERT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos);
  size_t at = reply.find("kerova=");
  std::string given = reply.substr(at + 7, 32);
  std::string body = "code=QW3RTY";
  ::exchange(port, "POST /login2.html HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
  web_trace_switch = false;
  std::string text;
  for (int i = 0; i < 200 && text.find("closing connection") == std::string::npos; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = read_file(name);
  }
  EXPECT_NE(text.find("incoming call from 127.0.0.1"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Cookie: ...\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Set-Cookie: ...\""), std::string::npos) << text;
  EXPECT_EQ(text.find(secret), std::string::npos);
  EXPECT_EQ(text.find(given), std::string::npos);
  EXPECT_EQ(text.find("QW3RTY"), std::string::npos);
  unlink(name.c_str());
}

}  // namespace
