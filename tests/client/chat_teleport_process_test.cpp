// The chat client's own avatar follows a teleport within its server. A box
// stands where the chat client arrives, in a domain of its area; its script,
// owned by the chat client's user, moves that avatar 8 m along x
// (EVENT_TYPE_TELEPORT) when anyone touches the box. The chat client has no
// window, yet its frame takes the teleport and its moves tell the server:
// a test client beside it sees the avatar come to rest within the 500 mm
// the chat client lands apart, and the place the client reports when it
// leaves is that one too.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "db/db.h"
#include "script_fixture.h"
#include "tables/domain5_table.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "world/world_records.h"
#include "tests/client/watched_moves.h"

namespace {

constexpr double TELEPORT_MM = 8000.0;
// The chat client lands up to 500 mm apart on each of x and z; a packed
// coordinate adds its 1/256 mm.
constexpr double LANDING_SPREAD = 500.0 + 1.0 / 128;
constexpr uint32_t TELEPORT_DOMAIN = 77;

// The user's place in SIGNATURE2: where it left the world; false when none.
bool read_place_of(const uint8_t signature[16], uint8_t place[16]) {
  std::vector<uint8_t> row(signature2_table::row_size, 0);
  std::memcpy(row.data(), signature, 16);
  if (db_retrieve(server_tables[server_row::SIGNATURE2], row, db_equal, "signature") != 0)
    return false;
  std::memcpy(place, row.data() + signature2_table::last_position.offset, 16);
  return true;
}

}  // namespace

TEST(chat_teleport_process_test, a_teleported_chat_client_is_seen_and_leaves_where_it_landed) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  std::string folder = make_chat_folder();
  const std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  // A first visit makes the user and leaves its place in the rows.
  {
    chat_process first(folder);
    first.start(link, "Anna\n");
    ASSERT_TRUE(first.wait_for_trace("info: state GAME_INIT_FIRST_FRAME", 1, 3 * watch_seconds))
        << first.trace() << w.trace();
    kill(first.pid, SIGTERM);
    ASSERT_TRUE(first.wait_end(watch_seconds));
  }
  ASSERT_TRUE(w.wait_for_trace("REQUEST_TYPE_CLIENT_DISCONNECTS_NOW", watch_seconds)) << w.trace();
  w.kill_now();
  std::filesystem::rename(folder + "/kerova.tra", folder + "/first.tra");
  std::filesystem::remove(folder + "/client-cache.db");

  ASSERT_TRUE(w.open_database());
  uint8_t anna[16], place[16];
  {
    std::vector<uint8_t> row(signature2_table::row_size, 0);
    ASSERT_EQ(db_retrieve(server_tables[server_row::SIGNATURE2], row, db_first, "signature"), 0);
    std::memcpy(anna, row.data(), 16);
  }
  ASSERT_TRUE(read_place_of(anna, place));
  const grid_point arrival = grid_point_of(place);
  // Along x, away from the nearer edge of the area: one domain throughout.
  const double step = std::fmod(arrival.x, 65536.0) < 32768.0 ? TELEPORT_MM : -TELEPORT_MM;
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source = "key k; world_position p;\n"
                "event touch() { k = avatar_key(\"Anna\"); p = avatar_world_position(k);\n"
                "  p.x += " +
                std::to_string(int(step * 256)) +
                "; set_avatar_world_position_and_angle(k, p, 90); }\n";
  std::memcpy(spec.owner, anna, 16);
  spec.area_x = uint8_t(load_u32(place) >> 24);
  spec.area_y = uint8_t(load_u32(place + 4) >> 24);
  std::string error;
  ASSERT_FALSE(compile_for_test(spec.source, &error).empty()) << error;
  ASSERT_TRUE(install_script_item_at(spec, place));
  ASSERT_TRUE(stamp_script_item_for_clients(spec.object_id));
  // The script's teleport stays within a domain: the area is given one.
  std::vector<uint8_t> domain(domain5_table::row_size, 0);
  domain5_table::set_domain_id(domain.data(), TELEPORT_DOMAIN);
  ASSERT_EQ(db_insert(server_tables[server_row::DOMAIN5], domain), 0);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.add_building_area(spec.area_x, spec.area_y, TELEPORT_DOMAIN, anna));
  ASSERT_TRUE(w.start()) << w.trace();

  chat_process chat(folder);
  chat.start(link, "");
  ASSERT_TRUE(chat.wait_for_trace("info: state GAME_INIT_FIRST_FRAME", 1, 3 * watch_seconds))
      << chat.trace() << w.trace();

  move_watcher watcher;
  ASSERT_TRUE(watcher.log_in(w, 63, u"Watcher")) << w.trace();
  ASSERT_TRUE(watcher.take_until([&] { return !watcher.moves.empty(); })) << w.trace();
  std::vector<uint8_t> enter(4 + 4 + 10, 0);
  store_u32(enter.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
  store_u32(enter.data() + 4, 1);
  enter[8] = spec.area_x;
  enter[9] = spec.area_y;
  watcher.c.send(6, enter);
  ASSERT_FALSE(watcher.c.receive_type(6, EVENT_TYPE_AREAS_ENTERED).empty()) << w.trace();
  ASSERT_TRUE(watcher.take_until_still()) << "the avatar does not come to rest\n"
                                          << watcher.describe() << chat.trace();
  const grid_point before = watcher.last().p;
  EXPECT_LT(horizontal_distance(before, arrival), 1000.0) << watcher.describe();

  std::vector<uint8_t> touch(33, 0);
  store_u32(touch.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(touch.data() + 4, spec.object_id);
  watcher.c.send(2, touch);
  grid_point target = before;
  target.x += step;
  auto landed = [&](const grid_point& p) {
    return std::abs(p.x - target.x) <= LANDING_SPREAD && std::abs(p.z - target.z) <= LANDING_SPREAD;
  };
  ASSERT_TRUE(watcher.take_until([&] { return landed(watcher.last().p); }))
      << "the teleport was not seen\n"
      << watcher.describe() << chat.trace() << w.trace();
  ASSERT_TRUE(chat.wait_for_trace("EVENT_TYPE_TELEPORT", 1, watch_seconds)) << chat.trace();
  // It stays there: the chat client's frames do not carry it back.
  ASSERT_TRUE(watcher.take_until_still());
  const grid_point rest = watcher.last().p;
  EXPECT_TRUE(landed(rest)) << watcher.describe();

  const size_t departures_before = w.count_in_trace("REQUEST_TYPE_CLIENT_DISCONNECTS_NOW");
  kill(chat.pid, SIGTERM);
  ASSERT_TRUE(chat.wait_end(watch_seconds));
  EXPECT_TRUE(WIFEXITED(chat.status) && WEXITSTATUS(chat.status) == 0)
      << chat.status << chat.standard_error();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(watch_seconds);
  while (w.count_in_trace("REQUEST_TYPE_CLIENT_DISCONNECTS_NOW") < departures_before + 1 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(w.count_in_trace("REQUEST_TYPE_CLIENT_DISCONNECTS_NOW"), departures_before) << w.trace();
  (void)watcher.c.leave(w);
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_TRUE(read_place_of(anna, place));
  w.close_database();
  const grid_point left = grid_point_of(place);
  EXPECT_NEAR(left.x, rest.x, 1.0);
  EXPECT_NEAR(left.z, rest.z, 1.0);
}
