// A script that talks, moves and emits on a real server: a client touches
// an object standing where its avatar arrives; the object's script says a
// line, moves the object along a path through the next area and starts a
// burst of particles. The client, watching the area, hears the line and
// receives the move and particle containers, byte for byte as stored.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "script_fixture.h"
#include "server/script_item.h"
#include "tables/object4_table.h"
#include "tables/object_move_table.h"
#include "tables/schema_server.h"
#include "test_client.h"
#include "world/stored_containers.h"
#include "world/world_records.h"
#include "tests/net/job_builder.h"

namespace {

// Each login hands the server a new token.
login_answer answer_for(int login) {
  login_answer a;
  a.wanted_name = u"Mover";
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(0x30 + login * 5 + i);
  a.machine_identifier[0] = 9;
  return a;
}

// Container replies on channel 6 until one of each reply class asked for
// came (or time ran out), by class.
std::vector<std::vector<uint8_t>> receive_containers(test_client& c, std::vector<uint8_t> classes) {
  std::vector<std::vector<uint8_t>> got(classes.size());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t missing = classes.size();
  while (missing > 0 && std::chrono::steady_clock::now() < until) {
    std::vector<uint8_t> j = c.receive_type(6, REPLY_TYPE_CONTAINERS, 5000);
    for (size_t k = 0; k < classes.size(); ++k) {
      if (j.size() > 4 && j[4] == classes[k] && got[k].empty()) {
        got[k] = j;
        --missing;
      }
    }
  }
  return got;
}

std::string script_for(uint32_t x, uint32_t z, uint32_t y) {
  // Two steps of 5 m east, 1.5 s each, then a burst of particles.
  auto pos = [&](int dx_mm) {
    return "p.x = " + std::to_string(int32_t(x + uint32_t(dx_mm) * 256)) + "; p.y = " +
           std::to_string(int32_t(z)) + "; p.z = " + std::to_string(int32_t(y)) + "; ";
  };
  return "world_position p; particule_parameters q; int r;\n"
         "event touch() { say(\"on my way\");\n"
         "  begin_move(); move_job(); job_duration(1500); " + pos(5000) +
         "  r = set_object_world_position(100, p); job_duration(1500); " + pos(10000) +
         "  r = set_object_world_position(100, p); end_move();\n"
         "  q.mesh_nr = 1; q.nb_particles = 20; q.nb_bursts = 2; q.pause = 500;\n"
         "  q.life[0].durations[0] = 200; q.life[0].durations[1] = 400; generate_particles(q); }\n";
}

TEST(ScriptWorldProcess, SaysMovesAlongAPathAndEmitsWhileAClientWatches) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  uint8_t arrival[16];
  {
    test_client first;
    ASSERT_TRUE(first.connect(w.port));
    std::vector<uint8_t> proceed;
    ASSERT_TRUE(first.log_in(test_key(3), answer_for(1), nullptr, &proceed)) << w.trace();
    ASSERT_GE(proceed.size(), 124u);
    std::memcpy(arrival, proceed.data() + 108, 16);
  }
  w.kill_now();
  const uint32_t x = load_u32(arrival), z = load_u32(arrival + 4), y = load_u32(arrival + 8);
  const uint8_t ax = uint8_t(x >> 24), ay = uint8_t(z >> 24);
  // The object stands where the avatar arrives, so that the line reaches it.
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source = script_for(x, z, y);
  spec.area_x = ax;
  spec.area_y = ay;
  std::string error;
  ASSERT_FALSE(compile_for_test(spec.source, &error).empty()) << error;
  ASSERT_TRUE(install_script_item_at(spec, arrival));

  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  test_client c;
  ASSERT_TRUE(c.connect(w.port));
  std::vector<uint8_t> proceed;
  ASSERT_TRUE(c.log_in(test_key(3), answer_for(2), nullptr, &proceed)) << w.trace();
  std::vector<uint8_t> body(4 + 10, 0);
  store_u32(body.data(), 1);
  body[4] = ax;
  body[5] = ay;
  c.send(6, job_with_body(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, body));
  ASSERT_FALSE(c.receive_type(6, EVENT_TYPE_AREAS_ENTERED).empty()) << w.trace();
  std::vector<uint8_t> touch(33, 0);
  store_u32(touch.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(touch.data() + 4, 100);
  c.send(2, touch);

  std::vector<uint8_t> line = c.receive_type(3, 3000150);
  ASSERT_EQ(line.size(), 56u + 2 * 9) << w.trace();
  EXPECT_EQ(load_u32(line.data() + 4), 100u);
  EXPECT_EQ(std::memcmp(line.data() + 20, "box", 4), 0);
  std::u16string text;
  for (size_t i = 56; i < line.size(); i += 2) text.push_back(char16_t(load_u16(line.data() + i)));
  EXPECT_EQ(text, u"on my way");
  // The move's container, pushed when its start row is applied (class 7),
  // and the particles' container (class 10).
  std::vector<std::vector<uint8_t>> pushed = receive_containers(c, {7, 10});
  std::vector<uint8_t> move = pushed[0], burst = pushed[1];
  if (move.empty()) {
    w.kill_now();
    ASSERT_TRUE(w.open_database());
    ASSERT_GE(db_begin_transaction(server_database), 0);
    std::vector<uint8_t> row = read_item_row(100, 1);
    std::vector<uint8_t> report =
        retrieve_container(CONTAINER_SCRIPT, script_item::field(row.data(), script_item::report), 0);
    std::string s;
    for (size_t i = 0; i + 1 < report.size(); i += 2) s.push_back(char(report[i]));
    ASSERT_GE(db_end_transaction(server_database), 0);
    w.close_database();
    FAIL() << s;
  }
  EXPECT_EQ(move[5], CONTAINER_MOVE);
  std::vector<uint8_t> buffer(move.begin() + 27, move.end());
  ASSERT_EQ(buffer.size(), 32u + 6 + 2 * (8 + 16));
  EXPECT_EQ(load_u32(buffer.data()), 2u);
  EXPECT_NE(load_i64(buffer.data() + 4), 0) << "start time set";
  EXPECT_EQ(load_i64(buffer.data() + 12) - load_i64(buffer.data() + 4), 3000 * 10000LL);
  EXPECT_EQ(load_u32(buffer.data() + 46), 9u);
  EXPECT_EQ(load_u32(buffer.data() + 50), ((x >> 8) + 5000) & 0xFFFFFF);
  uint8_t sign[16];
  sha256_of_buffer(buffer, sign);
  EXPECT_EQ(std::memcmp(move.data() + 7, sign, 16), 0);
  ASSERT_EQ(burst.size(), 707u) << w.trace();
  EXPECT_EQ(load_u32(burst.data() + 27), 2u);
  EXPECT_EQ(load_u32(burst.data() + 27 + 40), 2u) << "two bursts";
  w.kill_now();

  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  EXPECT_EQ(script_item::state_of(read_item_row(100, 1).data()), script_item::running);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
}

}  // namespace
