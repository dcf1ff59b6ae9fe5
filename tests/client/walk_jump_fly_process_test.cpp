// The full client (null renderer) on our server, driven by keys as a user
// drives it: Up walks its avatar forward, the jump key lifts it off the
// ground and it lands where it rose, Page Up flies it into the air. A test
// client logged in beside it is told each state the server relays
// (EVENT_TYPE_AVATAR_MOVED) and sees the avatar walk straight along its
// heading no faster than the walking limit, rise and fall back with the
// jump code, and climb with the flying code and stay up; the place the
// client reports when it leaves is the last one the watcher saw.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>

#include "db/db.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "tests/client/watched_moves.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr uint32_t KEY_UP = 0x26, KEY_PAGE_UP = 0x21, KEY_JUMP = 0x2D;  // Insert: the action key
constexpr double WALK_LIMIT = 3200.0;                                   // mm/s
constexpr uint16_t ANIMATION_FLYING = 32, ANIMATION_JUMPING = 64;

double seconds_between(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// How far p lies beside the line through a along the heading (units of 2^16 a turn).
double off_line(const grid_point& a, uint16_t heading, const grid_point& p) {
  const double angle = heading * (2.0 * M_PI / 65536.0);
  const double dx = p.x - a.x, dz = p.z - a.z;
  // Either sense of the heading's sine: only the distance from the line counts.
  return std::min(std::abs(dx * std::cos(angle) - dz * std::sin(angle)),
                  std::abs(dx * std::cos(angle) + dz * std::sin(angle)));
}

}  // namespace

TEST(walk_jump_fly_process_test, a_watcher_sees_the_full_client_walk_jump_and_fly_as_its_keys_say) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  std::string folder = make_chat_folder("kerova");
  const std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  chat_process full(folder, "kerova");
  start_keyed_client(full, link, "Anna\n");
  ASSERT_TRUE(full.wait_for_trace("info: state IN_WORLD", 1, 3 * watch_seconds))
      << full.trace() << w.trace();
  ASSERT_TRUE(full.wait_for_trace("info: key lines read from standard input", 1, watch_seconds));

  move_watcher watcher;
  ASSERT_TRUE(watcher.log_in(w, 61, u"Watcher")) << w.trace();
  // The server tells the newcomer where Anna stands.
  ASSERT_TRUE(watcher.take_until([&] { return !watcher.moves.empty(); })) << w.trace();
  const grid_point arrival = watcher.last().p;
  // The avatar moves only once its area and those around it are complete.
  char complete[80];
  std::snprintf(complete, sizeof complete, "info: collision world : area %u,%u complete",
                unsigned(arrival.x / 65536), unsigned(arrival.z / 65536));
  ASSERT_TRUE(full.wait_for_trace(complete, 1, 2 * watch_seconds)) << full.trace();
  ASSERT_TRUE(watcher.take_until_still()) << "the avatar does not come to rest";
  const seen_state rest = watcher.last();

  // Walk: Up held until the avatar is 3 m on, then let go.
  const size_t walk_from = watcher.moves.size();
  const clock_type::time_point pressed = clock_type::now();
  ASSERT_TRUE(press_key(full, KEY_UP));
  ASSERT_TRUE(watcher.take_until([&] {
    return horizontal_distance(watcher.last().p, rest.p) > 3000.0;
  })) << "the walk was not seen\n"
      << watcher.describe() << full.trace();
  ASSERT_TRUE(release_key(full, KEY_UP));
  ASSERT_TRUE(watcher.take_until_still());
  const seen_state stop = watcher.last();
  const double walked = horizontal_distance(stop.p, rest.p);
  // It cannot have walked faster than the limit from the moment the key
  // was pressed to the moment its last state arrived.
  EXPECT_LE(walked, WALK_LIMIT * seconds_between(pressed, stop.at) + 10.0) << walked;
  bool forward_code = false;
  for (size_t i = walk_from; i < watcher.moves.size(); ++i) {
    const seen_state& m = watcher.moves[i];
    EXPECT_NEAR(m.p.y, rest.p.y, 20.0) << "walking left the ground at state " << i;
    EXPECT_LT(off_line(rest.p, rest.heading, m.p), 20.0) << "off the heading at state " << i;
    EXPECT_EQ(m.heading, rest.heading);
    forward_code |= (m.animation & 0xF) == 8;
  }
  EXPECT_TRUE(forward_code) << "no state showed the forward walk";
  EXPECT_EQ(stop.animation & 0xF, 0) << "the avatar at rest still shows a walk";

  // Jump: the action key lifts it; once it is up the key goes; it lands.
  const size_t jump_from = watcher.moves.size();
  ASSERT_TRUE(press_key(full, KEY_JUMP));
  ASSERT_TRUE(watcher.take_until([&] { return watcher.last().p.y > stop.p.y + 200.0; }))
      << "the jump was not seen";
  ASSERT_TRUE(release_key(full, KEY_JUMP));
  ASSERT_TRUE(watcher.take_until_still());
  double peak = stop.p.y;
  bool jump_code = false;
  for (size_t i = jump_from; i < watcher.moves.size(); ++i) {
    peak = std::max(peak, watcher.moves[i].p.y);
    jump_code |= (watcher.moves[i].animation & ANIMATION_JUMPING) != 0;
  }
  // 5000 mm/s up against 9810 mm/s² reaches 1274 mm at most; the steps
  // of a slow machine's long frames come lower.
  EXPECT_GT(peak - stop.p.y, 300.0);
  EXPECT_LT(peak - stop.p.y, 1300.0);
  EXPECT_TRUE(jump_code);
  const seen_state landed = watcher.last();
  EXPECT_NEAR(landed.p.y, stop.p.y, 2.0) << "it did not land on the ground it left";
  EXPECT_LT(horizontal_distance(landed.p, stop.p), 2.0) << "a jump on the spot drifted";
  EXPECT_EQ(landed.animation & (ANIMATION_JUMPING | ANIMATION_FLYING), 0);

  // Fly: Page Up climbs, and without keys the avatar stays in the air.
  ASSERT_TRUE(press_key(full, KEY_PAGE_UP));
  ASSERT_TRUE(watcher.take_until([&] { return watcher.last().p.y > landed.p.y + 4000.0; }))
      << "the climb was not seen";
  ASSERT_TRUE(release_key(full, KEY_PAGE_UP));
  ASSERT_TRUE(watcher.take_until_still());
  const seen_state up = watcher.last();
  EXPECT_GT(up.p.y, landed.p.y + 4000.0);
  EXPECT_NE(up.animation & ANIMATION_FLYING, 0) << up.animation;
  EXPECT_LT(horizontal_distance(up.p, landed.p), 2.0);
  watcher.take(quiet_ms_default);
  EXPECT_EQ(watcher.last().bytes, up.bytes) << "the flying avatar did not stay where it was";

  // The place the client leaves at is the last one it sent.
  kill(full.pid, SIGTERM);
  ASSERT_TRUE(full.wait_end(watch_seconds));
  // A clean end: under the sanitizers a report would have stopped it.
  EXPECT_TRUE(WIFEXITED(full.status) && WEXITSTATUS(full.status) == 0)
      << full.status << full.standard_error();
  EXPECT_EQ(full.trace().find("- disconnect"), std::string::npos) << full.trace();
  ASSERT_TRUE(watcher.c.leave(w));
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  std::vector<uint8_t> row(signature2_table::row_size, 0);
  bool found = false;
  for (uint16_t mode = db_first;
       db_retrieve(server_tables[server_row::SIGNATURE2], row, mode, "signature") == 0;
       mode = db_greater) {
    const uint8_t* at = row.data() + signature2_table::last_position.offset;
    if (std::memcmp(row.data(), test_key(61).signature, 16) == 0) continue;
    found = true;
    // The departure packs the position afresh: the same place, but its
    // last 1/256 mm may round the other way.
    const grid_point left = grid_point_of(at);
    EXPECT_NEAR(left.x, up.p.x, 0.01);
    EXPECT_NEAR(left.y, up.p.y, 0.01);
    EXPECT_NEAR(left.z, up.p.z, 0.01);
  }
  EXPECT_TRUE(found);
  w.close_database();
}
