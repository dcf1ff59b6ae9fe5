// Script TCP connections against a loopback peer: framing both ways, the
// one-message-a-second pace, the limits, reopening and closing, and the
// address rule that keeps scripts off loopback unless the settings allow it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/wait.h>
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
#include "net/address.h"
#include "script/script_tcp.h"
#include "tests/platform/temp_folder.h"
#include "tests/script/machine_test_util.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct peer_listener {
  int fd = -1;
  uint16_t port = 0;
  // On loopback, or on every IPv4 interface.
  explicit peer_listener(bool all_interfaces = false) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(all_interfaces ? INADDR_ANY : INADDR_LOOPBACK);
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

  void allow_loopback(bool allow) { allow_only(allow ? "127.0.0.1, ::1" : ""); }
  void allow_only(const std::string& list) {
    std::ofstream(here / "kerova_server.ini")
        << "[settings]\n" << (list.empty() ? "" : "script_tcp_allow = " + list + "\n");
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

// The world tick takes one event at a time; what is still queued when the
// script closes its connection never reaches it.
TEST_F(script_tcp_fixture, OneEventTakenAtATimeTheRestDroppedAtClose) {
  ASSERT_EQ(run_as(world, 47, open_statement()), 0);
  int s = peer.accept_within(15000);
  ASSERT_GE(s, 0);
  std::vector<uint8_t> both = frame(u"one");
  std::vector<uint8_t> two = frame(u"two");
  both.insert(both.end(), two.begin(), two.end());
  ASSERT_EQ(write(s, both.data(), both.size()), ssize_t(both.size()));
  auto end = clock_type::now() + std::chrono::seconds(15);
  while (script_tcp_events_waiting() < 2 && clock_type::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(script_tcp_events_waiting(), 2u);
  script_tcp_event e;
  ASSERT_TRUE(take_script_tcp_event(e));
  EXPECT_EQ(e.message, u"one");
  ASSERT_EQ(run_as(world, 47, "tcp_close();"), 0);
  EXPECT_FALSE(take_script_tcp_event(e)) << "the second message went with the connection";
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

// The host's own interface addresses as texts (IPv6 link-local ones need
// a scope and are refused as a range anyway).
std::vector<std::string> own_address_texts() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* a = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr)) continue;
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    out.push_back(text);
  }
  freeifaddrs(list);
  return out;
}

// Every address a spelling resolves to is refused (true), or every one is
// allowed (false); a spelling that resolves to nothing fails the test.
void expect_spelling(const std::string& spelling, bool refused) {
  std::vector<ip_bytes> addresses;
  resolve_host_name(spelling.c_str(), addresses);
  ASSERT_FALSE(addresses.empty()) << spelling << " does not resolve";
  for (const ip_bytes& a : addresses)
    EXPECT_EQ(script_tcp_address_allowed(a.data()), !refused)
        << spelling << " as " << address_text(a.data());
}

TEST_F(script_tcp_fixture, SpecialAddressesInEverySpelling) {
  allow_loopback(false);
  const char* refused[] = {
      // loopback
      "127.0.0.1", "127.1", "127.0.1", "0x7f.0.0.1", "0177.0.0.1", "2130706433", "0x7f000001",
      "127.255.255.254", "localhost", "::1", "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1", "::ffff:7f00:1",
      "::127.0.0.1",
      // this network, unspecified
      "0.0.0.0", "0", "0x0", "0.1.2.3", "::", "::ffff:0.0.0.0",
      // private, link-local, cloud metadata
      "10.0.0.1", "012.1", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.169.254",
      "0xa9fea9fe", "fe80::1", "fc00::1", "fd12:3456::1", "fec0::1",
      // shared address space, protocol assignments, documentation, benchmarking
      "100.64.0.1", "100.127.255.254", "::ffff:100.64.0.1", "192.0.0.170", "192.0.2.1",
      "198.51.100.7", "203.0.113.9", "198.18.0.1", "198.19.255.1", "192.88.99.1", "2001:db8::1",
      "3fff::1", "2001::1", "2001:0:4136:e378::1",
      // multicast, reserved, broadcast
      "224.0.0.1", "239.255.255.250", "240.0.0.1", "255.255.255.255", "ff02::1", "ff05::1:3",
      "100::1", "5f00::1", "4000::1", "::ffff:0:7f00:1",
      // IPv4 addresses carried in IPv6 forms
      "::ffff:169.254.169.254", "64:ff9b::7f00:1", "64:ff9b::a9fe:a9fe", "64:ff9b::6440:1",
      "2002:7f00:1::", "2002:a9fe:a9fe::1", "2002:c000:201::"};
  for (const char* spelling : refused) expect_spelling(spelling, true);
  const char* allowed[] = {"8.8.8.8",     "1.1.1.1",      "100.128.0.1",          "172.32.0.1",
                           "192.0.3.1",   "198.20.0.1",   "223.255.255.1",        "11.0.0.1",
                           "2606:4700:4700::1111", "2a00:1450::1", "64:ff9b::808:808",
                           "2002:808:808::1"};
  for (const char* spelling : allowed) expect_spelling(spelling, false);
  // The host's own addresses, whatever their range, found now.
  std::vector<std::string> own = own_address_texts();
  ASSERT_FALSE(own.empty());
  for (const std::string& spelling : own) expect_spelling(spelling, true);
  // The setting names exceptions, address by address.
  allow_only("100.64.0.1, " + own.back());
  expect_spelling("100.64.0.1", false);
  expect_spelling(own.back(), false);
  expect_spelling("100.64.0.2", true);
}

// A service bound to every interface is out of reach through the host's
// own non-loopback addresses.
TEST_F(script_tcp_fixture, OwnInterfaceAddressesAreRefused) {
  allow_loopback(false);
  peer_listener everywhere(true);
  uint32_t object = 60;
  for (const std::string& own : own_address_texts()) {
    if (own.find(':') != std::string::npos || own.rfind("127.", 0) == 0) continue;
    ASSERT_EQ(run_as(world, object, "tcp_open(\"" + own + "\", " + std::to_string(everywhere.port) + ");"),
              0);
    script_tcp_event e;
    ASSERT_TRUE(next_event(object, e)) << own;
    EXPECT_TRUE(e.disconnected) << own;
    EXPECT_EQ(everywhere.accept_within(0), -1) << own << " reached the service";
    ++object;
  }
}

// The phone booths speak to this server's own web port: there, and only
// there, a script reaches this host (loopback and its interfaces) without
// the setting; the same host on another port stays closed.
TEST_F(script_tcp_fixture, ThisHostIsOpenOnTheSitePortAlone) {
  allow_loopback(false);
  peer_listener site(true), other(true);
  set_script_tcp_site_port(site.port);
  std::vector<std::string> hosts = {"127.0.0.1"};
  for (const std::string& own : own_address_texts())
    if (own.find(':') == std::string::npos && own.rfind("127.", 0) != 0) hosts.push_back(own);
  // Each open waits for the slots of the last ones (three a domain).
  auto slots_free = [] {
    auto end = clock_type::now() + std::chrono::seconds(30);
    while (script_tcp_slots_busy() > 0 && clock_type::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return script_tcp_slots_busy() == 0;
  };
  uint32_t object = 80;
  for (const std::string& host : hosts) {
    ASSERT_TRUE(slots_free());
    ASSERT_EQ(run_as(world, object, "tcp_open(\"" + host + "\", " + std::to_string(site.port) + ");"), 0);
    int s = site.accept_within(15000);
    EXPECT_GE(s, 0) << host << " did not reach the site port";
    if (s >= 0) close(s);
    ASSERT_EQ(run_as(world, object, "tcp_close();"), 0);
    ++object;
    ASSERT_TRUE(slots_free());
    ASSERT_EQ(run_as(world, object, "tcp_open(\"" + host + "\", " + std::to_string(other.port) + ");"), 0);
    script_tcp_event e;
    ASSERT_TRUE(next_event(object, e)) << host;
    EXPECT_TRUE(e.disconnected) << host;
    EXPECT_EQ(other.accept_within(0), -1) << host << " reached another port";
    ++object;
  }
  set_script_tcp_site_port(0);
}

// In a network namespace of its own (root only): a public-looking address
// and one of the shared address space come up on an interface while the
// server runs; both are refused from then on, on any port, unless
// the setting names them.
TEST_F(script_tcp_fixture, NewInterfacesCountInANamespace) {
  if (std::getenv("KEROVA_SCRIPT_TCP_NETNS") == nullptr) {
    if (geteuid() != 0 || std::system("unshare --net true 2>/dev/null") != 0)
      GTEST_SKIP() << "needs root and unshare";
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string command = "KEROVA_SCRIPT_TCP_NETNS=1 unshare --net '" + self +
                          "' --gtest_filter=script_tcp_fixture.NewInterfacesCountInANamespace"
                          " > netns.log 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in("netns.log");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    return;
  }
  allow_loopback(false);
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  const std::string public_one = "45.33.32.156";
  expect_spelling(public_one, false);
  ASSERT_EQ(std::system(("ip addr add " + public_one + "/32 dev lo && "
                         "ip addr add 100.64.0.1/32 dev lo").c_str()),
            0);
  expect_spelling(public_one, true);
  peer_listener everywhere(true);
  const std::string port = std::to_string(everywhere.port);
  uint32_t object = 70;
  for (const std::string& target : {public_one, std::string("100.64.0.1")}) {
    ASSERT_EQ(run_as(world, object, "tcp_open(\"" + target + "\", " + port + ");"), 0);
    script_tcp_event e;
    ASSERT_TRUE(next_event(object, e)) << target;
    EXPECT_TRUE(e.disconnected) << target;
    EXPECT_EQ(everywhere.accept_within(0), -1) << target << " reached the service";
    ++object;
  }
  allow_only(public_one);
  ASSERT_EQ(run_as(world, object, "tcp_open(\"" + public_one + "\", " + port + ");"), 0);
  int s = everywhere.accept_within(15000);
  EXPECT_GE(s, 0) << "the setting lets the script reach it";
  run_as(world, object, "tcp_close();");
  if (s >= 0) close(s);
}

}  // namespace
