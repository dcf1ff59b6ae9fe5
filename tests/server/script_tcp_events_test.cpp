// What a script's TCP connection receives reaches the script as events in
// the world tick: a message from a real loopback peer as TCP_RECEIVED with
// its text, the peer's close as TCP_DISCONNECTED.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/little_endian.h"
#include "core/settings.h"
#include "db/db.h"
#include "platform/clock.h"
#include "script/script_tcp.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/statistics.h"
#include "script_fixture.h"
#include "server_test_util.h"
#include "world/stored_containers.h"
#include "world/world.h"

namespace {

using namespace std::chrono_literals;

TEST(ScriptTcpEvents, MessagesAndTheCloseBecomeEventsOfTheScript) {
  private_folder here;
  std::ofstream("kerova_server.ini") << "[settings]\nscript_tcp_allow = 127.0.0.1\n";
  drop_settings_cache();
  use_fake_transport();
  forget_server_day_clock();
  scratch_server_database db("tcp_events");
  create_script_tables();
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source = "string(100) got; int ends; event tcp_received(string s) { got = s; } "
                "event tcp_disconnected() { ends++; }";
  ASSERT_TRUE(install_script_item(spec));
  std::vector<uint8_t> row = read_item_row(100, 1);
  uint16_t weight;
  ASSERT_GE(allocate_running_script(
                weight, nullptr,
                retrieve_container(CONTAINER_BINARY, script_item::field(row.data(), script_item::image), 0),
                row.data()),
            0);
  ASSERT_GE(db_end_transaction(server_database), 0);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t n = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  uint8_t id[8];
  make_script_id(id, 100, 1);
  start_script_tcp_thread(id, 1, "127.0.0.1", ntohs(a.sin_port));
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 15000), 1);
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  const uint8_t frame[] = {2, 0, 'h', 0, 'i', 0};
  ASSERT_EQ(write(peer, frame, sizeof frame), ssize_t(sizeof frame));
  close(peer);

  // The world tick's step, until both events are queued (or the deadline).
  std::vector<queued_event> q;
  auto end = std::chrono::steady_clock::now() + 15s;
  while (q.size() < 2 && std::chrono::steady_clock::now() < end) {
    ASSERT_GE(db_begin_transaction(server_database), 0);
    treat_tcp_events();
    q = queued_events(100, 1);
    ASSERT_GE(db_end_transaction(server_database), 0);
    if (q.size() < 2) std::this_thread::sleep_for(10ms);  // the connection's thread delivers
  }
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].event, 10u);
  ASSERT_EQ(q[0].data.size(), 2066u);
  EXPECT_EQ(load_u16(q[0].data.data() + 16), 2u);
  EXPECT_EQ(q[0].data[18], 'h');
  EXPECT_EQ(q[1].event, 11u);
  EXPECT_EQ(q[1].data.size(), 16u);
  ASSERT_GE(db_begin_transaction(server_database), 0);
  while (run_next_script_event()) {
  }
  EXPECT_EQ(slot_global(100, 1, 0) & 0xFFFF, 2);  // got: "hi"
  EXPECT_EQ(script_item::state_of(read_item_row(100, 1).data()), script_item::running);
  ASSERT_GE(db_end_transaction(server_database), 0);
  close(listener);
  auto until = std::chrono::steady_clock::now() + 30s;
  while (script_tcp_slots_busy() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  restore_transport();
  drop_settings_cache();
}

// A loopback peer that takes one connection: sends the frames, then closes.
struct tcp_peer {
  int listener = -1;
  uint16_t port = 0;
  tcp_peer() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~tcp_peer() { close(listener); }
  bool serve(const std::vector<uint8_t>& frames) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 15000) != 1) return false;
    int peer = accept(listener, nullptr, nullptr);
    if (peer < 0) return false;
    bool sent = write(peer, frames.data(), frames.size()) == ssize_t(frames.size());
    close(peer);
    return sent;
  }
};

// One operation a tick, and only to a running script that handles it: the
// item's activity is stamped for each event it gets.
TEST(ScriptTcpEvents, OneOperationATickAndOnlyToAHandler) {
  private_folder here;
  scratch_trace trace("tcp_events_tick");
  std::ofstream("kerova_server.ini") << "[settings]\nscript_tcp_allow = 127.0.0.1\n";
  drop_settings_cache();
  use_fake_transport();
  forget_server_day_clock();
  scratch_server_database db("tcp_events_tick");
  create_script_tables();
  ASSERT_GE(db_begin_transaction(server_database), 0);
  for (uint32_t object : {100u, 101u}) {
    script_item_spec spec;
    spec.object_id = object;
    spec.source = object == 100 ? "int got; event tcp_received(string s) { got++; } "
                                  "event tcp_disconnected() { }"
                                : "int ends; event tcp_disconnected() { ends++; }";
    ASSERT_TRUE(install_script_item(spec));
    std::vector<uint8_t> row = read_item_row(object, 1);
    uint16_t weight;
    ASSERT_GE(allocate_running_script(
                  weight, nullptr,
                  retrieve_container(CONTAINER_BINARY, script_item::field(row.data(), script_item::image), 0),
                  row.data()),
              0);
  }
  ASSERT_GE(db_end_transaction(server_database), 0);

  const std::vector<uint8_t> three = {1, 0, 'a', 0, 1, 0, 'b', 0, 1, 0, 'c', 0};
  for (uint32_t object : {100u, 101u}) {
    tcp_peer peer;
    uint8_t id[8];
    make_script_id(id, object, 1);
    start_script_tcp_thread(id, object, "127.0.0.1", peer.port);
    ASSERT_TRUE(peer.serve(object == 100 ? three : std::vector<uint8_t>{1, 0, 'z', 0}));
  }
  // Both connections have queued everything once their slots are released.
  auto until = std::chrono::steady_clock::now() + 30s;
  while (script_tcp_slots_busy() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(script_tcp_slots_busy(), 0);

  size_t before = 0;
  int ticks = 0;
  for (; ticks < 20; ++ticks) {
    ASSERT_GE(db_begin_transaction(server_database), 0);
    treat_tcp_events();
    size_t now = queued_events(100, 1).size() + queued_events(101, 1).size();
    ASSERT_GE(db_end_transaction(server_database), 0);
    ASSERT_LE(now, before + 1) << "tick " << ticks;
    before = now;
  }
  ASSERT_GE(db_begin_transaction(server_database), 0);
  std::vector<queued_event> a = queued_events(100, 1), b = queued_events(101, 1);
  ASSERT_EQ(a.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a[size_t(i)].event, 10u);
    ASSERT_EQ(a[size_t(i)].data.size(), 2066u);
    EXPECT_EQ(load_u16(a[size_t(i)].data.data() + 16), 1u);
    EXPECT_EQ(a[size_t(i)].data[18], 'a' + i);
  }
  EXPECT_EQ(a[3].event, 11u);
  ASSERT_EQ(b.size(), 1u) << "no TCP_RECEIVED to a script without its handler";
  EXPECT_EQ(b[0].event, 11u);
  EXPECT_EQ(b[0].data.size(), 16u);
  // Each queued event aged and raised the item's activity by one.
  EXPECT_NEAR(script_item::activity_of(read_item_row(100, 1).data()), 4.0f, 0.1f);
  EXPECT_NEAR(script_item::activity_of(read_item_row(101, 1).data()), 1.0f, 0.1f);
  ASSERT_GE(db_end_transaction(server_database), 0);
  restore_transport();
  drop_settings_cache();
}

}  // namespace
