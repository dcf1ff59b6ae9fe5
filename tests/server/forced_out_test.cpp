// A user whose client died logs in again: against the real kerova_server,
// the old avatar leaves (its neighbour is told) as the new login proceeds,
// and the old session, whose peer never acknowledges, is disconnected
// within the transport's drain limit instead of the three-minute idle close.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/little_endian.h"
#include "net/connections.h"
#include "net/frames.h"
#include "net/job_types.h"
#include "test_client.h"

namespace {

using steady = std::chrono::steady_clock;

login_answer answer_named(const std::u16string& name, uint8_t seed) {
  login_answer a;
  a.wanted_name = name;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(seed * 29 + i + 1);
  return a;
}

double seconds_since(steady::time_point t) {
  return std::chrono::duration<double>(steady::now() - t).count();
}

// What the dead client left behind: its port and connection, so that a
// raw socket on the same port can ask the server whether it is still open.
struct dead_peer {
  uint16_t port = 0;
  uint32_t connection_id = 0;
  int32_t server_session = -1;
  int fd = -1;
  ~dead_peer() {
    if (fd >= 0) close(fd);
  }
  bool bind_again() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // An empty frame of the old connection on channel 2.
  void probe(uint16_t server_port) const {
    frame_header h{};
    h.connection_id = connection_id;
    h.channel = 2;
    uint8_t frame[FRAME_HEADER_SIZE];
    const int n = encode_frame(h, {}, frame);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(server_port);
    sendto(fd, frame, size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
};

TEST(ForcedOut, DeadClientsSessionEndsWithinSecondsWhenItsUserLogsInAgain) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  auto first = std::make_unique<test_client>();
  test_client other, second;
  std::vector<uint8_t> challenge;
  ASSERT_TRUE(first->connect(w.port));
  ASSERT_TRUE(first->log_in(test_key(0), answer_named(u"Ann", 1), &challenge));
  const uint16_t old_avatar = load_u16(challenge.data() + 260);
  ASSERT_TRUE(other.connect(w.port));
  ASSERT_TRUE(other.log_in(test_key(1), answer_named(u"Cid", 2)));

  // Ann's client dies without a word.
  dead_peer dead;
  dead.port = first->transport().endpoint.port4;
  dead.connection_id = first->transport().connections[first->session()].connection_id;
  dead.server_session = first->server_session(w);
  ASSERT_GE(dead.server_session, 0);
  first.reset();
  ASSERT_TRUE(dead.bind_again());

  // Ann logs in again from a new client.
  ASSERT_TRUE(second.connect(w.port));
  ASSERT_TRUE(second.log_in(test_key(0), answer_named(u"Ann", 3)));
  const steady::time_point proceed = steady::now();

  // Cid sees the old avatar go at once.
  bool gone = false;
  while (!gone && seconds_since(proceed) < 20) {
    std::vector<uint8_t> job = other.receive_type(3, EVENT_TYPE_AVATAR_DISCONNECTED, 1000);
    gone = job.size() == 6 && load_u16(job.data() + 4) == old_avatar;
  }
  EXPECT_TRUE(gone);
  EXPECT_LT(seconds_since(proceed), 3.0) << "the old avatar stayed";

  // The old session is disconnected within the drain limit: a frame of its
  // connection is then one of a disconnected (or freed) session.
  const std::string disconnected = "ignore incoming frame from disconnected session " +
                                   std::to_string(dead.server_session) + " channel 2";
  const std::string freed = "non-existant connection from 127.0.0.1:" + std::to_string(dead.port);
  bool closed = false;
  while (!closed && seconds_since(proceed) < 30) {
    dead.probe(w.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    closed = w.count_in_trace(disconnected) + w.count_in_trace(freed) > 0;
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(seconds_since(proceed), NET_DRAIN_LIMIT_MS / 1000.0 + 3.0)
      << "the old session lingered";
  EXPECT_FALSE(second.wait_ended(300));
  EXPECT_FALSE(other.wait_ended(300));
  w.kill_now();
}

}  // namespace
