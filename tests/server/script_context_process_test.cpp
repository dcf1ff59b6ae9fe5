// The event data of a touch and of a collision, as a real server process
// fills it from the clients' requests, read by a script through the
// event-data built-ins; the script stores what it read in its object's
// storage and plays a media link to the avatar when done, and the test
// reads the rows back after the process ends.
#include <gtest/gtest.h>

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "script_fixture.h"
#include "tables/schema_server.h"
#include "tables/store_fetch_table.h"
#include "test_client.h"

namespace {

const char* const context_script =
    "event touch() { world_position p; vector v; key k; k = touched_avatar();\n"
    "  store(\"id\", itos(object_id())); store(\"mesh\", itos(touched_mesh_nr()));\n"
    "  p = touched_world_position(); store(\"p\", itos(p.x) + \" \" + itos(p.y) + \" \" + "
    "itos(p.z));\n"
    "  v = touched_mesh_position(); store(\"v\", ftos(v.x, 0, 3) + \" \" + ftos(v.y, 0, 3) + \" \" "
    "+ "
    "ftos(v.z, 0, 3));\n"
    "  if (same_key(k, avatar_key(\"Ann\"))) store(\"who\", \"Ann\");\n"
    "  media_play(k, \"http://x.example/touch\"); }\n"
    "event collision() { vector n; key k; k = collision_avatar();\n"
    "  store(\"part\", itos(collision_mesh_nr())); n = collision_normal();\n"
    "  store(\"n\", ftos(n.x, 0, 2) + \" \" + ftos(n.y, 0, 2) + \" \" + ftos(n.z, 0, 2));\n"
    "  media_play(k, \"http://x.example/collision\"); }\n";

std::u16string stored_value(uint32_t object, const std::u16string& index) {
  std::vector<uint8_t> row(store_fetch_table::row_size, 0);
  store_u32(row.data(), object);
  for (size_t i = 0; i < index.size(); ++i) store_u16(row.data() + 4 + 2 * i, index[i]);
  if (db_retrieve(server_tables[server_row::STORE_FETCH], row, db_equal, "PRIMARY") != 0)
    return u"-";
  std::u16string v;
  for (uint32_t i = 0; i < load_u32(row.data() + 104); ++i)
    v.push_back(char16_t(load_u16(row.data() + 108 + 2 * i)));
  return v;
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string url_of(const std::vector<uint8_t>& media) {
  std::string s;
  for (size_t i = 8; i + 1 < media.size() && load_u16(media.data() + i) != 0; i += 2)
    s.push_back(char(load_u16(media.data() + i)));
  return s;
}

TEST(ScriptContextProcess, TouchAndCollisionDataReachTheScript) {
  server_world w;
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.object_id = 4321;
  spec.source = context_script;
  spec.owner_name = "Owner";
  ASSERT_TRUE(install_script_item(spec));
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();

  ASSERT_TRUE(w.start()) << w.trace();
  test_client ann;
  ASSERT_TRUE(ann.connect(w.port));
  login_answer a;
  a.wanted_name = u"Ann";
  a.new_token[0] = 0x51;
  a.machine_identifier[0] = 1;
  ASSERT_TRUE(ann.log_in(test_key(0), a)) << w.trace();
  // Mesh 2 (0-based), the point as (x, up, y), the point on the mesh in mm.
  std::vector<uint8_t> touch(33, 0);
  store_u32(touch.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(touch.data() + 4, 4321);
  touch[8] = 2;
  store_u32(touch.data() + 9, 0x03000100);
  store_u32(touch.data() + 13, 0x00000700);
  store_u32(touch.data() + 17, 0x04000200);
  store_u32(touch.data() + 21, 1500);
  store_u32(touch.data() + 25, uint32_t(-250));
  store_u32(touch.data() + 29, 3000);
  ann.send(2, touch);
  std::vector<uint8_t> media = ann.receive_type(4, EVENT_TYPE_MEDIA_PLAY, 30000);
  EXPECT_EQ(url_of(media), "http://x.example/touch") << w.trace();
  // Part 0 (0-based), the contact normal as (x, up, y).
  std::vector<uint8_t> collision(21, 0);
  store_u32(collision.data(), REQUEST_TYPE_EVENT_COLLISION);
  store_u32(collision.data() + 4, 4321);
  collision[8] = 0;
  store_f32(collision.data() + 9, 0.5f);
  store_f32(collision.data() + 13, 0.25f);
  store_f32(collision.data() + 17, -1.0f);
  ann.send(2, collision);
  media = ann.receive_type(4, EVENT_TYPE_MEDIA_PLAY, 30000);
  EXPECT_EQ(url_of(media), "http://x.example/collision") << w.trace();
  // The media link may leave before its tick commits: one more touch runs
  // in a later tick, after that commit.
  ann.send(2, touch);
  media = ann.receive_type(4, EVENT_TYPE_MEDIA_PLAY, 30000);
  EXPECT_EQ(url_of(media), "http://x.example/touch") << w.trace();
  w.kill_now();

  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  EXPECT_EQ(stored_value(4321, u"id"), u"4321");
  EXPECT_EQ(stored_value(4321, u"mesh"), u"3");
  EXPECT_EQ(stored_value(4321, u"p"),
            wide(std::to_string(0x03000100) + " " + std::to_string(0x04000200) + " " +
                 std::to_string(0x700)));
  EXPECT_EQ(stored_value(4321, u"v"), u"1.500 3.000 -0.250");
  EXPECT_EQ(stored_value(4321, u"who"), u"Ann");
  EXPECT_EQ(stored_value(4321, u"part"), u"1");
  EXPECT_EQ(stored_value(4321, u"n"), u"0.50 -1.00 0.25");
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
}

}  // namespace
