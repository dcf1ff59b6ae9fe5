// End to end on loopback: on our server a test client walks, sits on a seat
// and plays an animation, and a script moves an object along a straight
// line; two full clients (null renderer) in the same place show both, and
// their world reports agree: the walker's last position, seated on the seat
// with the animation in its slot table, and the object where the script's
// move puts it at the server clock each client reports. The full clients
// acknowledge the moves they receive, and neither is disconnected.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "script_fixture.h"
#include "test_client.h"
#include "tests/client/client_process.h"
#include "tests/client/world_builder.h"
#include "tests/net/job_builder.h"
#include "tests/world/mesh_builder.h"
#include "world/stored_containers.h"

namespace {

using steady = std::chrono::steady_clock;

// The report's avatar line.
struct avatar_line {
  unsigned id = 0, x = 0, z = 0, y = 0, heading = 0, seated = 0, carrier = 0;
  int animations = 0;
};
// The report's object line.
struct object_line {
  unsigned id = 0;
  long long clock = 0;
  int x = 0, z = 0, y = 0;
};

std::vector<avatar_line> avatar_lines(const std::string& trace, uint16_t id) {
  std::vector<avatar_line> out;
  for (size_t at = trace.find("info: avatar "); at != std::string::npos;
       at = trace.find("info: avatar ", at + 1)) {
    avatar_line l;
    if (std::sscanf(trace.c_str() + at,
                    "info: avatar %u at %u %u %u heading %u seated %u on %u animations %d", &l.id,
                    &l.x, &l.z, &l.y, &l.heading, &l.seated, &l.carrier, &l.animations) == 8 &&
        l.id == id)
      out.push_back(l);
  }
  return out;
}

std::vector<object_line> object_lines(const std::string& trace, uint32_t id) {
  std::vector<object_line> out;
  for (size_t at = trace.find("info: object "); at != std::string::npos;
       at = trace.find("info: object ", at + 1)) {
    object_line l;
    if (std::sscanf(trace.c_str() + at, "info: object %u clock %lld at %d %d %d", &l.id, &l.clock,
                    &l.x, &l.z, &l.y) == 5 &&
        l.id == id)
      out.push_back(l);
  }
  return out;
}

// The client's last count of received avatar moves (0 before its first).
unsigned long long moves_received(const chat_process& c) {
  std::string t = c.trace();
  size_t at = t.rfind("info: avatar moves received ");
  unsigned long long n = 0;
  if (at != std::string::npos) (void)std::sscanf(t.c_str() + at, "info: avatar moves received %llu", &n);
  return n;
}

// Waits until the client's last line about the avatar satisfies the test.
template <typename Test>
bool wait_for_avatar(const chat_process& c, uint16_t id, Test test, int seconds = 90) {
  auto until = steady::now() + std::chrono::seconds(seconds);
  while (steady::now() < until) {
    std::vector<avatar_line> lines = avatar_lines(c.trace(), id);
    if (!lines.empty() && test(lines.back())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string last_avatar_line(const chat_process& c, uint16_t id) {
  std::vector<avatar_line> lines = avatar_lines(c.trace(), id);
  if (lines.empty()) return "no line about avatar " + std::to_string(id);
  const avatar_line& l = lines.back();
  char text[160];
  std::snprintf(text, sizeof text, "last: avatar %u at %u %u %u seated %u on %u animations %d",
                l.id, l.x, l.z, l.y, l.seated, l.carrier, l.animations);
  return text;
}

login_answer walker_answer() {
  login_answer a = answer(9);
  a.wanted_name = u"Walker";
  a.machine_identifier[0] = 0x77;
  return a;
}

// REQUEST_TYPE_MY_AVATAR_MOVE: the 36-byte state, then the listening
// position (the state's own position).
std::vector<uint8_t> move_request(const uint8_t state[36]) {
  std::vector<uint8_t> j(52, 0);
  store_u32(j.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  std::memcpy(j.data() + 4, state, 36);
  std::memcpy(j.data() + 40, state, 12);
  return j;
}

std::vector<uint8_t> touch_request(uint32_t object_id) {
  std::vector<uint8_t> touch(33, 0);
  store_u32(touch.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(touch.data() + 4, object_id);
  return touch;
}

// A version-2 animation container: a 2000 ms loop of 10 frames that turns
// joint 3, every frame a little further.
std::vector<uint8_t> wave_animation() {
  const uint32_t frames = 10, joints = 1;
  std::vector<uint8_t> c(4 + 27, 0);
  store_u32(c.data(), 2);
  store_u32(c.data() + 4, 2000);    // duration (ms)
  store_u32(c.data() + 8, frames);  // frame count
  c[13] = 1;                        // loops
  store_u32(c.data() + 14, 0);      // loop start
  store_u32(c.data() + 18, frames); // loop end
  std::vector<uint8_t> j(4);
  store_u32(j.data(), joints);
  j.push_back(3);
  c.insert(c.end(), j.begin(), j.end());
  c.resize(c.size() + frames * 12, 0);
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t r[4];
    store_u32(r, (512u << 20) | (512u << 10) | (512u + 20 * f));
    c.insert(c.end(), r, r + 4);
  }
  return c;
}

// Where the script's move puts the object at a server clock: from a to b
// over [start, start + duration ms), b after.
struct line_move {
  int64_t start = 0;
  uint32_t duration_ms = 0;
  int32_t a[3] = {}, b[3] = {};
  double at(int axis, int64_t clock) const {
    double t = double(clock - start) / (double(duration_ms) * 10000.0);
    t = std::clamp(t, 0.0, 1.0);
    return (1 - t) * a[axis] + t * b[axis];
  }
};

// The move buffer as the script wrote it: set the position, wait, set it
// again.
bool read_line_move(const std::vector<uint8_t>& buffer, line_move& m) {
  if (buffer.size() < 32 + 6 + 16 + 8 + 16 || load_u32(buffer.data()) != 2) return false;
  m.start = load_i64(buffer.data() + 4);
  const uint8_t* c = buffer.data() + 38;
  if (load_u32(c) != 9 || load_u32(c + 16) != 1 || load_u32(c + 24) != 9) return false;
  for (int i = 0; i < 3; ++i) {
    m.a[i] = int32_t(load_u32(c + 4 + 4 * i));
    m.b[i] = int32_t(load_u32(c + 28 + 4 * i));
  }
  m.duration_ms = load_u32(c + 20);
  return true;
}

const char* const seat_script =
    "vector p, q; bool r;\n"
    "event touch() { p.y = 0.25; r = sit(1, p, q, touched_avatar()); }\n";

// 20 m east in 120 s from where the object stands.
std::string mover_script(uint32_t id) {
  std::string n = std::to_string(id);
  return "world_position p, q; int r;\n"
         "event touch() { p = object_world_position(" + n + "); q = p; q.x = q.x + 256 * 20000;\n"
         "  begin_move(); move_job(); r = set_object_world_position(" + n + ", p);\n"
         "  job_duration(120000); r = set_object_world_position(" + n + ", q); end_move(); }\n";
}

TEST(AvatarsProcess, TwoFullClientsShowTheWalkerSeatedAnimatedAndTheScriptedMoveAlike) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  const test_user_key& owner = test_key(0);
  const test_user_key& walker_key = test_key(2);
  // The seat and the moving object stand in the next area east of the
  // arrival, land the builder may build on.
  uint8_t ax = 0, az = 0;
  {
    test_client probe;
    ASSERT_TRUE(probe.connect(w.port));
    std::vector<uint8_t> proceed;
    ASSERT_TRUE(probe.log_in(owner, answer(1), nullptr, &proceed));
    ax = uint8_t((load_u32(proceed.data() + 108) >> 24) + 1);
    az = uint8_t(load_u32(proceed.data() + 112) >> 24);
    ASSERT_TRUE(probe.leave(w));
  }
  w.kill_now();
  ASSERT_TRUE(w.add_building_area(ax, az, 42, owner.signature));
  ASSERT_TRUE(w.start()) << w.trace();
  std::vector<uint8_t> mesh = make_test_mesh({std::vector<uint8_t>(96, 0)});
  uint8_t mesh_sign[16];
  sha256_of_buffer(mesh, mesh_sign);
  uint32_t seat_id = 0, mover_id = 0;
  {
    test_client builder;
    ASSERT_TRUE(builder.connect(w.port));
    ASSERT_TRUE(builder.log_in(owner, answer(2)));
    ASSERT_NO_FATAL_FAILURE(enter_builder_area(builder, ax, az));
    put_builder_container(builder, CONTAINER_MESH, mesh);
    std::vector<uint8_t> fixed;
    ASSERT_NO_FATAL_FAILURE(create_builder_object(builder, ax, az, mesh_sign, fixed));
    seat_id = load_u32(fixed.data() + 8);
    ASSERT_NO_FATAL_FAILURE(create_builder_object(builder, ax, az, mesh_sign, fixed));
    mover_id = load_u32(fixed.data() + 8);
    ASSERT_TRUE(builder.leave(w));
  }
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec seat;
  seat.object_id = seat_id;
  seat.source = seat_script;
  seat.area_x = ax;
  seat.area_y = az;
  std::string error;
  ASSERT_FALSE(compile_for_test(seat.source, &error).empty()) << error;
  ASSERT_TRUE(install_script_item(seat));
  script_item_spec mover = seat;
  mover.object_id = mover_id;
  mover.source = mover_script(mover_id);
  ASSERT_FALSE(compile_for_test(mover.source, &error).empty()) << error;
  ASSERT_TRUE(install_script_item(mover));
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  // The walker, then two full clients arriving beside it.
  test_client walker;
  ASSERT_TRUE(walker.connect(w.port));
  std::vector<uint8_t> challenge, proceed;
  ASSERT_TRUE(walker.log_in(walker_key, walker_answer(), &challenge, &proceed)) << w.trace();
  ASSERT_GE(challenge.size(), 262u);
  ASSERT_GE(proceed.size(), 124u);
  const uint16_t walker_id = load_u16(challenge.data() + 260);
  uint8_t state[36] = {};
  std::memcpy(state, proceed.data() + 108, 14);
  const std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  std::string folders[2] = {make_chat_folder("kerova"), make_chat_folder("kerova")};
  chat_process anna(folders[0], "kerova"), bert(folders[1], "kerova");
  chat_process* clients[2] = {&anna, &bert};
  anna.start(link, "Anna\n");
  bert.start(link, "Bert\n");
  char ready[64];
  std::snprintf(ready, sizeof ready, "info: scene world : mesh %02x%02x%02x ready", mesh_sign[0],
                mesh_sign[1], mesh_sign[2]);
  for (chat_process* c : clients) {
    ASSERT_TRUE(c->wait_for_trace("info: state IN_WORLD", 1, 60)) << c->trace() << w.trace();
    // The objects' area is in its scene world with the mesh made.
    ASSERT_TRUE(c->wait_for_trace(ready, 1, 90)) << c->trace();
  }
  // The walker watches the objects' area, to read the move the script makes.
  ASSERT_NO_FATAL_FAILURE(enter_builder_area(walker, ax, az));

  // It walks 3 m east in three steps, turning; each step is seen by both.
  for (int step = 1; step <= 3; ++step) {
    store_u32(state, load_u32(proceed.data() + 108) + uint32_t(step * 1000 * 256));
    store_u16(state + 12, uint16_t(step * 0x1000));
    walker.send(0, move_request(state));
    const uint32_t x = load_u32(state), z = load_u32(state + 4), y = load_u32(state + 8);
    for (chat_process* c : clients)
      ASSERT_TRUE(wait_for_avatar(*c, walker_id, [&](const avatar_line& l) {
        return l.x == x && l.z == z && l.y == y && l.heading == uint32_t(step * 0x1000);
      })) << "step " << step << ": " << last_avatar_line(*c, walker_id);
  }

  // It sits on the seat: the seat's script answers with the pose, and the
  // walker's next state says it sits on the seat's first part.
  walker.send(2, touch_request(seat_id));
  std::vector<uint8_t> sat = walker.receive_type(2, EVENT_TYPE_SIT, 30000);
  ASSERT_EQ(sat.size(), 34u) << w.trace();
  ASSERT_EQ(load_u32(sat.data() + 4), seat_id);
  store_u16(state + 20, 250);        // 0.25 m up the seat
  store_u32(state + 30, seat_id);    // carrier
  state[34] = 0;                     // its first part
  state[35] = 1;                     // seated
  walker.send(0, move_request(state));
  for (chat_process* c : clients)
    ASSERT_TRUE(wait_for_avatar(*c, walker_id, [&](const avatar_line& l) {
      return l.seated == 1 && l.carrier == seat_id;
    })) << last_avatar_line(*c, walker_id);

  // It plays an animation of its own; the server tells those around it, and
  // their clients fetch the container and start it in the walker's slots.
  std::vector<uint8_t> wave = wave_animation();
  uint8_t wave_sign[16];
  sha256_of_buffer(wave, wave_sign);
  put_builder_container(walker, CONTAINER_ANIMATION, wave);
  std::vector<uint8_t> personal(39, 0);
  store_u32(personal.data(), REQUEST_TYPE_SET_PERSONAL_ANIMATION);
  std::memcpy(personal.data() + 4, wave_sign, 16);
  std::memcpy(personal.data() + 21, wave_sign, 16);
  walker.send(6, personal);  // after the container, on its channel
  std::vector<uint8_t> started = walker.receive_type(2, EVENT_TYPE_START_STOP_ANIMATION, 30000);
  ASSERT_EQ(started.size(), 23u) << w.trace();
  EXPECT_EQ(started[22], 1);
  for (chat_process* c : clients)
    ASSERT_TRUE(wait_for_avatar(*c, walker_id, [&](const avatar_line& l) {
      return l.animations > 0 && l.seated == 1 && l.carrier == seat_id;
    })) << last_avatar_line(*c, walker_id);

  // The script moves the object; the walker reads the move it sends.
  walker.send(2, touch_request(mover_id));
  std::vector<uint8_t> move;
  auto until = steady::now() + std::chrono::seconds(60);
  while (move.empty() && steady::now() < until) {
    std::vector<uint8_t> j = walker.receive_type(6, REPLY_TYPE_CONTAINERS, 5000);
    if (j.size() > 27 && j[4] == 7 && j[5] == CONTAINER_MOVE) move = j;
  }
  ASSERT_FALSE(move.empty()) << w.trace();
  line_move m;
  ASSERT_TRUE(read_line_move({move.begin() + 27, move.end()}, m));
  EXPECT_EQ(m.duration_ms, 120000u);
  EXPECT_EQ(m.b[0] - m.a[0], 20000) << "20 m east";
  // Each client reports the object along the line at its server clock: a
  // few seconds of the move, a line a second.
  const double tolerance_mm = 30;
  for (chat_process* c : clients) {
    auto playing = [&] {
      size_t n = 0;
      for (const object_line& l : object_lines(c->trace(), mover_id)) n += l.clock >= m.start;
      return n >= 4;
    };
    until = steady::now() + std::chrono::seconds(90);
    while (!playing() && steady::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(playing()) << c->trace();
  }
  int64_t lowest = INT64_MAX, highest = INT64_MIN;
  for (chat_process* c : clients) {
    for (const object_line& l : object_lines(c->trace(), mover_id)) {
      if (l.clock < m.start) continue;
      lowest = std::min<int64_t>(lowest, l.clock);
      highest = std::max<int64_t>(highest, l.clock);
      const int got[3] = {l.x, l.z, l.y};
      for (int axis = 0; axis < 3; ++axis)
        EXPECT_LE(std::fabs(got[axis] - m.at(axis, l.clock)), tolerance_mm)
            << "axis " << axis << " at clock " << l.clock << " (" << (l.clock - m.start) / 10000
            << " ms into the move)";
    }
  }
  EXPECT_GE(highest - lowest, 20000000) << "two seconds of the move at least";
  // And so alike: Anna's object where Bert's lines put it at her clock.
  std::vector<object_line> a = object_lines(anna.trace(), mover_id),
                           b = object_lines(bert.trace(), mover_id);
  size_t compared = 0;
  for (const object_line& l : a)
    for (size_t k = 1; k < b.size(); ++k) {
      if (b[k - 1].clock < m.start || l.clock < b[k - 1].clock || l.clock > b[k].clock) continue;
      double t = double(l.clock - b[k - 1].clock) / double(b[k].clock - b[k - 1].clock);
      EXPECT_LE(std::fabs(l.x - ((1 - t) * b[k - 1].x + t * b[k].x)), 2 * tolerance_mm);
      ++compared;
    }
  EXPECT_GE(compared, 1u) << "the two clients' lines overlap in time";

  // Received moves are acknowledged: with every avatar standing still the
  // server stops repeating them, and the counts of received moves stay put
  // (unacknowledged, a move comes again every 3 s).
  {
    unsigned long long count[2] = {moves_received(anna), moves_received(bert)};
    steady::time_point since[2] = {steady::now(), steady::now()};
    const auto quiet = std::chrono::seconds(8);
    steady::time_point until = steady::now() + std::chrono::seconds(60);
    auto settled = [&] {
      return steady::now() - since[0] >= quiet && steady::now() - since[1] >= quiet;
    };
    while (!settled() && steady::now() < until) {
      for (int i = 0; i < 2; ++i) {
        unsigned long long n = moves_received(*clients[i]);
        if (n != count[i]) {
          count[i] = n;
          since[i] = steady::now();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(settled()) << "moves still repeated: " << count[0] << " and " << count[1];
    EXPECT_GE(count[0], 4u) << "the walker's four states at least";
    EXPECT_GE(count[1], 4u);
  }

  for (chat_process* c : clients) {
    kill(c->pid, SIGTERM);
    ASSERT_TRUE(c->wait_end());
    EXPECT_EQ(c->trace().find("- disconnect"), std::string::npos) << c->trace();
    // A sanitizer build's findings end up on the client's standard error.
    std::string errors = read_all(c->folder + "/stderr.txt");
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
  }
  (void)walker.leave(w);
  for (const std::string& f : folders) std::filesystem::remove_all(f);
}

}  // namespace
