// The client's start on the database side: a restored inventory, the
// one-time defragmentation, the free-space rule, the cache upgrades and a
// damaged cache set aside.
#include <sys/stat.h>

#include <cstring>

#include "tables/client_db.h"
#include "tables/schema_client.h"
#include "platform/files.h"
#include "tests/db/schema_test_util.h"

namespace {

uint64_t fake_free_bytes = ~uint64_t(0);
int fake_free_space(std::string_view, uint64_t& free_bytes) {
  free_bytes = fake_free_bytes;
  return 0;
}

class client_start_test : public scratch_folder_test {
 protected:
  void SetUp() override {
    scratch_folder_test::SetUp();
    fake_free_bytes = ~uint64_t(0);
    set_free_space_source_for_tests(fake_free_space);
  }
  void TearDown() override {
    if (inventory_database >= 0) (void)close_inventory_database();
    if (cache_database >= 0) (void)close_cache_database();
    set_free_space_source_for_tests(nullptr);
    scratch_folder_test::TearDown();
  }

  int start(client_database_start& s) {
    int rc = open_client_databases(s);
    return rc;
  }

  void close_both() {
    (void)close_inventory_database();
    (void)close_cache_database();
  }

  // A KEYS row numbered nr with a recognisable body.
  void put_key(uint32_t nr, uint8_t mark) {
    std::vector<uint8_t> row(1816, mark);
    store_u32(row.data(), nr);
    ASSERT_EQ(db_insert(inventory_tables[inventory_row::KEYS], row), 0);
  }
  int key_mark(uint32_t nr) {
    std::vector<uint8_t> row(1816, 0);
    store_u32(row.data(), nr);
    int rc = db_retrieve(inventory_tables[inventory_row::KEYS], row, db_equal, "PRIMARY");
    return rc == 0 ? row[100] : rc;
  }

  static void write_file(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  static bool exists(const char* name) {
    struct stat st;
    return stat(name, &st) == 0;
  }
};

}  // namespace

TEST_F(client_start_test, a_first_start_creates_both_files_and_the_upgrades_find_nothing) {
  client_database_start s;
  ASSERT_EQ(start(s), 0);
  EXPECT_GE(inventory_database, 0);
  EXPECT_GE(cache_database, 0);
  EXPECT_FALSE(s.cache_deleted_for_space || s.cache_set_aside || s.restore_applied ||
               s.restore_refused);
  EXPECT_FALSE(s.clear_defragment_request);
  EXPECT_EQ(trace_text(),
            "info: creating new database 'INVENTORY.DB'\n"
            "info: creating new database 'client-cache.db'\n");
  EXPECT_EQ(permission_bits("INVENTORY.DB"), 0600u);
}

TEST_F(client_start_test, a_restored_copy_replaces_the_inventory_in_one_rename) {
  client_database_start s;
  ASSERT_EQ(start(s), 0);
  put_key(1, 0x11);
  close_both();
  // The restore wrote a copy with another key under the .NEW name.
  ASSERT_EQ(open_inventory_database("INVENTORY.DB.NEW"), 0);
  put_key(1, 0x22);
  (void)close_inventory_database();
  chmod("INVENTORY.DB.NEW", 0644);

  client_database_start again;
  ASSERT_EQ(start(again), 0);
  EXPECT_TRUE(again.restore_applied);
  EXPECT_FALSE(exists("INVENTORY.DB.NEW"));
  EXPECT_EQ(key_mark(1), 0x22);
  EXPECT_EQ(permission_bits("INVENTORY.DB"), 0600u);
}

TEST_F(client_start_test, a_damaged_restored_copy_leaves_the_inventory_and_its_key_in_place) {
  client_database_start s;
  ASSERT_EQ(start(s), 0);
  put_key(1, 0x33);
  close_both();
  std::vector<uint8_t> garbage = bytes_pattern(4096, 9);
  write_file("INVENTORY.DB.NEW", garbage);

  client_database_start again;
  ASSERT_EQ(start(again), 0);
  EXPECT_TRUE(again.restore_refused);
  EXPECT_FALSE(again.restore_applied);
  EXPECT_EQ(key_mark(1), 0x33);
  EXPECT_FALSE(exists("INVENTORY.DB.NEW"));
  EXPECT_TRUE(exists("INVENTORY.DB.NEW-has-errors"));
  EXPECT_NE(
      trace_text().find("error: apply_inventory_restore() : INVENTORY.DB.NEW failed its check ("),
      std::string::npos);
}

TEST_F(client_start_test, a_restored_copy_without_the_users_keys_is_refused) {
  client_database_start s;
  ASSERT_EQ(start(s), 0);
  put_key(1, 0x66);
  close_both();
  // A good database, but no key in it: a cache file, and an inventory whose KEYS is empty.
  for (const char* copy : {"client-cache.db", "empty"}) {
    if (std::string(copy) == "empty") {
      ASSERT_EQ(open_inventory_database("INVENTORY.DB.NEW"), 0);
      (void)close_inventory_database();
    } else {
      ASSERT_TRUE(std::filesystem::copy_file(copy, "INVENTORY.DB.NEW"));
    }
    client_database_start again;
    ASSERT_EQ(start(again), 0);
    EXPECT_TRUE(again.restore_refused) << copy;
    EXPECT_EQ(key_mark(1), 0x66) << copy;
    close_both();
  }
}

TEST_F(client_start_test, a_restore_waits_while_another_client_holds_the_inventory) {
  client_database_start s;
  ASSERT_EQ(start(s), 0);
  put_key(1, 0x44);
  // The inventory stays open, as by another running client.
  ASSERT_EQ(std::filesystem::copy_file("INVENTORY.DB", "INVENTORY.DB.NEW"), true);
  int rc = apply_inventory_restore();
  EXPECT_EQ(rc, db_err_sharing);
  EXPECT_TRUE(exists("INVENTORY.DB.NEW"));
  EXPECT_EQ(key_mark(1), 0x44);
}

TEST_F(client_start_test, low_disk_space_deletes_the_cache_and_creates_it_anew) {
  client_database_start s;
  ASSERT_EQ(start(s), 0);
  std::vector<uint8_t> server(20, 0);
  store_u32(server.data(), 5);
  ASSERT_EQ(db_insert(cache_tables[cache_row::SERVER], server), 0);
  close_both();

  fake_free_bytes = cache_free_space_minimum;  // exactly 15 GiB: enough
  client_database_start enough;
  ASSERT_EQ(start(enough), 0);
  EXPECT_FALSE(enough.cache_deleted_for_space);
  EXPECT_EQ(all_rows(cache_tables[cache_row::SERVER], 20, "server_id").size(), 1u);
  close_both();

  fake_free_bytes = cache_free_space_minimum - 1;
  client_database_start low;
  ASSERT_EQ(start(low), 0);
  EXPECT_TRUE(low.cache_deleted_for_space);
  EXPECT_TRUE(all_rows(cache_tables[cache_row::SERVER], 20, "server_id").empty());
  EXPECT_NE(trace_text().find(
                "warning: only 16106127359 bytes free for client-cache.db : the cache starts anew\n"
                "info: creating new database 'client-cache.db'\n"),
            std::string::npos);
}

TEST_F(client_start_test, a_requested_defragmentation_runs_on_both_files_once) {
  client_database_start s;
  ASSERT_EQ(start(s), 0);
  put_key(3, 0x55);
  close_both();
  client_database_start d;
  d.defragment_requested = true;
  ASSERT_EQ(start(d), 0);
  EXPECT_TRUE(d.clear_defragment_request);
  EXPECT_EQ(key_mark(3), 0x55);
  std::string t = trace_text();
  EXPECT_NE(t.find("defrag INVENTORY.DB : 0\n"), std::string::npos) << t;
  EXPECT_NE(t.find("defrag client-cache.db : 0\n"), std::string::npos) << t;
  EXPECT_EQ(permission_bits("INVENTORY.DB"), 0600u);  // the rebuilt copy is as private
}

TEST_F(client_start_test, earlier_tables_are_emptied_into_their_successors) {
  client_database_start s;
  ASSERT_EQ(start(s), 0);
  // INCONTAINER5: 1,200 bytes = 472 + 480 + 248; its 28-byte prefix carried.
  auto content = bytes_pattern(1200, 4);
  std::vector<uint8_t> page(500, 0);
  page[0] = 6;
  for (int i = 0; i < 16; i++) page[1 + i] = uint8_t(0xA0 + i);
  page[19] = 0x77;  // header bytes before the length
  store_u32(page.data() + 24, 1200);
  std::memcpy(page.data() + 28, content.data(), 472);
  ASSERT_EQ(db_insert(inventory_tables[inventory_row::INCONTAINER5], page), 0);
  size_t done = 472;
  for (uint16_t n = 1; done < 1200; n++) {
    std::fill(page.begin() + 17, page.end(), 0);
    store_u16(page.data() + 17, n);
    size_t take = std::min<size_t>(1200 - done, 480);
    std::memcpy(page.data() + 20, content.data() + done, take);
    done += take;
    ASSERT_EQ(db_insert(inventory_tables[inventory_row::INCONTAINER5], page), 0);
  }
  // CACHED_CONTAINER: 100 bytes; CACHED_OBJECT and CACHED_OBJECT2 rows with read marks.
  std::vector<uint8_t> cached(500, 0);
  cached[0] = 1;
  store_u32(cached.data() + 32, 100);
  std::memset(cached.data() + 36, 0x5C, 100);
  ASSERT_EQ(db_insert(cache_tables[cache_row::CACHED_CONTAINER], cached), 0);
  for (int t : {cache_row::CACHED_OBJECT, cache_row::CACHED_OBJECT2}) {
    std::vector<uint8_t> object(500, 0);
    store_u32(object.data(), 2);
    object[4] = uint8_t(t);
    object[5] = 9;
    ASSERT_EQ(db_insert(cache_tables[t], object), 0);
    std::vector<uint8_t> mark(130, 0);
    std::memcpy(mark.data(), object.data(), 6);
    store_u64(mark.data() + 6, 1000);
    ASSERT_EQ(db_insert(cache_tables[cache_row::AREA_CHANGES], mark), 0);
  }
  std::vector<uint8_t> other_mark(130, 0);
  store_u32(other_mark.data(), 2);
  other_mark[4] = 100;
  ASSERT_EQ(db_insert(cache_tables[cache_row::AREA_CHANGES], other_mark), 0);
  close_both();

  client_database_start again;
  ASSERT_EQ(start(again), 0);
  EXPECT_TRUE(all_rows(inventory_tables[inventory_row::INCONTAINER5], 500, "PRIMARY").empty());
  auto pages = all_rows(inventory_tables[inventory_row::INCONTAINER6], 8000, "PRIMARY");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0][0], 6);
  EXPECT_EQ(pages[0][19], 0x77);
  EXPECT_EQ(load_u32(pages[0].data() + 24), 1200u);
  EXPECT_TRUE(std::equal(content.begin(), content.end(), pages[0].begin() + 28));

  EXPECT_TRUE(all_rows(cache_tables[cache_row::CACHED_CONTAINER], 500, "PRIMARY").empty());
  auto cpages = all_rows(cache_tables[cache_row::CACHED_CONTAINER2], 8000, "PRIMARY");
  ASSERT_EQ(cpages.size(), 1u);
  EXPECT_TRUE(std::equal(cached.begin(), cached.end(), cpages[0].begin()));
  EXPECT_TRUE(all_rows(cache_tables[cache_row::CACHED_OBJECT], 500, "nr").empty());
  EXPECT_TRUE(all_rows(cache_tables[cache_row::CACHED_OBJECT2], 500, "nr").empty());
  // The areas whose objects were dropped are read whole again; others keep their mark.
  auto marks = all_rows(cache_tables[cache_row::AREA_CHANGES], 130, "PRIMARY");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0][4], 100);
}

TEST_F(client_start_test, a_damaged_cache_is_set_aside_for_the_listed_codes_only) {
  client_database_start s;
  ASSERT_EQ(start(s), 0);
  write_file("client-cache-has-errors.db", std::vector<uint8_t>(10, 1));
  for (int code : {-238, -231, -203, -240, -245, -1})
    EXPECT_FALSE(set_aside_damaged_cache(code)) << code;
  EXPECT_GE(cache_database, 0);
  for (int code : {-232, -237, -239, -241, -244, -248, -263})
    EXPECT_TRUE(is_cache_damage_code(code)) << code;
  for (int code : {-231, -238, -240, -245, -247, -264})
    EXPECT_FALSE(is_cache_damage_code(code)) << code;
  EXPECT_TRUE(set_aside_damaged_cache(-237));
  EXPECT_EQ(cache_database, -1);
  EXPECT_FALSE(exists("client-cache.db"));
  // The earlier set-aside file was replaced by this cache.
  int h = db_open_database("client-cache-has-errors.db");
  EXPECT_GE(h, 0);
  (void)db_close_database(h);
  EXPECT_NE(
      trace_text().find("error: the cache database reported -237 : client-cache.db is moved to "
                        "client-cache-has-errors.db\n"),
      std::string::npos);
  // The next start makes a new cache.
  (void)close_inventory_database();
  client_database_start again;
  ASSERT_EQ(start(again), 0);
  EXPECT_GE(cache_database, 0);
}
