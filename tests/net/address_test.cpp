// Address classes, texts, resolution and the UDP endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <netinet/tcp.h>

#include "jobs_link_util.h"
#include "net_test_util.h"

namespace {

ip_bytes v6(std::initializer_list<uint16_t> groups) {
  ip_bytes ip{};
  int i = 0;
  for (uint16_t g : groups) {
    ip[2 * i] = uint8_t(g >> 8);
    ip[2 * i + 1] = uint8_t(g);
    ++i;
  }
  return ip;
}

ip_bytes v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  net_address n = make_ipv4_address(a, b, c, d, 0);
  ip_bytes ip;
  std::memcpy(ip.data(), n.ip, 16);
  return ip;
}

TEST(AddressText, CompressedForms) {
  struct row {
    ip_bytes ip;
    const char* text;
  } rows[] = {
      {v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), "[fe80::1]"},
      {v6({1, 0, 2, 0, 0, 0, 0, 0}), "[1:0:2::]"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "[::1]"},
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), "[::]"},
      {v4(10, 1, 2, 3), "10.1.2.3"},
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "[2001:db8::1:0:0:1]"},  // first of equal runs
      {v6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}), "[2001:db8:0:1::1]"},    // longest run wins
      {v6({0xabcd, 0xef01, 0x2345, 0x6789, 0xabcd, 0xef01, 0x2345, 0x6789}),
       "[abcd:ef01:2345:6789:abcd:ef01:2345:6789]"},
      {v6({0, 0, 0, 0, 0, 0xfffe, 0x0102, 0x0304}), "[::fffe:102:304]"},
      {v4(255, 255, 255, 255), "255.255.255.255"},
  };
  for (const row& r : rows) {
    char text[address_text_capacity];
    int n = format_address(r.ip.data(), text);
    EXPECT_STREQ(text, r.text);
    EXPECT_EQ(n, int(std::strlen(r.text)));
  }
}

TEST(AddressClass, FamiliesLoopbackPrivate) {
  struct row {
    ip_bytes ip;
    bool ipv4, loopback, privat;
    // clang-format off
  } rows[] = {
      {v4(127, 0, 0, 1), true, true, false},   {v4(127, 9, 9, 9), true, true, false},
      {v4(10, 0, 0, 1), true, false, true},    {v4(169, 254, 3, 4), true, false, true},
      {v4(172, 16, 0, 1), true, false, true},  {v4(172, 31, 255, 1), true, false, true},
      {v4(172, 32, 0, 1), true, false, false}, {v4(172, 15, 0, 1), true, false, false},
      {v4(192, 168, 1, 1), true, false, true}, {v4(192, 169, 1, 1), true, false, false},
      {v4(198, 18, 0, 1), true, false, false}, {v4(8, 8, 8, 8), true, false, false},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), false, true, false},
      {v6({0xfc00, 0, 0, 0, 0, 0, 0, 1}), false, false, true},
      {v6({0xfdff, 0, 0, 0, 0, 0, 0, 1}), false, false, true},
      {v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), false, false, true},
      {v6({0xfebf, 0, 0, 0, 0, 0, 0, 1}), false, false, true},
      {v6({0xfec0, 0, 0, 0, 0, 0, 0, 1}), false, false, false},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), false, false, false},
      {v6({0, 0, 0, 0, 0, 0xfffe, 0x7f00, 1}), false, false, false},  // not the mapped prefix
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(address_text(r.ip.data()));
    EXPECT_EQ(is_ipv4_address(r.ip.data()), r.ipv4);
    EXPECT_EQ(is_ipv6_address(r.ip.data()), !r.ipv4);
    EXPECT_EQ(is_loopback_address(r.ip.data()), r.loopback);
    EXPECT_EQ(is_private_address(r.ip.data()), r.privat);
  }
}

TEST(AddressResolve, NumericAndNamedAndFailing) {
  std::vector<ip_bytes> list;
  resolve_host_name("127.0.0.1", list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], v4(127, 0, 0, 1));
  resolve_host_name("::1", list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], v6({0, 0, 0, 0, 0, 0, 0, 1}));
  resolve_host_name("localhost", list);
  ASSERT_FALSE(list.empty());
  for (const ip_bytes& ip : list) EXPECT_TRUE(is_loopback_address(ip.data()));
  resolve_host_name("no-such-host.invalid", list);
  EXPECT_TRUE(list.empty());
  resolve_host_name("", list);
  EXPECT_TRUE(list.empty());
}

TEST(AddressCompare, AddressThenPort) {
  net_address a = make_ipv4_address(10, 0, 0, 1, 500), b = make_ipv4_address(10, 0, 0, 2, 1);
  EXPECT_LT(compare_net_addresses(a, b), 0);
  EXPECT_EQ(compare_net_addresses(a, a), 0);
  net_address c = a;
  c.port = 501;
  EXPECT_NE(compare_net_addresses(a, c), 0);
}

TEST(UdpEndpoint, BothFamiliesWithPacketInformation) {
  udp_endpoint ep;
  ASSERT_EQ(udp_open_sockets(ep, 0, UDP_BOTH), 0);
  ASSERT_GE(ep.socket6, 0);
  ASSERT_GE(ep.socket4, 0);
  for (bool v6 : {false, true}) {
    raw_peer peer(v6);
    peer.send_to(v6 ? ep.port6 : ep.port4, {1, 2, 3});
    ASSERT_EQ(wait_for_socket_event(ep, 2000), 0);
    uint8_t buffer[FRAME_BUFFER_SIZE];
    int length = 0;
    net_address from;
    packet_info info;
    int r = NET_WOULD_BLOCK;
    for (int i = 0; i < 2 && r == NET_WOULD_BLOCK; ++i)
      r = udp_receive(ep, buffer, length, from, info);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(compare_net_addresses(from, peer.address()), 0);
    EXPECT_GT(info.length, 0u);
    // The reply leaves from the address the datagram came to.
    ASSERT_EQ(udp_set_destination(ep, from, info), 0);
    ASSERT_EQ(udp_send(ep, std::vector<uint8_t>{9, 8}), 0);
    EXPECT_EQ(peer.receive(), (std::vector<uint8_t>{9, 8}));
    EXPECT_EQ(udp_receive(ep, buffer, length, from, info), NET_WOULD_BLOCK);
  }
}

TEST(UdpEndpoint, BatchReceiveKeepsOrderAndLosesOnlyTheOverlong) {
  udp_endpoint ep;
  ASSERT_EQ(udp_open_sockets(ep, 0, UDP_BOTH), 0);
  raw_peer peer4(false), peer6(true);
  // 18 on IPv4 with an overlong one among them, 3 on IPv6.
  for (uint8_t i = 0; i < 18; ++i) {
    if (i == 5)
      peer4.send_to(ep.port4, std::vector<uint8_t>(FRAME_BUFFER_SIZE + 1, 7));
    else
      peer4.send_to(ep.port4, std::vector<uint8_t>(size_t(i) + 1, i));
  }
  for (uint8_t i = 0; i < 3; ++i)
    peer6.send_to(ep.port6, std::vector<uint8_t>(3, uint8_t(100 + i)));
  ASSERT_EQ(wait_for_socket_event(ep, 2000), 0);
  std::vector<uint8_t> area(UDP_BATCH_MAX * FRAME_BUFFER_SIZE);
  udp_datagram d[UDP_BATCH_MAX];
  std::vector<std::vector<uint8_t>> got4, got6;
  std::vector<int> statuses;
  for (int round = 0; round < 6; ++round) {
    int status = 0;
    const int n = udp_receive_batch(ep, area, FRAME_BUFFER_SIZE, UDP_BATCH_MAX, d, status);
    statuses.push_back(status);
    for (int i = 0; i < n; ++i) {
      const bool from6 = compare_net_addresses(d[i].peer, peer6.address()) == 0;
      EXPECT_TRUE(from6 || compare_net_addresses(d[i].peer, peer4.address()) == 0);
      EXPECT_GT(d[i].info.length, 0u);
      (from6 ? got6 : got4).emplace_back(d[i].bytes.begin(), d[i].bytes.end());
    }
    EXPECT_LE(n, UDP_BATCH_MAX);
  }
  std::vector<std::vector<uint8_t>> want4;
  for (uint8_t i = 0; i < 18; ++i)
    if (i != 5) want4.emplace_back(size_t(i) + 1, i);
  EXPECT_EQ(got4, want4);
  EXPECT_EQ(got6.size(), 3u);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), -1), 1);  // the overlong one
  EXPECT_EQ(statuses.back(), NET_WOULD_BLOCK);
}

// A segmented send comes in joined (one receive for the burst) and splits
// back into the same datagrams in order; overlong datagrams, joined or
// not, are lost all the same; the packet information holds only what a
// reply sends back.
TEST(UdpEndpoint, JoinedDatagramsSplitBackAndOverlongOnesAreLost) {
  udp_endpoint sender, ep;
  ASSERT_EQ(udp_open_sockets(sender, 0, UDP_IPV4_ONLY), 0);
  ASSERT_EQ(udp_open_sockets(ep, 0, UDP_IPV4_ONLY), 0);
  ASSERT_EQ(udp_set_destination(sender, make_ipv4_address(127, 0, 0, 1, ep.port4), packet_info{}),
            0);
  constexpr uint16_t segment = 548;
  std::vector<uint8_t> burst(segment * 9 + 100);
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = uint8_t(i * 7 + i / segment);
  ASSERT_EQ(udp_send_segments(sender, burst, segment), 0);
  ASSERT_EQ(udp_send(sender, std::vector<uint8_t>(FRAME_BUFFER_SIZE + 1, 7)), 0);
  ASSERT_EQ(udp_send_segments(sender, std::vector<uint8_t>(3 * (FRAME_BUFFER_SIZE + 1), 8),
                              FRAME_BUFFER_SIZE + 1),
            0);
  ASSERT_EQ(udp_send(sender, std::vector<uint8_t>{1, 2, 3}), 0);
  std::vector<uint8_t> area(UDP_BATCH_MAX * UDP_JOINED_MAX);
  udp_datagram d[UDP_BATCH_MAX];
  std::vector<std::vector<uint8_t>> got;
  int lost = 0, joined = 0;
  ASSERT_TRUE(wait_until([&] {
    int status = 0;
    const int n = udp_receive_batch(ep, area, UDP_JOINED_MAX, UDP_BATCH_MAX, d, status,
                                    FRAME_BUFFER_SIZE);
    lost += status == -1;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(d[i].info.length, CMSG_SPACE(sizeof(in_pktinfo)));
      joined += d[i].segment != 0;
      const size_t step = d[i].segment != 0 ? d[i].segment : d[i].bytes.size();
      for (size_t at = 0; at < d[i].bytes.size(); at += step)
        got.emplace_back(d[i].bytes.begin() + at,
                         d[i].bytes.begin() + std::min(at + step, d[i].bytes.size()));
    }
    return !got.empty() && got.back().size() == 3;
  }, 5000));
  std::vector<std::vector<uint8_t>> want;
  for (size_t at = 0; at < burst.size(); at += segment)
    want.emplace_back(burst.begin() + at, burst.begin() + std::min(at + segment, burst.size()));
  want.push_back({1, 2, 3});
  EXPECT_EQ(got, want);
  EXPECT_GE(lost, 1);
  EXPECT_GE(joined, 1) << "the kernel gave the burst one datagram at a time";
  // A reply with the packet information goes back to the sender.
  ASSERT_EQ(udp_set_destination(ep, d[0].peer, d[0].info), 0);
  ASSERT_EQ(udp_send(ep, std::vector<uint8_t>{5}), 0);
  EXPECT_TRUE(wait_until([&] {
    int status = 0;
    return udp_receive_batch(sender, area, UDP_JOINED_MAX, 1, d, status) == 1 &&
           d[0].bytes.size() == 1 && d[0].bytes[0] == 5;
  }, 5000));
}

TEST(UdpEndpoint, RefusedDestinationsAndTakenPort) {
  udp_endpoint only4;
  ASSERT_EQ(udp_open_sockets(only4, 0, UDP_IPV4_ONLY), 0);
  EXPECT_LT(only4.socket6, 0);
  EXPECT_EQ(udp_set_destination(only4, make_ipv6_loopback(5), packet_info{}), NET_NO_IPV6_SOCKET);
  EXPECT_EQ(udp_set_destination(only4, make_ipv4_address(127, 0, 0, 1, 0), packet_info{}),
            NET_PORT_ZERO);
  udp_endpoint only6;
  ASSERT_EQ(udp_open_sockets(only6, 0, UDP_IPV6_ONLY), 0);
  EXPECT_EQ(udp_set_destination(only6, make_ipv4_address(127, 0, 0, 1, 7), packet_info{}),
            NET_NO_IPV4_SOCKET);
  udp_endpoint again;
  EXPECT_EQ(udp_open_sockets(again, only4.port4, UDP_IPV4_ONLY), NET_ADDRESS_IN_USE);
  EXPECT_LT(again.socket4, 0);
  EXPECT_LT(again.epoll_fd, 0);
}

TEST(UdpEndpoint, WakeUpAndTimeOut) {
  udp_endpoint ep;
  ASSERT_EQ(udp_open_sockets(ep, 0, UDP_BOTH), 0);
  EXPECT_EQ(wait_for_socket_event(ep, 0), -1);
  wake_net_thread(ep);
  EXPECT_EQ(wait_for_socket_event(ep, 1000), 0);
  EXPECT_EQ(wait_for_socket_event(ep, 0), -1);  // the wake-up was reset
  // Wake-ups before the thread wakes make one event; the next one after it
  // makes another.
  wake_net_thread(ep);
  wake_net_thread(ep);
  EXPECT_EQ(wait_for_socket_event(ep, 1000), 0);
  EXPECT_EQ(wait_for_socket_event(ep, 0), -1);
  wake_net_thread(ep);
  EXPECT_EQ(wait_for_socket_event(ep, 1000), 0);
  ep.send_would_block = true;  // the socket will wake the thread
  wake_net_thread(ep);
  EXPECT_EQ(wait_for_socket_event(ep, 0), -1);
}

TEST(UdpEndpoint, OverlongDatagramIsLost) {
  udp_endpoint ep;
  ASSERT_EQ(udp_open_sockets(ep, 0, UDP_IPV4_ONLY), 0);
  raw_peer peer(false);
  peer.send_to(ep.port4, std::vector<uint8_t>(FRAME_BUFFER_SIZE + 1, 7));
  ASSERT_EQ(wait_for_socket_event(ep, 2000), 0);
  uint8_t buffer[FRAME_BUFFER_SIZE];
  int length;
  net_address from;
  packet_info info;
  EXPECT_EQ(udp_receive(ep, buffer, length, from, info), -1);
  EXPECT_EQ(udp_receive(ep, buffer, length, from, info), NET_WOULD_BLOCK);
}

TEST(UdpSocket, StreamOptions) {
  int fd = create_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  int v = 0;
  socklen_t n = sizeof v;
  getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, &n);
  EXPECT_EQ(v, 1);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &v, &n);
  EXPECT_EQ(v, 300);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &v, &n);
  EXPECT_EQ(v, 5);
  close(fd);
}

}  // namespace
