// Object, domain and area information, renaming, storage and data lines,
// and the object's items: scripts compiled by our compiler run through the
// server's scheduler on a scratch database.
#include "script_world_builtins_fixture.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/schema_server.h"
#include "tables/store_fetch_table.h"
#include "world/stored_containers.h"

namespace {

namespace si = script_item;

// A second object in area (3, 4): number 7, id 200.
std::vector<uint8_t> make_object(uint32_t id, uint16_t nr, uint8_t x, uint8_t y) {
  std::vector<uint8_t> row(500, 0);
  row[0] = x;
  row[1] = y;
  row[2] = 1;
  store_u16(row.data() + 3, nr);
  store_u32(row.data() + 6, id);
  return row;
}

TEST_F(WorldBuiltins, ObjectDatesPositionsAndAreaWeights) {
  add({.source =
           "int x, y, z, w, w0, limit, limit0, allocated, available, kind, kind0, names, snr, "
           "first, second, third, end_snr, access, meshes;\n"
           "event touch() { world_position p; int n = 0;\n"
           "  p = object_world_position(200); x = p.x; y = p.y; z = p.z;\n"
           "  w = object_weight(200); w0 = object_weight(999);\n"
           "  if (object_owner_date(200) == \"20150102\") names += 1; if (object_owner_date() == "
           "\"20140101\") names += 2;\n"
           "  if (object_owner_date(999) == \"\") names += 4; if (object_name(200) == \"lamp\") names "
           "+= 8;\n"
           "  if (object_name() == \"box\") names += 16; if (object_name(999) == \"\") names += 32;\n"
           "  if (domain_name() == \"Green Hill\") names += 64; if (domain_id() == 7) names += 128;\n"
           "  if (domain_adult()) names += 256;\n"
           "  limit = area_weight_limit(3, 4); limit0 = area_weight_limit(9, 9);\n"
           "  allocated = area_weight_allocated(3, 4); available = area_weight_available(3, 4);\n"
           "  kind = area_type(3, 4); kind0 = area_type(259, 9);\n"
           "  first = next_object_of_area(3, 4, ref n); second = next_object_of_area(3, 4, ref n); "
           "snr = n;\n"
           "  third = next_object_of_area(3, 4, ref n); end_snr = n;\n"
           "  access = object_access(); meshes = object_nb_meshes(); }\n"
           "event start() { world_position p = object_world_position(201); }"});
  std::vector<uint8_t> own = object_row(100);
  store_u16(own.data() + 118, 300);
  store_u16(own.data() + 206, 0xF0F0);
  own[248] = 5;
  write_object_row(own);
  std::vector<uint8_t> lamp = make_object(200, 7, 3, 4);
  store_u16(lamp.data() + 26, 1000);  // local x, height, y in mm
  store_u16(lamp.data() + 28, 2000);
  store_u16(lamp.data() + 30, 3000);
  lamp[40] = uint8_t(-1);
  store_u16(lamp.data() + 118, 9500);
  std::memcpy(lamp.data() + 120, "lamp", 4);
  store_u16(lamp.data() + 204, 366);
  ASSERT_EQ(db_insert(db->table(server_row::OBJECT4), lamp), 0);
  std::vector<uint8_t> gone = make_object(201, 8, 3, 4);
  gone[2] = 0;  // the deleted-object marker
  ASSERT_EQ(db_insert(db->table(server_row::OBJECT4), gone), 0);
  uint8_t q[area_quotas_table::row_size] = {};
  q[0] = 3;
  q[1] = 4;
  store_u32(q + 2, 7);
  q[10] = 1;
  store_u32(q + 21, 8500);
  ASSERT_EQ(db_insert(db->table(server_row::AREA_QUOTAS), q), 0);
  uint8_t d[domain5_table::row_size] = {};
  store_u32(d, 7);
  const std::u16string name = u"Green Hill";
  for (size_t i = 0; i < name.size(); ++i) store_u16(d + 8 + 2 * i, name[i]);
  d[399] = 1;
  ASSERT_EQ(db_insert(db->table(server_row::DOMAIN5), d), 0);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  const int32_t want[] = {int32_t(world_x(3, 1000)), int32_t(world_x(4, 3000)),
                          int32_t(0xFF000000u | 2000u << 8), 9500, 0, 9500, 9000, 9800, -300, 2, 0,
                          511, 101, 200, 100, 0, 0, int32_t(0xF0F0), 5};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(global(uint32_t(4 * i)), want[i]) << i;
  queue(100, 1, SCRIPT_EVENT_START, 0);
  run_all();
  EXPECT_EQ(state(), si::stopped);
  EXPECT_EQ(report().rfind("error: object id 201 was not found\n", 0), 0u) << report();
}

TEST_F(WorldBuiltins, RenamingKeepsThirtyTwoCharactersAndRefusesWideOnes) {
  add({.source = "event touch() { set_object_name(\"abcdefghijklmnopqrstuvwxyz0123456789ABCD\"); }\n"
                 "event start() { set_object_name(chr(300)); }"});
  log_in(4, 0x41);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  std::vector<uint8_t> row = object_row(100);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.data() + 120), 32),
            "abcdefghijklmnopqrstuvwxyz012345");
  EXPECT_NE(load_u64(row.data() + 110), 0u);
  queue(100, 1, SCRIPT_EVENT_START, 0);
  run_all();
  EXPECT_EQ(state(), si::stopped);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(object_row(100).data() + 120), 4), "abcd");
}

std::vector<uint8_t> stored(uint32_t object, const std::u16string& index) {
  std::vector<uint8_t> row(store_fetch_table::row_size, 0);
  store_u32(row.data(), object);
  for (size_t i = 0; i < index.size(); ++i) store_u16(row.data() + 4 + 2 * i, index[i]);
  if (db_retrieve(server_tables[server_row::STORE_FETCH], row, db_equal, "PRIMARY") != 0) return {};
  return row;
}

TEST_F(WorldBuiltins, StoreFetchAndNavigateKeepTheCounterRecord) {
  add({.source = "int r; string(40) first, last, after, before, got, gone;\n"
                 "event touch() { store(\"b\", \"two\"); store(\"a\", \"one\"); store(\"a\", \"uno\"); "
                 "store(\"c\", \"three\"); store(\"c\", \"\");\n"
                 "  got = fetch(\"a\"); gone = fetch(\"c\"); first = navigate(\"\", 1); last = "
                 "navigate(first, 1); after = navigate(last, 1);\n"
                 "  before = navigate(\"a\", -1); r = 1; }\n"
                 "event start() { string(4) s = navigate(\"\", 0); }"});
  add({.object_id = 101, .source = "event touch() { string(8) s = fetch(\"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijX\"); }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(101, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  std::vector<uint8_t> counter = stored(100, u"");
  ASSERT_EQ(counter.size(), store_fetch_table::row_size);
  EXPECT_EQ(load_u32(counter.data() + 104), 2u);
  std::vector<uint8_t> a = stored(100, u"a");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(load_u32(a.data() + 104), 3u);
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 108, a.begin() + 114), utf16_bytes(u"uno"));
  EXPECT_TRUE(stored(100, u"c").empty());
  // Strings of 40 characters: a 2-byte length and 80 bytes each, after r.
  auto text = [&](int k) { return global_text(uint32_t(4 + 82 * k)); };
  EXPECT_EQ(text(0), u"a");
  EXPECT_EQ(text(1), u"b");
  EXPECT_EQ(text(2), u"");
  EXPECT_EQ(text(3), u"");  // backwards from the first index: the counter's empty index
  EXPECT_EQ(text(4), u"uno");
  EXPECT_EQ(text(5), u"");
  EXPECT_EQ(state(101), si::stopped);
  EXPECT_EQ(report(101).rfind("error: index is too long\n", 0), 0u) << report(101);
  queue(100, 1, SCRIPT_EVENT_START, 0);
  run_all();
  EXPECT_EQ(report().rfind("error: bad direction\n", 0), 0u) << report();
}

TEST_F(WorldBuiltins, StorageHoldsAtMost100001Values) {
  add({.source = "event touch() { store(\"new\", \"x\"); } event start() { store(\"old\", \"y\"); }"});
  std::vector<uint8_t> counter(store_fetch_table::row_size, 0);
  store_u32(counter.data(), 100);
  store_u32(counter.data() + 104, 100001);
  ASSERT_EQ(db_insert(db->table(server_row::STORE_FETCH), counter), 0);
  std::vector<uint8_t> old(store_fetch_table::row_size, 0);
  store_u32(old.data(), 100);
  std::memcpy(old.data() + 4, utf16_bytes(u"old").data(), 6);
  store_u32(old.data() + 104, 1);
  ASSERT_EQ(db_insert(db->table(server_row::STORE_FETCH), old), 0);
  queue(100, 1, SCRIPT_EVENT_START, 0);  // a stored index may still change
  run_all();
  EXPECT_EQ(state(), si::running) << report();
  EXPECT_EQ(load_u16(stored(100, u"old").data() + 108), u'y');
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  EXPECT_EQ(state(), si::stopped);
  EXPECT_EQ(report().rfind("error: too many strings in storage\n", 0), 0u) << report();
  EXPECT_EQ(load_u32(stored(100, u"").data() + 104), 100001u);
  EXPECT_TRUE(stored(100, u"new").empty());
}

TEST_F(WorldBuiltins, DataLinesOfATextItemThroughItsLineIndex) {
  add({.source = "int n, m, z; string(10) l1, l2, l3, single;\n"
                 "event touch() { n = count_lines(\"data\"); l1 = read_line(\"data\", 1); l2 = "
                 "read_line(\"data\", 2); l3 = read_line(\"data\", 3);\n"
                 "  m = count_lines(\"one\"); single = read_line(\"one\", 1); z = count_lines(\"empty\"); }\n"
                 "event start() { string(4) s = read_line(\"data\", 0); }"});
  add({.object_id = 101, .source = "event touch() { int n = count_lines(\"tex\"); }"});
  add_item(100, 10, 4, "data", utf16_bytes(u"a\r\nb\n"));
  add_item(100, 11, 4, "one", utf16_bytes(u"single"));
  add_item(100, 12, 4, "empty", {});
  add_item(101, 10, 1, "tex", {1, 2, 3});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(101, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  EXPECT_EQ(global(0), 2);
  EXPECT_EQ(global(4), 1);
  EXPECT_EQ(global(8), 0);
  auto text = [&](int k) { return global_text(uint32_t(12 + 22 * k)); };
  EXPECT_EQ(text(0), u"a");
  EXPECT_EQ(text(1), u"b");
  EXPECT_EQ(text(2), u"");
  EXPECT_EQ(text(3), u"single");
  // The index stored beside the text: {2, 0, 6, 10}.
  uint8_t sign[16];
  std::vector<uint8_t> content = utf16_bytes(u"a\r\nb\n");
  sha256_for_test(content, sign);
  std::vector<uint8_t> index = retrieve_container(4, sign, 1);
  ASSERT_EQ(index.size(), 16u);
  EXPECT_EQ(load_u32(index.data()), 2u);
  EXPECT_EQ(load_u32(index.data() + 4), 0u);
  EXPECT_EQ(load_u32(index.data() + 8), 6u);
  EXPECT_EQ(load_u32(index.data() + 12), 10u);
  EXPECT_EQ(report(101).rfind("error: item has bad type\n", 0), 0u) << report(101);
  queue(100, 1, SCRIPT_EVENT_START, 0);
  run_all();
  EXPECT_EQ(state(), si::stopped);
}

TEST_F(WorldBuiltins, InventoryDataJobsGoToTheWearer) {
  log_in(4, 0x41);
  uint32_t worn = 0x80000000u | (4u << 8) | 2u;
  add({.object_id = worn, .source = "event touch() { save_data_to_inventory(\"k\", \"value\"); "
                                   "load_data_from_inventory(\"\", 1); }"});
  add({.object_id = 100, .source = "event touch() { save_data_to_inventory(\"k\", \"v\"); }"});
  queue(worn, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(worn), si::running) << report(worn);
  std::vector<fake_transport::sent> save = jobs_of(6950304);
  ASSERT_EQ(save.size(), 1u);
  std::vector<uint8_t> want(2160, 0);
  store_u32(want.data(), 6950304);
  store_u32(want.data() + 4, 2);
  store_u16(want.data() + 8, u'k');
  store_u32(want.data() + 108, 5);
  std::vector<uint8_t> v = utf16_bytes(u"value");
  std::copy(v.begin(), v.end(), want.begin() + 112);
  EXPECT_EQ(save[0].job, want);
  EXPECT_EQ(save[0].session, 4u);
  std::vector<fake_transport::sent> load = jobs_of(6950306);
  ASSERT_EQ(load.size(), 1u);
  std::vector<uint8_t> l(120, 0);
  store_u32(l.data(), 6950306);
  store_u32(l.data() + 4, 2);
  store_u32(l.data() + 8, worn);
  store_u32(l.data() + 12, 1);
  store_u32(l.data() + 16, 1);
  EXPECT_EQ(load[0].job, l);
  EXPECT_EQ(report(100).rfind("error: only allowed for worn object\n", 0), 0u) << report(100);
}

TEST_F(WorldBuiltins, ItemsWalkedByNameTypedAndTurnedIntoImages) {
  add({.source = "int r; string(32) n1, n2, n3, back, t1, t2; string(8) img;\n"
                 "event touch() { n1 = item_name(\"\"); n2 = item_name(n1); n3 = item_name(n2, 1); "
                 "back = item_name(\"\", -1);\n"
                 "  t1 = item_type(\"bell\"); t2 = item_type(\"nothing\"); img = image(\"wall\"); r = 1; }\n"
                 "event start() { string(8) s = item_name(\"\", 2); }"});
  add({.object_id = 101, .source = "event touch() { string(8) s = image(\"script1\"); }"});
  add_item(100, 10, 12, "bell", {9, 9});
  add_item(100, 11, 1, "wall", {7, 7, 7});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(101, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  auto text = [&](int k) { return global_text(uint32_t(4 + 66 * k)); };
  EXPECT_EQ(text(0), u"bell");
  EXPECT_EQ(text(1), u"script1");
  EXPECT_EQ(text(2), u"wall");
  EXPECT_EQ(text(3), u"wall");
  EXPECT_EQ(text(4), u"WAV");
  EXPECT_EQ(text(5), u"");
  std::vector<uint8_t> g = globals();
  const uint8_t* img = g.data() + 4 + 66 * 6;
  ASSERT_EQ(load_u16(img), 8);
  uint8_t sign[16];
  sha256_for_test({7, 7, 7}, sign);
  EXPECT_EQ(std::memcmp(img + 2, sign, 16), 0);
  EXPECT_EQ(report(101).rfind("error: item has bad type\n", 0), 0u) << report(101);
  queue(100, 1, SCRIPT_EVENT_START, 0);
  run_all();
  EXPECT_EQ(report().rfind("error: step must be -1 or +1\n", 0), 0u) << report();
}

TEST_F(WorldBuiltins, GivenItemsCarryTheRightsOfTheGiver) {
  log_in(4, 0x41);
  log_in(5, 0xAA);
  add({.source = "event touch() { give_inventory(\"wall\"); }\n"
                 "event timer(int nr) { give_inventory(\"wall\"); }\n"
                 "event start() { give_inventory(\"nothing\"); }"});
  add_item(100, 11, 1, "wall", {7, 7, 7});
  std::vector<uint8_t> own = object_row(100);
  store_u16(own.data() + 206, 0x40);  // copy for others, not for the owner
  write_object_row(own);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0xAA);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  std::vector<fake_transport::sent> given = jobs_of(6500935);
  ASSERT_EQ(given.size(), 2u);
  std::vector<uint8_t> want(80, 0);
  store_u32(want.data(), 6500935);
  want[4] = 1;
  sha256_for_test({7, 7, 7}, want.data() + 5);
  std::memcpy(want.data() + 21, "wall", 4);
  for (int i = 0; i < 20; ++i) want[53 + i] = uint8_t(0xC0 + i);
  want[73] = 1;
  EXPECT_EQ(given[0].job, want);
  EXPECT_EQ(given[0].session, 4u);
  want[73] = 0;
  EXPECT_EQ(given[1].job, want);
  EXPECT_EQ(given[1].session, 5u);
  std::vector<uint8_t> t(4, 0);
  queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, t);
  run_all();
  EXPECT_EQ(report().rfind(
                "error: only allowed in events touch/menu_selected/collision/money_received\n", 0),
            0u)
      << report();
}

}  // namespace
