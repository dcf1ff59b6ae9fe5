// World-access built-ins in a real server process: a script compiled by our
// compiler finds the touching client's avatar by name, seats it, sends it
// media, a teleport link and a copy of a texture item, renames and animates
// its object, and stores what it learnt in its object's storage; the test
// reads the rows back after the process ends. A touched script rezzes an
// object from its item, which a client watching the area receives.
#include <gtest/gtest.h>

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "script_fixture.h"
#include "tables/object_item2_table.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "tables/store_fetch_table.h"
#include "test_client.h"
#include "world/stored_containers.h"

namespace {

const char* const world_script =
    "key k; string(80) name; vector p, q;\n"
    "event touch() { k = avatar_key(\"Ann\"); name = avatar_name(k); store(\"name\", name);\n"
    "  p.x = 0.5; q.z = 45.0; if (sit(1, p, q, k)) store(\"sat\", \"yes\");\n"
    "  set_object_name(\"renamed box\"); object_start_animation(\"spin\");\n"
    "  store(\"count\", itos(avatars_online_count())); store(\"kind\", item_type(\"wall\"));\n"
    "  media_play(k, \"http://media.example/a\"); teleport_to_kerova(k, \"kerova://other.example/x\");\n"
    "  give_inventory(\"wall\"); store(\"done\", \"yes\"); }\n";

std::u16string stored_value(uint32_t object, const std::u16string& index) {
  std::vector<uint8_t> row(store_fetch_table::row_size, 0);
  store_u32(row.data(), object);
  for (size_t i = 0; i < index.size(); ++i) store_u16(row.data() + 4 + 2 * i, index[i]);
  if (db_retrieve(server_tables[server_row::STORE_FETCH], row, db_equal, "PRIMARY") != 0) return u"-";
  std::u16string v;
  for (uint32_t i = 0; i < load_u32(row.data() + 104); ++i)
    v.push_back(char16_t(load_u16(row.data() + 108 + 2 * i)));
  return v;
}

TEST(ScriptWorldProcess, ATouchedScriptReachesTheToucherByName) {
  server_world w;
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source = world_script;
  spec.owner_name = "Owner";
  ASSERT_TRUE(install_script_item(spec));
  std::vector<uint8_t> item(object_item2_table::row_size, 0);
  store_u32(item.data(), 100);
  store_u32(item.data() + 4, 9);
  item[8] = 1;
  std::memcpy(item.data() + 16, "wall", 4);
  const std::vector<uint8_t> texture = {1, 2, 3, 4, 5};
  sha256_of_buffer(texture, item.data() + 48);
  ASSERT_TRUE(store_container(CONTAINER_TEXTURE, item.data() + 48, 0, texture));
  ASSERT_EQ(db_insert(server_tables[server_row::OBJECT_ITEM2], item), 0);
  // A looping animation of 1 s (version 2: duration at 4, loop flag at 13).
  std::vector<uint8_t> spin(31, 0);
  store_u32(spin.data(), 2);
  store_u32(spin.data() + 4, 1000);
  spin[13] = 1;
  std::vector<uint8_t> spin_item(object_item2_table::row_size, 0);
  store_u32(spin_item.data(), 100);
  store_u32(spin_item.data() + 4, 10);
  spin_item[8] = 7;
  std::memcpy(spin_item.data() + 16, "spin", 4);
  sha256_of_buffer(spin, spin_item.data() + 48);
  ASSERT_TRUE(store_container(7, spin_item.data() + 48, 0, spin));
  ASSERT_EQ(db_insert(server_tables[server_row::OBJECT_ITEM2], spin_item), 0);
  // One mesh to sit on.
  std::vector<uint8_t> object(500, 0);
  store_u32(object.data() + 6, 100);
  ASSERT_EQ(db_retrieve(server_tables[server_row::OBJECT4], object, db_equal, "id"), 0);
  object[248] = 1;
  ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], object, "id"), 0);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();

  ASSERT_TRUE(w.start()) << w.trace();
  auto ann = std::make_unique<test_client>();
  ASSERT_TRUE(ann->connect(w.port));
  login_answer a;
  a.wanted_name = u"Ann";
  a.new_token[0] = 0x51;
  a.machine_identifier[0] = 1;
  ASSERT_TRUE(ann->log_in(test_key(0), a)) << w.trace();
  std::vector<uint8_t> touch(33, 0);
  store_u32(touch.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(touch.data() + 4, 100);
  ann->send(2, touch);

  std::vector<uint8_t> sat = ann->receive_type(2, EVENT_TYPE_SIT, 30000);
  std::vector<uint8_t> want_sit(34, 0);
  store_u32(want_sit.data(), EVENT_TYPE_SIT);
  store_u32(want_sit.data() + 4, 100);
  store_u16(want_sit.data() + 8, 1);
  store_f32(want_sit.data() + 10, 0.5f);
  store_f32(want_sit.data() + 30, 45.0f);
  EXPECT_EQ(sat, want_sit) << w.trace();
  std::vector<uint8_t> media = ann->receive_type(4, EVENT_TYPE_MEDIA_PLAY, 30000);
  ASSERT_EQ(media.size(), 2056u) << w.trace();
  std::vector<uint8_t> want(2056, 0);
  store_u32(want.data(), EVENT_TYPE_MEDIA_PLAY);
  store_u32(want.data() + 4, 100);
  const std::string url = "http://media.example/a";
  for (size_t i = 0; i < url.size(); ++i) store_u16(want.data() + 8 + 2 * i, uint8_t(url[i]));
  EXPECT_EQ(media, want);
  std::vector<uint8_t> link = ann->receive_type(4, EVENT_TYPE_TELEPORT_TO_KEROVA, 15000);
  std::vector<uint8_t> want_link(260, 0);
  store_u32(want_link.data(), EVENT_TYPE_TELEPORT_TO_KEROVA);
  std::memcpy(want_link.data() + 4, "kerova://other.example/x", 24);
  EXPECT_EQ(link, want_link);
  std::vector<uint8_t> given =
      ann->receive_type(6, EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY, 15000);
  ASSERT_EQ(given.size(), 80u);
  EXPECT_EQ(given[4], 1);
  EXPECT_EQ(std::memcmp(given.data() + 5, item.data() + 48, 16), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(given.data() + 21), 4), "wall");
  w.kill_now();

  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  EXPECT_EQ(stored_value(100, u"done"), u"yes");
  EXPECT_EQ(stored_value(100, u"sat"), u"yes");
  std::vector<uint8_t> after(500, 0);
  store_u32(after.data() + 6, 100);
  ASSERT_EQ(db_retrieve(server_tables[server_row::OBJECT4], after, db_equal, "id"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data() + 120)), "renamed box");
  EXPECT_EQ(after[220], 1);  // the object's animation row exists
  std::vector<uint8_t> oash(448, 0);
  store_u32(oash.data(), 100);
  ASSERT_EQ(db_retrieve(server_tables[server_row::OASh], oash, db_equal, "id"), 0);
  EXPECT_EQ(oash[64], 1);
  EXPECT_EQ(std::memcmp(oash.data() + 64 + 16, spin_item.data() + 48, 16), 0);
  EXPECT_EQ(container_reference_count(7, spin_item.data() + 48), 1);
  EXPECT_EQ(stored_value(100, u"count"), u"1");
  EXPECT_EQ(stored_value(100, u"kind"), u"TEX");
  // The display name as the login stored it: name, then its number when not 0.
  std::vector<uint8_t> user(signature2_table::row_size, 0);
  std::memcpy(user.data(), test_key(0).signature, 16);
  ASSERT_EQ(db_retrieve(server_tables[server_row::SIGNATURE2], user, db_equal, "signature"), 0);
  std::u16string expected;
  for (int i = 0; i < 24 && load_u16(user.data() + 16 + 2 * i) != 0; ++i)
    expected.push_back(char16_t(load_u16(user.data() + 16 + 2 * i)));
  if (uint32_t n = load_u32(user.data() + 64); n != 0)
    for (char c : std::to_string(n)) expected.push_back(char16_t(c));
  EXPECT_EQ(expected.substr(0, 3), u"Ann");
  EXPECT_EQ(stored_value(100, u"name"), expected);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
}

std::vector<uint8_t> utf16_of(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (char c : text) {
    bytes.push_back(uint8_t(c));
    bytes.push_back(0);
  }
  return bytes;
}

TEST(ScriptWorldProcess, ARezzedObjectReachesTheAreasWatcher) {
  server_world w;
  // A database the server made: its containers need no upgrade.
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source =
      "vector p; event touch() { int id; p.x = 2.0; id = rezz_object_relative(\"chair\", p);\n"
      "  store(\"id\", itos(id)); }\n";
  ASSERT_TRUE(install_script_item(spec));
  std::vector<uint8_t> area(456, 0);
  area[0] = 3;
  area[1] = 4;
  store_u32(area.data() + 2, 42);
  area[10] = 1;
  store_u32(area.data() + 21, 100000);
  int t = server_tables[server_row::AREA_QUOTAS];
  std::vector<uint8_t> old = area;
  if (db_retrieve(t, old, db_equal, "area") == 0)
    ASSERT_EQ(db_update(t, area, "area"), 0);
  else
    ASSERT_EQ(db_insert(t, area), 0);
  std::vector<uint8_t> member(228, 0);
  store_u32(member.data(), 42);
  std::memcpy(member.data() + 4, spec.owner, 16);
  member[20] = 1;
  ASSERT_EQ(db_insert(server_tables[server_row::MEMBERS2], member), 0);
  // The new object's own script, started as for any new object.
  std::vector<uint8_t> brain = utf16_of("int n; event start() { n = 1; }");
  uint8_t brain_sign[16];
  sha256_of_buffer(brain, brain_sign);
  ASSERT_TRUE(store_container(CONTAINER_SCRIPT, brain_sign, 0, brain));
  std::vector<uint8_t> chair(2640 + 80, 0);
  std::memcpy(chair.data() + 22 + 2, "chair", 5);
  chair[143] = 1;
  chair[144 + 30 + 11] = 1;
  chair[2640 + 4] = 4;
  std::memcpy(chair.data() + 2640 + 6, "brain", 5);
  std::memcpy(chair.data() + 2640 + 40, brain_sign, 16);
  std::vector<uint8_t> item(object_item2_table::row_size, 0);
  store_u32(item.data(), 100);
  store_u32(item.data() + 4, 9);
  item[8] = 2;
  std::memcpy(item.data() + 16, "chair", 5);
  sha256_of_buffer(chair, item.data() + 48);
  ASSERT_TRUE(store_container(CONTAINER_OBJECT, item.data() + 48, 0, chair));
  ASSERT_EQ(db_insert(server_tables[server_row::OBJECT_ITEM2], item), 0);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();

  ASSERT_TRUE(w.start()) << w.trace();
  test_client ann;
  ASSERT_TRUE(ann.connect(w.port));
  login_answer a;
  a.new_token[0] = 0x52;
  a.machine_identifier[0] = 2;
  ASSERT_TRUE(ann.log_in(test_key(0), a)) << w.trace();
  std::vector<uint8_t> enter(18, 0);
  store_u32(enter.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
  store_u32(enter.data() + 4, 1);
  enter[8] = 3;
  enter[9] = 4;
  ann.send(6, enter);
  ASSERT_EQ(ann.receive_type(6, EVENT_TYPE_AREAS_ENTERED).size(), 18u) << w.trace();
  std::vector<uint8_t> touch(33, 0);
  store_u32(touch.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(touch.data() + 4, 100);
  ann.send(2, touch);
  std::vector<uint8_t> fixed = ann.receive_type(6, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART, 30000);
  ASSERT_GE(fixed.size(), 12u) << w.trace();
  uint32_t made = load_u32(fixed.data() + 8);
  EXPECT_NE(made, 100u);
  // Channel 6 is held until the tick's commit: the rows are there.
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  std::u16string made_text;
  for (char c : std::to_string(made)) made_text.push_back(char16_t(c));
  EXPECT_EQ(stored_value(100, u"id"), made_text);
  std::vector<uint8_t> page0(500, 0);
  store_u32(page0.data() + 6, made);
  ASSERT_EQ(db_retrieve(server_tables[server_row::OBJECT4], page0, db_equal, "id"), 0);
  EXPECT_EQ(load_u32(page0.data() + 106), 100u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page0.data() + 120)), "chair");
  std::vector<uint8_t> brain_row(object_item2_table::row_size, 0);
  store_u32(brain_row.data(), made);
  ASSERT_EQ(db_retrieve(server_tables[server_row::OBJECT_ITEM2], brain_row, db_equal, "key1"), 0);
  EXPECT_EQ(brain_row[64], 2);  // running
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
}

}  // namespace
