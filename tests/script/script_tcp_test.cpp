// Script TCP connections against a loopback peer: framing both ways, the
// one-message-a-second pace, the limits, reopening and closing, and the
// address rule that keeps scripts off loopback unless the settings allow it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "script/script_tcp.h"
#include "tests/platform/temp_folder.h"
#include "tests/script/machine_test_util.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct peer_listener {
  int fd = -1;
  uint16_t port = 0;
  peer_listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~peer_listener() { close(fd); }
  int accept_within(int ms) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    return accept(fd, nullptr, nullptr);
  }
};

bool read_exactly(int fd, uint8_t* p, size_t n, int ms) {
  auto end = clock_type::now() + std::chrono::milliseconds(ms);
  while (n > 0) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count());
    pollfd q{fd, POLLIN, 0};
    if (left <= 0 || poll(&q, 1, left) != 1) return false;
    ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

bool read_frame(int fd, std::u16string& out, int ms = 15000) {
  uint8_t head[2];
  if (!read_exactly(fd, head, 2, ms)) return false;
  size_t n = head[0] | head[1] << 8;
  std::vector<uint8_t> body(2 * n);
  if (n > 0 && !read_exactly(fd, body.data(), body.size(), ms)) return false;
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = char16_t(body[2 * i] | body[2 * i + 1] << 8);
  return true;
}

// True when the other side ended the connection within the time: a close,
// or a reset when it closed with bytes of ours still unread.
bool sees_end(int fd, int ms = 15000) {
  uint8_t b;
  pollfd q{fd, POLLIN, 0};
  return poll(&q, 1, ms) == 1 && read(fd, &b, 1) <= 0;
}

std::vector<uint8_t> frame(const std::u16string& s) {
  std::vector<uint8_t> out{uint8_t(s.size()), uint8_t(s.size() >> 8)};
  for (char16_t c : s) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

struct world_stub {
  script_world_services services;
  uint32_t domain = 9;
  int rank = 0;
  world_stub() {
    services.user = this;
    services.current_object_owner = [](void*, uint8_t key[16]) { std::memset(key, 7, 16); };
    services.current_object_area = [](void*, uint8_t area[2]) { area[0] = area[1] = 3; };
    services.area_domain = [](void* u, const uint8_t*) { return static_cast<world_stub*>(u)->domain; };
    services.member_rank = [](void* u, uint32_t, const uint8_t*) {
      return static_cast<world_stub*>(u)->rank;
    };
  }
};

// A script of object `object`: runs one statement as its start event.
int run_as(world_stub& w, uint32_t object, const std::string& statement, std::string* error = nullptr) {
  test_machine t;
  t.context.world = &w.services;
  t.context.object_id = object;
  t.context.item_nr = 1;
  EXPECT_TRUE(t.load("event start() { " + statement + " }")) << t.error;
  int r = t.run_event(0);
  if (error != nullptr) *error = t.error_text();
  return r;
}

struct script_tcp_fixture : testing::Test {
  temp_folder here;
  std::filesystem::path previous = std::filesystem::current_path();
  world_stub world;
  peer_listener peer;
  std::vector<script_tcp_event> events;

  void allow_loopback(bool allow) {
    std::ofstream(here / "kerova_server.ini")
        << "[settings]\n" << (allow ? "script_tcp_allow = 127.0.0.1, ::1\n" : "");
    drop_settings_cache();
  }
  void SetUp() override {
    std::filesystem::current_path(here.path);
    allow_loopback(true);
  }
  void TearDown() override {
    auto end = clock_type::now() + std::chrono::seconds(30);
    while (script_tcp_slots_busy() > 0 && clock_type::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(script_tcp_slots_busy(), 0);
    std::vector<script_tcp_event> rest;
    take_script_tcp_events(rest);
    std::filesystem::current_path(previous);
    drop_settings_cache();
  }
  std::string open_statement() const {
    return "tcp_open(\"127.0.0.1\", " + std::to_string(peer.port) + ");";
  }
  // Waits until an event of the object arrives; false at the deadline.
  bool next_event(uint32_t object, script_tcp_event& out, int ms = 15000) {
    auto end = clock_type::now() + std::chrono::milliseconds(ms);
    for (;;) {
      take_script_tcp_events(events);
      for (auto it = events.begin(); it != events.end(); ++it) {
        if (load_u32(it->script_id) == object) {
          out = *it;
          events.erase(it);
          return true;
        }
      }
      if (clock_type::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

TEST_F(script_tcp_fixture, RefusedArguments) {
  const char* statements[] = {"tcp_open(\"\", 80);", "tcp_open(\"127.0.0.1\", 0);",
                              "tcp_open(\"127.0.0.1\", 65536);", "tcp_open(chr(300), 80);"};
  for (const char* s : statements) {
    std::string error;
    EXPECT_EQ(run_as(world, 40, s, &error), E_BAD_ARGUMENT) << s;
    EXPECT_EQ(error, "error: bad arguments\n") << s;
  }
  world.rank = -1;
  std::string error;
  EXPECT_EQ(run_as(world, 40, open_statement(), &error), E_BAD_ARGUMENT);
  EXPECT_EQ(error, "");
  world.rank = 0;
  EXPECT_EQ(run_as(world, 40, "tcp_send(\"nobody\"); tcp_close();"), 0) << "no connection: ignored";
  EXPECT_EQ(script_tcp_slots_busy(), 0);
}

TEST_F(script_tcp_fixture, LoopbackNeedsTheSetting) {
  allow_loopback(false);
  ASSERT_EQ(run_as(world, 41, open_statement()), 0);
  script_tcp_event e;
  ASSERT_TRUE(next_event(41, e));
  EXPECT_TRUE(e.disconnected);
  EXPECT_EQ(peer.accept_within(0), -1) << "nothing reached the peer";
}

TEST_F(script_tcp_fixture, MessagesBothWays) {
  ASSERT_EQ(run_as(world, 42, open_statement()), 0);
  int s = peer.accept_within(15000);
  ASSERT_GE(s, 0);
  ASSERT_EQ(run_as(world, 42, "tcp_send(\"hello\"); tcp_send(\"w\" + chr(246) + \"rld\"); tcp_send(\"\");"),
            0);
  std::u16string m;
  ASSERT_TRUE(read_frame(s, m));
  EXPECT_EQ(m, u"hello");
  auto first = clock_type::now();
  ASSERT_TRUE(read_frame(s, m));
  EXPECT_EQ(m, u"w\u00f6rld");
  auto second = clock_type::now();
  ASSERT_TRUE(read_frame(s, m));
  EXPECT_EQ(m, u"");
  EXPECT_GE(second - first, std::chrono::milliseconds(900)) << "one message a second";

  // Two messages in one write, then a third split across writes.
  std::vector<uint8_t> two = frame(u"one");
  std::vector<uint8_t> more = frame(u"two");
  two.insert(two.end(), more.begin(), more.end());
  std::vector<uint8_t> three = frame(u"three");
  two.insert(two.end(), three.begin(), three.begin() + 3);
  ASSERT_EQ(write(s, two.data(), two.size()), ssize_t(two.size()));
  script_tcp_event e;
  ASSERT_TRUE(next_event(42, e));
  EXPECT_EQ(e.message, u"one");
  ASSERT_TRUE(next_event(42, e));
  EXPECT_EQ(e.message, u"two");
  ASSERT_EQ(write(s, three.data() + 3, three.size() - 3), ssize_t(three.size() - 3));
  ASSERT_TRUE(next_event(42, e));
  EXPECT_FALSE(e.disconnected);
  EXPECT_EQ(e.message, u"three");

  // A count above 1024 ends the connection.
  uint8_t too_long[2] = {0x01, 0x04};
  ASSERT_EQ(write(s, too_long, 2), 2);
  ASSERT_TRUE(next_event(42, e));
  EXPECT_TRUE(e.disconnected);
  EXPECT_TRUE(sees_end(s));
  close(s);
}

TEST_F(script_tcp_fixture, AnUnfinishedMessageEndsTheConnection) {
  ASSERT_EQ(run_as(world, 43, open_statement()), 0);
  int s = peer.accept_within(15000);
  ASSERT_GE(s, 0);
  uint8_t one = 5;
  ASSERT_EQ(write(s, &one, 1), 1);
  script_tcp_event e;
  ASSERT_TRUE(next_event(43, e, 20000));
  EXPECT_TRUE(e.disconnected);
  EXPECT_TRUE(sees_end(s));
  close(s);
}

TEST_F(script_tcp_fixture, ReopeningAndClosing) {
  ASSERT_EQ(run_as(world, 44, open_statement()), 0);
  int a = peer.accept_within(15000);
  ASSERT_GE(a, 0);
  ASSERT_EQ(run_as(world, 44, open_statement()), 0);
  EXPECT_TRUE(sees_end(a)) << "the first connection is closed";
  int b = peer.accept_within(15000);
  ASSERT_GE(b, 0);
  std::vector<uint8_t> hi = frame(u"hi");
  ASSERT_EQ(write(b, hi.data(), hi.size()), ssize_t(hi.size()));
  script_tcp_event e;
  ASSERT_TRUE(next_event(44, e));
  EXPECT_FALSE(e.disconnected) << "no TCP_DISCONNECTED for the connection the script replaced";
  EXPECT_EQ(e.message, u"hi");
  ASSERT_EQ(write(b, hi.data(), hi.size()), ssize_t(hi.size()));
  ASSERT_EQ(run_as(world, 44, "tcp_close();"), 0);
  EXPECT_TRUE(sees_end(b));
  auto end = clock_type::now() + std::chrono::seconds(30);
  while (script_tcp_slots_busy() > 0 && clock_type::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(next_event(44, e, 0)) << "nothing after tcp_close";
  close(a);
  close(b);
}

TEST_F(script_tcp_fixture, ThreeConnectionsADomain) {
  std::vector<int> accepted;
  for (uint32_t object = 50; object < 53; ++object) {
    ASSERT_EQ(run_as(world, object, open_statement()), 0);
    accepted.push_back(peer.accept_within(15000));
    ASSERT_GE(accepted.back(), 0);
  }
  ASSERT_EQ(run_as(world, 53, open_statement()), 0);
  EXPECT_EQ(script_tcp_slots_busy(), 3) << "a fourth in the domain gets no slot";
  world.domain = 10;
  ASSERT_EQ(run_as(world, 54, open_statement()), 0);
  EXPECT_EQ(script_tcp_slots_busy(), 4) << "another domain may";
  int other = peer.accept_within(15000);
  EXPECT_GE(other, 0);
  for (uint32_t object = 50; object < 55; ++object) run_as(world, object, "tcp_close();");
  for (int fd : accepted) close(fd);
  if (other >= 0) close(other);
  script_tcp_event e;
  EXPECT_FALSE(next_event(53, e, 0)) << "no event for the refused open";
}

}  // namespace
