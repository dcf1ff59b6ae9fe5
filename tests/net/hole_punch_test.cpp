// Hole punching: the queued punches leave as the ten bytes "PUNCH-HOLE",
// once each and in queue order; another transport drops them as short
// frames; the address a viewer is given for a peer.
#include <gtest/gtest.h>

#include "net/hole_punch.h"
#include "net_test_util.h"

namespace {

net_address v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  return make_ipv4_address(a, b, c, d, port);
}

net_address v6(std::initializer_list<uint8_t> bytes, uint16_t port) {
  net_address n{};
  int i = 0;
  for (uint8_t b : bytes) n.ip[i++] = b;
  n.port = port;
  return n;
}

TEST(HolePunch, QueuedPunchesLeaveOnceInOrder) {
  test_transport tt;
  raw_peer first(false), second(false), third(true);
  queue_hole_punch(*tt.t, first.address());
  queue_hole_punch(*tt.t, second.address());
  queue_hole_punch(*tt.t, first.address());
  queue_hole_punch(*tt.t, third.address());
  // Port 0 cannot be a destination: dropped without harm.
  queue_hole_punch(*tt.t, v4(127, 0, 0, 1, 0));
  run_net_cycle(*tt.t);
  EXPECT_EQ(tt.t->punch_count.load(), 0u);
  const std::vector<uint8_t> punch = {'P', 'U', 'N', 'C', 'H', '-', 'H', 'O', 'L', 'E'};
  auto a = first.drain();
  auto b = second.drain();
  auto c = third.drain();
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(a[0], punch);
  EXPECT_EQ(a[1], punch);
  EXPECT_EQ(b[0], punch);
  EXPECT_EQ(c[0], punch);
  // Nothing is repeated by later cycles.
  run_net_cycle(*tt.t);
  EXPECT_TRUE(first.drain(20).empty());
}

TEST(HolePunch, OrderAcrossPeersAndWakeUp) {
  test_transport tt;
  raw_peer peer(false);
  // A punch wakes a sleeping network thread.
  ASSERT_EQ(start_net_thread(*tt.t), 0);
  for (int i = 0; i < 5; ++i) queue_hole_punch(*tt.t, peer.address());
  int got = 0;
  while (got < 5 && !peer.receive(1000).empty()) ++got;
  EXPECT_EQ(got, 5);
}

TEST(HolePunch, AnotherTransportDropsItAsAShortFrame) {
  trace_capture trace;
  test_transport sender, receiver;
  queue_hole_punch(*sender.t, receiver.address(false));
  run_net_cycle(*sender.t);
  receiver.pump();
  EXPECT_EQ(trace.count("net warning: ignore short incoming frame from 127.0.0.1:" +
                        std::to_string(sender.port(false))),
            1);
  EXPECT_EQ(receiver.t->high_water.load(), 0u);
}

TEST(HolePunch, PeerAddressAsTheViewerShouldUseIt) {
  const net_address zero4{};
  struct row {
    net_address peer, viewer, expected;
  };
  const net_address lo4 = v4(127, 0, 0, 1, 5000);
  const net_address lo6 = v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5000);
  net_address none = zero4;
  none.port = 5000;
  const row rows[] = {
      // One machine behind one router: loopback, the peer's port.
      {v4(192, 168, 1, 7, 5000), v4(192, 168, 1, 7, 6000), lo4},
      {v6({0xfd, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 5000),
       v6({0xfd, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 6000), lo6},
      // A public viewer cannot reach a private or loopback peer.
      {v4(10, 0, 0, 2, 5000), v4(8, 8, 4, 4, 6000), none},
      {v4(127, 0, 0, 1, 5000), v4(8, 8, 4, 4, 6000), none},
      // Nor a private viewer a loopback peer.
      {v4(127, 0, 0, 1, 5000), v4(10, 0, 0, 3, 6000), none},
      // Public peers, loopback to loopback, two machines of one network.
      {v4(93, 184, 216, 34, 5000), v4(10, 0, 0, 3, 6000), v4(93, 184, 216, 34, 5000)},
      {v4(93, 184, 216, 34, 5000), v4(8, 8, 4, 4, 6000), v4(93, 184, 216, 34, 5000)},
      {v4(127, 0, 0, 1, 5000), v4(127, 0, 0, 1, 6000), v4(127, 0, 0, 1, 5000)},
      {v4(192, 168, 1, 7, 5000), v4(192, 168, 1, 8, 6000), v4(192, 168, 1, 7, 5000)},
      {v4(172, 20, 0, 1, 5000), v4(10, 1, 1, 1, 6000), v4(172, 20, 0, 1, 5000)},
  };
  for (const row& r : rows) {
    net_address out;
    normalize_peer_address(r.peer, r.viewer, out);
    EXPECT_EQ(compare_net_addresses(out, r.expected), 0)
        << address_text(r.peer.ip) << " for " << address_text(r.viewer.ip) << " gave "
        << address_text(out.ip);
  }
  EXPECT_TRUE(is_public_address(v4(93, 184, 216, 34, 0).ip));
  EXPECT_FALSE(is_public_address(lo6.ip));
  EXPECT_FALSE(is_public_address(v4(169, 254, 3, 3, 0).ip));
}

}  // namespace
