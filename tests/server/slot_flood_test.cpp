// A flood of empty opening frames against the real kerova_server: 1,030 of
// them from 42 loopback addresses fill all 1024 slots, and real clients
// still log in at once (the flood's connections make way and go after the
// first-answer limit); logged-in sessions never give way to a later wave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "net/frames.h"
#include "test_client.h"

namespace {

// UDP sockets on 127.0.0.2 and up, each sending opening frames with fresh
// connection ids and nothing in them.
struct flood_sockets {
  std::vector<int> fds;
  std::mt19937 random{20261227};
  explicit flood_sockets(int addresses) {
    for (int i = 0; i < addresses; i++) {
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl((127u << 24) | uint32_t(2 + i));
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ADD_FAILURE() << "no socket on 127.0.0." << 2 + i;
        if (fd >= 0) close(fd);
        continue;
      }
      fds.push_back(fd);
    }
  }
  ~flood_sockets() {
    for (int fd : fds) close(fd);
  }
  void send(uint16_t port, int count) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    for (int i = 0; i < count; i++) {
      frame_header h{};
      h.connection_id = uint32_t(random()) | 0x80000000u;
      uint8_t frame[FRAME_HEADER_SIZE];
      const int n = encode_frame(h, {}, frame);
      sendto(fds[size_t(i) % fds.size()], frame, size_t(n), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
    }
  }
};

login_answer answer_named(const std::u16string& name, uint8_t seed) {
  login_answer a;
  a.wanted_name = name;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(seed * 31 + i + 1);
  return a;
}

// Connects and logs in; a try that the server closes (the flood's frames
// still arriving on a slow machine) is made again, as a real client does,
// within a deadline.
std::unique_ptr<test_client> log_in_within(uint16_t port, int key, const std::u16string& name) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    auto c = std::make_unique<test_client>();
    if (c->connect(port) && c->log_in(test_key(key), answer_named(name, uint8_t(key + 1))))
      return c;
  }
  return nullptr;
}

TEST(SlotFlood, EmptyOpeningFramesFromManyAddressesDoNotKeepRealClientsOut) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  flood_sockets flood(42);
  ASSERT_EQ(flood.fds.size(), 42u);
  flood.send(w.port, 1030);
  ASSERT_TRUE(w.wait_for_trace("because we're out of slots", 30))
      << "the flood did not fill the slots";

  // Real clients log in while the slots are taken, and a second wave comes
  // meanwhile. Each connects just before its login, as a real client does:
  // a connection that stays silent is one of those that make way.
  std::thread second_wave([&] { flood.send(w.port, 1030); });
  std::unique_ptr<test_client> ann = log_in_within(w.port, 0, u"Ann");
  second_wave.join();
  EXPECT_TRUE(ann);
  std::unique_ptr<test_client> bob = log_in_within(w.port, 1, u"Bob");
  EXPECT_TRUE(bob);
  std::unique_ptr<test_client> cid = log_in_within(w.port, 2, u"Cid");
  EXPECT_TRUE(cid);
  EXPECT_GE(
      w.count_in_trace("net warning: a connection that has not logged in makes way for a new one"),
      1u);

  // A third wave against the logged-in sessions: they keep their slots,
  // and one more client still gets in.
  const std::string refused = "because we're out of slots";
  const size_t refusals = w.count_in_trace(refused);
  flood.send(w.port, 1030);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (w.count_in_trace(refused) == refusals && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(w.count_in_trace(refused), refusals) << "the third wave did not fill the slots";
  EXPECT_TRUE(log_in_within(w.port, 3, u"Dee"));
  for (test_client* c : {ann.get(), bob.get(), cid.get()})
    if (c) EXPECT_FALSE(c->wait_ended(300));
  w.kill_now();
}

}  // namespace
