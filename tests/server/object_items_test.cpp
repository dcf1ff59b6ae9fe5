// Object items over the fake transport on a real server database: adding
// with name numbering, a script compiled on addition (its image stored under
// its SHA-256 digest as sha256sum computes it, its weight, START queued, its
// listener row), an update with a compile error, renames onto a taken name,
// item numbers after deletions, the listing in name order, the script
// listing behind the modify right, and malformed or refused requests that
// change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "server/dispatch.h"
#include "server/script_item.h"
#include "server/script_slots.h"
#include "server/sessions.h"
#include "tables/area_quotas_table.h"
#include "tables/blocking_table.h"
#include "tables/cheatout_table.h"
#include "tables/listeners2_table.h"
#include "tables/members2_table.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/schema_server.h"
#include "world/world.h"
#include "object_items_fixture.h"

namespace {

using namespace item_tests;
namespace oi = object_item;
std::vector<uint8_t> add_job(uint32_t object, uint8_t type, const std::string& name,
                             const std::vector<uint8_t>& content = std::vector<uint8_t>(16, 0)) {
  std::vector<uint8_t> j(77, 0);
  store_u32(j.data(), REQUEST_TYPE_ADD_OBJECT_ITEM);
  store_u32(j.data() + 4, object);
  j[8] = type;
  std::memcpy(j.data() + 9, name.data(), std::min<size_t>(32, name.size()));
  std::memcpy(j.data() + 41, content.data(), 16);
  for (int i = 0; i < 20; ++i) j[57 + i] = uint8_t(0xC0 + i);
  return j;
}

std::vector<uint8_t> update_job(uint32_t object, uint32_t nr, uint8_t type, const std::string& name,
                                const std::vector<uint8_t>& content = std::vector<uint8_t>(16, 0)) {
  std::vector<uint8_t> a = add_job(object, type, name, content);
  std::vector<uint8_t> j(81, 0);
  store_u32(j.data(), REQUEST_TYPE_UPDATE_OBJECT_ITEM);
  store_u32(j.data() + 4, object);
  store_u32(j.data() + 8, nr);
  std::memcpy(j.data() + 12, a.data() + 8, 69);
  return j;
}

std::vector<uint8_t> nr_job(uint32_t type, uint32_t object, uint32_t nr) {
  std::vector<uint8_t> j(12, 0);
  store_u32(j.data(), type);
  store_u32(j.data() + 4, object);
  store_u32(j.data() + 8, nr);
  return j;
}

std::string name_of(const uint8_t* row) {
  return std::string(reinterpret_cast<const char*>(row + object_item2_table::name),
                     strnlen(reinterpret_cast<const char*>(row + object_item2_table::name), 32));
}

// The SHA-256 of bytes as the coreutils tool computes it, first 16 bytes.
std::vector<uint8_t> sha256sum_of(const std::vector<uint8_t>& bytes) {
  {
    std::ofstream f("image.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  FILE* p = popen("sha256sum image.bin", "r");
  char hex[65] = {};
  if (!p || fread(hex, 1, 64, p) != 64) ADD_FAILURE() << "sha256sum did not answer";
  if (p) pclose(p);
  std::vector<uint8_t> out(16);
  for (int i = 0; i < 16; ++i) out[i] = uint8_t(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return out;
}

const char* const listening_script =
    "int n; event start() { n = 1; } event listen(key k, string s) { n = len(s); }";

TEST(ObjectItems, AddingCompilesNumbersNamesAndAnnounces) {
  item_server w;
  uint32_t id = make_object();
  std::vector<uint8_t> source = store_source(listening_script);
  ASSERT_EQ(run(A, add_job(id, 4, "door", source)), 0);
  std::vector<uint8_t> row = stored_row(id, 0);
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(row[object_item2_table::state], script_item::running);
  // The image: stored under its digest, weighted by its size and globals.
  std::string error;
  std::vector<uint8_t> image = compile_for_test(listening_script, &error);
  ASSERT_FALSE(image.empty()) << error;
  std::vector<uint8_t> digest = sha256sum_of(image);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), row.data() + object_item2_table::image));
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    EXPECT_EQ(retrieve_container(CONTAINER_BINARY, row.data() + object_item2_table::image, 0), image);
    EXPECT_EQ(container_reference_count(CONTAINER_BINARY, row.data() + object_item2_table::image), 1);
    EXPECT_EQ(container_reference_count(CONTAINER_SCRIPT, source.data()), 1);
    std::vector<queued_event> q = queued_events(id, 0);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].event, 0u);  // START
    EXPECT_EQ(count_script_rows(server_row::LISTENERS2, listeners2_table::id.offset, id, 0), 1u);
    uint8_t l[listeners2_table::row_size] = {};
    make_script_id(l + listeners2_table::id.offset, id, 0);
    ASSERT_EQ(db_retrieve(server_tables[server_row::LISTENERS2], l, db_equal, "pid"), 0);
    EXPECT_EQ(l[0], 10);
    EXPECT_EQ(l[1], 20);
    EXPECT_EQ(load_i32(l + 2), 0x7FFFFFFF);
    EXPECT_EQ(load_f32(l + 14), 256.0f);
    EXPECT_EQ(load_u16(l + 18), u'*');
    EXPECT_EQ(load_u16(l + 20), 0);
    ASSERT_EQ(t.commit(), 0);
  }
  loaded_script loaded;
  ASSERT_EQ(load_pcode_image(image, loaded, nullptr), 0);
  EXPECT_EQ(load_u16(row.data() + object_item2_table::weight), script_size_weight(uint32_t(image.size()),
                                                                  loaded.header.globals_size));
  EXPECT_EQ(get_script_table_counts().slots, 1u);

  // The watchers (B too) get the 88-byte event of the addition.
  auto added = jobs_to(B, EVENT_TYPE_OBJECT_ITEM_ADDED);
  ASSERT_EQ(added.size(), 1u);
  ASSERT_EQ(added[0].size(), 88u);
  EXPECT_EQ(load_u32(added[0].data() + 4), id);
  EXPECT_EQ(load_u32(added[0].data() + 8), 0u);
  EXPECT_EQ(added[0][12], 4);
  EXPECT_EQ(added[0][13], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(added[0].data() + 14)), "door");
  EXPECT_EQ(load_u16(added[0].data() + 46), load_u16(row.data() + object_item2_table::weight));
  EXPECT_TRUE(std::equal(source.begin(), source.end(), added[0].data() + 48));
  EXPECT_EQ(added[0][64], 0xC0);
  EXPECT_EQ(added[0][83], 0xC0 + 19);
  EXPECT_EQ(load_u32(added[0].data() + 84), 0u);
  EXPECT_TRUE(jobs_to(A, EVENT_TYPE_COMPILE_ERROR).empty());

  // The same name twice more: numbered 2 and 3; empty items stay at state 0.
  ASSERT_EQ(run(A, add_job(id, 1, "door")), 0);
  ASSERT_EQ(run(A, add_job(id, 1, "door")), 0);
  EXPECT_EQ(name_of(stored_row(id, 1).data()), "door2");
  EXPECT_EQ(name_of(stored_row(id, 2).data()), "door3");
  EXPECT_EQ(stored_row(id, 1)[object_item2_table::state], 0);
  EXPECT_EQ(load_u16(stored_row(id, 1).data() + object_item2_table::weight), 1);
  // A name of 32 bytes cannot be numbered: every attempt is the same name.
  std::string full(32, 'x');
  ASSERT_EQ(run(A, add_job(id, 1, full)), 0);
  ASSERT_EQ(run(A, add_job(id, 1, full)), 0);
  EXPECT_EQ(name_of(stored_row(id, 3).data()), full);
  EXPECT_TRUE(stored_row(id, 4).empty());

  // The listing comes in name order.
  ASSERT_EQ(run(B, nr_job(REQUEST_TYPE_LOAD_OBJECT_ITEMS, 77, id)), 0);
  auto list = jobs_to(B, EVENT_TYPE_LOAD_OBJECT_ITEMS);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].size(), 16u + 4 * 80);
  EXPECT_EQ(load_u32(list[0].data() + 4), 77u);
  EXPECT_EQ(load_u32(list[0].data() + 8), id);
  EXPECT_EQ(load_u32(list[0].data() + 12), 4u);
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    const char* name = reinterpret_cast<const char*>(list[0].data() + 16 + 80 * i + 6);
    names.emplace_back(name, strnlen(name, 32));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"door", "door2", "door3", full.substr(0, 32)}));
  EXPECT_EQ(load_u32(list[0].data() + 16), 0u);
  EXPECT_EQ(list[0][16 + 4], 4);
  EXPECT_EQ(list[0][16 + 5], 2);
  // An id without object answers an empty list.
  ASSERT_EQ(run(B, nr_job(REQUEST_TYPE_LOAD_OBJECT_ITEMS, 1, 999)), 0);
  list = jobs_to(B, EVENT_TYPE_LOAD_OBJECT_ITEMS);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].size(), 16u);
}

TEST(ObjectItems, UpdatesRenamesDeletionsAndNumbers) {
  item_server w;
  uint32_t id = make_object();
  std::vector<uint8_t> good = store_source("int n; event start() { n = 1; }");
  std::vector<uint8_t> bad = store_source("event start() { n = ; }");
  ASSERT_EQ(run(A, add_job(id, 4, "s", good)), 0);
  ASSERT_EQ(run(A, add_job(id, 1, "t")), 0);
  ASSERT_EQ(stored_row(id, 0)[object_item2_table::state], 2);
  // A syntax error: stored with state 1, weight 1, the error to the asker,
  // the update still announced; the old slot and image are gone.
  ASSERT_EQ(run(A, update_job(id, 0, 4, "s", bad)), 0);
  std::vector<uint8_t> row = stored_row(id, 0);
  EXPECT_EQ(row[object_item2_table::state], 1);
  EXPECT_EQ(load_u16(row.data() + object_item2_table::weight), 1);
  auto errors = jobs_to(A, EVENT_TYPE_COMPILE_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_EQ(errors[0].size(), 124u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(errors[0].data() + 4)).rfind("line 1", 0), 0u)
      << errors[0].data() + 4;
  EXPECT_EQ(jobs_to(B, EVENT_TYPE_OBJECT_ITEM_UPDATED).size(), 1u);
  EXPECT_EQ(get_script_table_counts().slots, 0u);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    EXPECT_EQ(container_reference_count(CONTAINER_SCRIPT, good.data()), 0);
    EXPECT_EQ(container_reference_count(CONTAINER_SCRIPT, bad.data()), 1);
    ASSERT_EQ(t.commit(), 0);
  }
  // Renaming onto the other item's name keeps the old name.
  ASSERT_EQ(run(A, update_job(id, 0, 4, "t", good)), 0);
  EXPECT_EQ(name_of(stored_row(id, 0).data()), "s");
  EXPECT_EQ(stored_row(id, 0)[object_item2_table::state], 2);
  // Deleting the highest number gives it again; deleting all restarts at 0.
  ASSERT_EQ(run(A, nr_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, id, 1)), 0);
  auto deleted = jobs_to(B, EVENT_TYPE_OBJECT_ITEM_DELETED);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0], nr_job(EVENT_TYPE_OBJECT_ITEM_DELETED, id, 1));
  ASSERT_EQ(run(A, add_job(id, 1, "u")), 0);
  EXPECT_EQ(name_of(stored_row(id, 1).data()), "u");
  ASSERT_EQ(run(A, nr_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, id, 0)), 0);
  ASSERT_EQ(run(A, nr_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, id, 1)), 0);
  EXPECT_EQ(get_script_table_counts().slots, 0u);
  ASSERT_EQ(run(A, add_job(id, 1, "v")), 0);
  EXPECT_EQ(name_of(stored_row(id, 0).data()), "v");
}

TEST(ObjectItems, ListingNeedsAListingAndTheModifyRight) {
  item_server w;
  uint32_t id = make_object();
  std::vector<uint8_t> src = store_source("int n; event start() { n = 1; }");
  ASSERT_EQ(run(A, add_job(id, 4, "s", src)), 0);
  // A script that never failed has no listing: nothing is answered.
  ASSERT_EQ(run(A, nr_job(REQUEST_TYPE_GET_LISTING, id, 0)), 0);
  EXPECT_TRUE(fake().put.empty());
  // Give it one, as a runtime error's report does.
  std::vector<uint8_t> report = {'v', 0, '=', 0, '1', 0};
  std::vector<uint8_t> rsign(16);
  sha256_of_buffer(report, rsign.data());
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    store_container(CONTAINER_SCRIPT, rsign.data(), 0, report);
    std::vector<uint8_t> row = read_item_row(id, 0);
    std::memcpy(row.data() + object_item2_table::report, rsign.data(), 16);
    write_item_row(row);
    ASSERT_EQ(t.commit(), 0);
  }
  // B may watch the object but not change it: the variables stay hidden.
  ASSERT_EQ(run(B, nr_job(REQUEST_TYPE_GET_LISTING, id, 0)), 0);
  EXPECT_TRUE(fake().put.empty());
  ASSERT_EQ(run(A, nr_job(REQUEST_TYPE_GET_LISTING, id, 0)), 0);
  auto replies = jobs_to(A, REPLY_TYPE_CONTAINERS);
  ASSERT_EQ(replies.size(), 1u);
  std::vector<uint8_t> expected = {0, 0, 0, 0, 3, 4, 0};
  store_u32(expected.data(), REPLY_TYPE_CONTAINERS);
  expected.insert(expected.end(), rsign.begin(), rsign.end());
  expected.insert(expected.end(), {6, 0, 0, 0});
  expected.insert(expected.end(), report.begin(), report.end());
  EXPECT_EQ(replies[0], expected);
}

TEST(ObjectItems, MalformedAndRefusedRequestsChangeNothing) {
  item_server w;
  uint32_t id = make_object();
  std::vector<uint8_t> src = store_source("int n; event start() { n = 1; }");
  ASSERT_EQ(run(A, add_job(id, 4, "s", src)), 0);
  std::vector<uint8_t> unstored(16, 0x5A);
  struct refused_case {
    const char* what;
    int32_t session;
    std::vector<uint8_t> job;
    int result;  // < 0: the session is disconnected
  };
  std::vector<uint8_t> short_add = add_job(id, 1, "x");
  short_add.pop_back();
  std::vector<uint8_t> long_update = update_job(id, 0, 1, "x");
  long_update.push_back(0);
  std::vector<refused_case> cases = {
      {"add without the modify right", B, add_job(id, 1, "x"), 0},
      {"add to a missing object", A, add_job(id + 50, 1, "x"), 0},
      {"add of type 13", A, add_job(id, 13, "x"), 0},
      {"add of type 255", A, add_job(id, 255, "x"), 0},
      {"add naming an unstored container", A, add_job(id, 4, "x", unstored), 0},
      {"add one byte short", A, short_add, -1},
      {"update of a missing item", A, update_job(id, 9, 1, "x"), 0},
      {"update without the right", B, update_job(id, 0, 1, "x"), 0},
      {"update naming an unstored container", A, update_job(id, 0, 0, "x", unstored), 0},
      {"update of type 40", A, update_job(id, 0, 40, "x"), 0},
      {"update one byte long", A, long_update, -1},
      {"delete without the right", B, nr_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, id, 0), 0},
      {"delete of a missing item", A, nr_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, id, 7), 0},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> before = snapshot();
    uint32_t slots = get_script_table_counts().slots;
    int r = run(c.session, c.job);
    if (c.result < 0)
      EXPECT_LT(r, 0);
    else
      EXPECT_EQ(r, 0);
    EXPECT_TRUE(jobs_to(B, EVENT_TYPE_OBJECT_ITEM_ADDED).empty());
    EXPECT_TRUE(jobs_to(B, EVENT_TYPE_OBJECT_ITEM_UPDATED).empty());
    EXPECT_TRUE(jobs_to(B, EVENT_TYPE_OBJECT_ITEM_DELETED).empty());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(get_script_table_counts().slots, slots);
  }
  EXPECT_EQ(stored_row(id, 0)[object_item2_table::state], 2);
}

// Deleting the object takes its items along: rows, slots, references.
TEST(ObjectItems, DeletingTheObjectStopsAndDeletesItsItems) {
  item_server w;
  uint32_t id = make_object();
  std::vector<uint8_t> src = store_source("int n; event start() { n = 1; }");
  ASSERT_EQ(run(A, add_job(id, 4, "s", src)), 0);
  ASSERT_EQ(run(A, add_job(id, 4, "t", src)), 0);
  ASSERT_EQ(get_script_table_counts().slots, 2u);
  std::vector<uint8_t> image(16);
  std::memcpy(image.data(), stored_row(id, 0).data() + object_item2_table::image, 16);
  std::vector<uint8_t> del(8, 0);
  store_u32(del.data(), REQUEST_TYPE_DELETE_OBJECT);
  store_u32(del.data() + 4, id);
  ASSERT_EQ(run(A, del), 0);
  EXPECT_TRUE(stored_row(id, 0).empty());
  EXPECT_TRUE(stored_row(id, 1).empty());
  EXPECT_EQ(get_script_table_counts().slots, 0u);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  EXPECT_EQ(container_reference_count(CONTAINER_SCRIPT, src.data()), 0);
  EXPECT_EQ(container_reference_count(CONTAINER_BINARY, image.data()), 0);
  EXPECT_TRUE(queued_events(id, 0).empty());
  ASSERT_EQ(t.commit(), 0);
}

// A stopped script takes its object's blockings and cheat-outs along; the
// blocked users who are logged in get their new lists.
TEST(ObjectItems, StoppingAScriptEndsItsObjectsBlockings) {
  item_server w;
  uint32_t id = make_object();
  std::vector<uint8_t> src = store_source("int n; event start() { n = 1; }");
  ASSERT_EQ(run(A, add_job(id, 4, "s", src)), 0);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    for (uint8_t who : {uint8_t(0x10 + B), uint8_t(0x61), uint8_t(0x62)}) {
      uint8_t b[blocking_table::row_size] = {};
      std::memset(b, who, 16);
      store_u32(b + blocking_table::object_id.offset, id);
      ASSERT_EQ(db_insert(server_tables[server_row::BLOCKING], b), 0);
    }
    uint8_t other[blocking_table::row_size] = {};
    std::memset(other, 0x63, 16);
    store_u32(other + blocking_table::object_id.offset, id + 1);
    ASSERT_EQ(db_insert(server_tables[server_row::BLOCKING], other), 0);
    uint8_t c[cheatout_table::row_size] = {};
    store_u32(c, 7);
    store_u32(c + cheatout_table::object_id.offset, id);
    ASSERT_EQ(db_insert(server_tables[server_row::CHEATOUT], c), 0);
    ASSERT_EQ(t.commit(), 0);
  }
  ASSERT_EQ(run(A, nr_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, id, 0)), 0);
  // B (0x16...) is logged in and hears of it; the others are not.
  EXPECT_EQ(jobs_to(B, EVENT_TYPE_BLOCKINGS).size(), 1u);
  EXPECT_TRUE(jobs_to(A, EVENT_TYPE_BLOCKINGS).empty());
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  size_t left = 0, cheats = 0;
  uint8_t b[blocking_table::row_size] = {};
  uint16_t mode = db_first;
  while (db_retrieve(server_tables[server_row::BLOCKING], b, mode, "id") == 0) {
    mode = db_greater;
    left++;
    EXPECT_EQ(load_u32(b + blocking_table::object_id.offset), id + 1);
  }
  uint8_t c[cheatout_table::row_size] = {};
  mode = db_first;
  while (db_retrieve(server_tables[server_row::CHEATOUT], c, mode, "id") == 0) {
    mode = db_greater;
    cheats++;
  }
  ASSERT_EQ(t.commit(), 0);
  EXPECT_EQ(left, 1u);
  EXPECT_EQ(cheats, 0u);
}

}  // namespace
