// The server's version check and its upgrade steps, on files that hold rows
// of the earlier layouts.
#include <cstring>

#include "tables/parameter_table.h"
#include "tables/schema_server.h"
#include "tables/upgrade_server.h"
#include "net/crypto/sha2.h"
#include "tests/db/schema_test_util.h"

namespace {

using namespace server_row;

class upgrade_test : public scratch_folder_test {
 protected:
  void SetUp() override {
    scratch_folder_test::SetUp();
    ASSERT_EQ(open_server_database(server_database_file_name), 0);
  }
  void TearDown() override {
    if (server_database >= 0) (void)close_server_database();
    scratch_folder_test::TearDown();
  }

  void insert(int row_number, const std::vector<uint8_t>& row) {
    ASSERT_EQ(db_insert(server_tables[row_number], row), 0) << row_number;
  }

  std::vector<std::vector<uint8_t>> rows(int row_number, size_t size, const char* index) {
    return all_rows(server_tables[row_number], size, index);
  }

  std::vector<uint8_t> parameter(uint32_t kind, int* rc = nullptr) {
    std::vector<uint8_t> row(462, 0);
    store_u32(row.data(), kind);
    int r = db_retrieve(server_tables[PARAMETER], row, db_equal, "PRIMARY");
    if (rc) *rc = r;
    return row;
  }

  void store_version(uint16_t version, uint32_t level) {
    std::vector<uint8_t> row(462, 0);
    store_u32(row.data(), parameter_table::kind_version);
    store_u16(row.data() + 4, version);
    store_u32(row.data() + 6, level);
    insert(PARAMETER, row);
  }

  // A CONTAINER2 page 0 with a count and a content.
  void store_container2(uint8_t type, const uint8_t sig[16], uint32_t count,
                        std::span<const uint8_t> content) {
    std::vector<uint8_t> row(8000, 0);
    row[0] = type;
    std::memcpy(row.data() + 1, sig, 16);
    store_u32(row.data() + 20, count);
    store_u32(row.data() + 32, uint32_t(content.size()));
    if (!content.empty())
      std::memcpy(row.data() + 36, content.data(), std::min<size_t>(content.size(), 7964));
    insert(CONTAINER2, row);
  }

  uint32_t container2_count(uint8_t type, const uint8_t sig[16]) {
    std::vector<uint8_t> row(8000, 0);
    row[0] = type;
    std::memcpy(row.data() + 1, sig, 16);
    EXPECT_EQ(db_retrieve(server_tables[CONTAINER2], row, db_equal, "PRIMARY"), 0);
    return load_u32(row.data() + 20);
  }
};

void fill_signature(uint8_t sig[16], uint8_t seed) {
  for (int i = 0; i < 16; i++) sig[i] = uint8_t(seed * 16 + i + 1);
}

}  // namespace

TEST_F(upgrade_test, a_new_database_gets_the_version_row_and_both_markers_and_nothing_else) {
  ASSERT_EQ(upgrade_server_database(), 0);
  auto params = rows(PARAMETER, 462, "PRIMARY");
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(load_u32(params[0].data()), 2u);
  EXPECT_EQ(load_u32(params[0].data() + 20), 1u);
  EXPECT_EQ(load_u32(params[1].data()), 3u);
  EXPECT_EQ(load_u32(params[1].data() + 20), 1u);
  EXPECT_EQ(load_u32(params[2].data()), 7u);
  EXPECT_EQ(load_u16(params[2].data() + 4), 305u);
  EXPECT_EQ(load_u32(params[2].data() + 6), 6u);
  std::vector<uint8_t> rest(params[2].begin() + 10, params[2].end());
  EXPECT_EQ(rest, std::vector<uint8_t>(452, 0));
  EXPECT_EQ(trace_text(), "info: creating new database 'kerova_server_database.db'\n");

  // Committed: a reopened file holds the same, and a second start only rewrites the row.
  (void)close_server_database();
  ASSERT_EQ(open_server_database(server_database_file_name), 0);
  ASSERT_EQ(upgrade_server_database(), 0);
  EXPECT_EQ(rows(PARAMETER, 462, "PRIMARY"), params);
}

TEST_F(upgrade_test, a_later_version_refuses_to_start_and_changes_nothing) {
  store_version(306, 6);
  std::vector<uint8_t> old(500, 0);
  old[0] = 1;  // a CONTAINER page that a level-0 upgrade would move
  store_u32(old.data() + 32, 3);
  insert(CONTAINER, old);
  uint64_t before = get_server_transaction_count();
  EXPECT_EQ(upgrade_server_database(), upgrade_err_refused);
  EXPECT_EQ(get_server_transaction_count(), before);
  EXPECT_EQ(load_u16(parameter(7).data() + 4), 306u);
  EXPECT_EQ(rows(CONTAINER, 500, "PRIMARY").size(), 1u);
  EXPECT_NE(trace_text().find(
                "error: upgrade_server_database() : the database was written by version 306, this "
                "program is version 305\n"),
            std::string::npos);
}

TEST_F(upgrade_test, level_4_runs_steps_14_to_16_only) {
  store_version(304, 4);
  std::vector<uint8_t> world(462, 0);
  store_u32(world.data(), parameter_table::kind_world);
  world[200] = 7;
  insert(PARAMETER, world);
  std::vector<uint8_t> domain(732, 0);
  for (uint32_t id = 0; id < 3; id++) {  // domain 0 too: every row is visited
    auto d = bytes_pattern(732, id);
    store_u32(d.data(), id);
    insert(DOMAIN5, d);
  }
  ASSERT_EQ(upgrade_server_database(), 0);
  int rc;
  parameter(parameter_table::kind_world, &rc);
  EXPECT_EQ(rc, db_err_no_record);  // step 14 deleted it, step 15 found none
  parameter(parameter_table::kind_item_repair, &rc);
  EXPECT_EQ(rc, db_err_no_record);  // the level 1 repairs did not run
  auto domains = rows(DOMAIN5, 732, "primary");
  ASSERT_EQ(domains.size(), 3u);
  for (uint32_t id = 0; id < 3; id++) {
    auto expected = bytes_pattern(732, id);
    store_u32(expected.data(), id);
    store_u32(expected.data() + 619, 0x41100000);  // step 16 only; step 13 left 488.. alone
    EXPECT_EQ(domains[id], expected) << id;
  }
  auto version = parameter(7);
  EXPECT_EQ(load_u16(version.data() + 4), 305u);
  EXPECT_EQ(load_u32(version.data() + 6), 6u);
}

TEST_F(upgrade_test, level_5_sets_the_float_of_the_world_record) {
  store_version(303, 5);
  std::vector<uint8_t> world(462, 0xAB);
  store_u32(world.data(), parameter_table::kind_world);
  insert(PARAMETER, world);
  ASSERT_EQ(upgrade_server_database(), 0);
  auto after = parameter(parameter_table::kind_world);
  store_u32(world.data() + 164, 0x41100000);
  EXPECT_EQ(after, world);
}

TEST_F(upgrade_test, old_containers_are_re_paged_into_8000_byte_pages) {
  // A container of 1,000 bytes: 464 on page 0, 480 on page 1, 56 on page 2;
  // and one of 20,000 bytes (42 old pages) that needs three new pages.
  struct old_container {
    uint8_t type;
    uint32_t length;
  } containers[] = {{0, 1000}, {4, 20000}, {6, 0}};
  for (auto& c : containers) {
    uint8_t sig[16];
    fill_signature(sig, c.type);
    auto content = bytes_pattern(c.length, c.type);
    std::vector<uint8_t> page(500, 0);
    page[0] = c.type;
    std::memcpy(page.data() + 1, sig, 16);
    store_u32(page.data() + 20, 3 + c.type);             // reference count
    store_u64(page.data() + 24, 0x1122334455667788ULL);  // 8-byte value
    store_u32(page.data() + 32, c.length);
    size_t done = std::min<size_t>(c.length, 464);
    if (done) std::memcpy(page.data() + 36, content.data(), done);
    insert(CONTAINER, page);
    for (uint16_t n = 1; done < c.length; n++) {
      std::fill(page.begin() + 18, page.end(), 0);
      store_u16(page.data() + 18, n);
      size_t take = std::min<size_t>(c.length - done, 480);
      std::memcpy(page.data() + 20, content.data() + done, take);
      done += take;
      insert(CONTAINER, page);
    }
  }
  ASSERT_EQ(upgrade_server_database(), 0);
  EXPECT_TRUE(rows(CONTAINER, 500, "PRIMARY").empty());
  auto pages = rows(CONTAINER2, 8000, "PRIMARY");
  ASSERT_EQ(pages.size(), 1u + 3u + 1u);
  // 1,000 bytes: one page 0 with all of them.
  EXPECT_EQ(pages[0][0], 0);
  EXPECT_EQ(load_u32(pages[0].data() + 20), 3u);
  EXPECT_EQ(load_u64(pages[0].data() + 24), 0x1122334455667788ULL);
  EXPECT_EQ(load_u32(pages[0].data() + 32), 1000u);
  auto c0 = bytes_pattern(1000, 0);
  EXPECT_TRUE(std::equal(c0.begin(), c0.end(), pages[0].begin() + 36));
  EXPECT_TRUE(
      std::all_of(pages[0].begin() + 1036, pages[0].end(), [](uint8_t b) { return b == 0; }));
  // 20,000 bytes: 7,964 + 7,980 + 4,056.
  auto c4 = bytes_pattern(20000, 4);
  std::vector<uint8_t> gathered(pages[1].begin() + 36, pages[1].end());
  for (int p = 2; p <= 3; p++) {
    EXPECT_EQ(pages[p][0], 4);
    EXPECT_EQ(load_u16(pages[p].data() + 18), p - 1);
    EXPECT_TRUE(std::equal(pages[p].begin() + 1, pages[p].begin() + 17, pages[1].begin() + 1));
    gathered.insert(gathered.end(), pages[p].begin() + 20, pages[p].end());
  }
  EXPECT_TRUE(std::equal(c4.begin(), c4.end(), gathered.begin()));
  EXPECT_TRUE(
      std::all_of(gathered.begin() + 20000, gathered.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(load_u32(pages[4].data() + 32), 0u);

  // The upgraded file passes the second reader's check of every block and free range.
  (void)close_server_database();
  std::string command = std::string("python3 ") + KEROVA_SOURCE_DIR + "/tests/db/read_db_file.py " +
                        server_database_file_name + " > reader.json";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in("reader.json");
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("\"ok\": true"), std::string::npos) << line;
}

TEST_F(upgrade_test, rows_move_into_their_successors_with_the_domain_conversions) {
  // DOMAIN2 (487 bytes) -> DOMAIN3 (488) -> DOMAIN5 (732), with the photo
  // signature that lost its first byte repaired on the way.
  uint8_t photo[16];
  fill_signature(photo, 9);
  store_container2(11, photo, 1, std::vector<uint8_t>(5, 1));
  auto d2 = bytes_pattern(487, 77);
  store_u32(d2.data(), 41);
  std::memcpy(d2.data() + 358, photo + 1, 15);  // shifted: the first byte lost
  d2[373] = 0x5A;
  insert(DOMAIN2, d2);
  auto d2b = bytes_pattern(487, 78);
  store_u32(d2b.data(), 42);
  std::memset(d2b.data() + 358, 0, 16);  // no photo
  insert(DOMAIN2, d2b);

  auto members = bytes_pattern(228, 5);
  insert(MEMBERS, members);
  auto user = bytes_pattern(480, 6);
  insert(GROUPUSER, user);
  auto queued = bytes_pattern(25, 7);
  insert(ASYNC_DELETE2, queued);

  ASSERT_EQ(upgrade_server_database(), 0);
  EXPECT_TRUE(rows(DOMAIN2, 487, "primary").empty());
  EXPECT_TRUE(rows(DOMAIN3, 488, "primary").empty());
  auto d5 = rows(DOMAIN5, 732, "primary");
  ASSERT_EQ(d5.size(), 2u);
  for (int i = 0; i < 2; i++) {
    const auto& old2 = i == 0 ? d2 : d2b;
    std::vector<uint8_t> d3(488, 0);
    std::memcpy(d3.data(), old2.data(), 358);
    std::memcpy(d3.data() + 472, old2.data() + 358, 16);
    if (i == 0) std::memcpy(d3.data() + 472, photo, 16);  // the repaired signature
    std::vector<uint8_t> expected(732, 0);
    std::memcpy(expected.data(), d3.data(), 352);
    std::memcpy(expected.data() + 352, d3.data() + 372, 24);
    std::memcpy(expected.data() + 376, d3.data() + 472, 16);
    std::memcpy(expected.data() + 392, d3.data() + 352, 10);
    std::memcpy(expected.data() + 456, d3.data() + 396, 76);
    store_u32(expected.data() + 488, 2);           // step 13
    store_u32(expected.data() + 619, 0x41100000);  // step 16
    EXPECT_EQ(d5[size_t(i)], expected) << i;
  }
  EXPECT_EQ(rows(MEMBERS2, 228, "primary"), std::vector<std::vector<uint8_t>>{members});
  EXPECT_TRUE(rows(MEMBERS, 228, "primary").empty());
  EXPECT_EQ(rows(GROUPUSER2, 480, "user"), std::vector<std::vector<uint8_t>>{user});
  EXPECT_EQ(rows(ASYNC_DELETE3, 25, "PRIMARY"), std::vector<std::vector<uint8_t>>{queued});
}

TEST_F(upgrade_test, an_unrepairable_photo_is_cleared) {
  auto d3 = bytes_pattern(488, 3);
  store_u32(d3.data(), 5);
  insert(DOMAIN3, d3);
  ASSERT_EQ(upgrade_server_database(), 0);
  auto d5 = rows(DOMAIN5, 732, "primary");
  ASSERT_EQ(d5.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(d5[0].begin() + 376, d5[0].begin() + 392),
            std::vector<uint8_t>(16, 0));
}

TEST_F(upgrade_test, texture_references_are_counted_once_per_mesh) {
  uint8_t tex_a[16], tex_b[16];
  fill_signature(tex_a, 1);
  fill_signature(tex_b, 2);
  store_container2(1, tex_a, 0, std::vector<uint8_t>(10, 1));
  store_container2(1, tex_b, 5, std::vector<uint8_t>(10, 2));
  // Object 7: 5 meshes, mesh 0 and mesh 2 name A, mesh 4 names B, mesh 1 none.
  std::vector<uint8_t> page0(500, 0), page1(500, 0), page2(500, 0);
  for (auto* p : {&page0, &page1, &page2}) {
    (*p)[0] = 3;
    (*p)[2] = 1;
    store_u32(p->data() + 6, 7);
  }
  page1[5] = 1;
  page2[5] = 2;
  page0[248] = 5;
  std::memcpy(page0.data() + 472, tex_a, 16);
  std::memcpy(page1.data() + 312, tex_a, 16);
  std::memcpy(page2.data() + 152, tex_b, 16);
  std::memcpy(page2.data() + 312, tex_b, 16);  // mesh 5: past the count, not counted
  insert(OBJECT4, page0);
  insert(OBJECT4, page1);
  insert(OBJECT4, page2);
  // Object 9: one mesh naming B.
  std::vector<uint8_t> other(500, 0);
  store_u32(other.data() + 6, 9);
  other[248] = 1;
  std::memcpy(other.data() + 472, tex_b, 16);
  insert(OBJECT4, other);

  ASSERT_EQ(upgrade_server_database(), 0);
  EXPECT_EQ(container2_count(1, tex_a), 2u);
  EXPECT_EQ(container2_count(1, tex_b), 7u);
}

TEST_F(upgrade_test, a_texture_that_is_not_stored_stops_the_start_and_nothing_is_committed) {
  uint8_t tex[16];
  fill_signature(tex, 3);
  std::vector<uint8_t> page0(500, 0);
  store_u32(page0.data() + 6, 1);
  page0[248] = 1;
  std::memcpy(page0.data() + 472, tex, 16);
  insert(OBJECT4, page0);
  auto members = bytes_pattern(228, 5);
  insert(MEMBERS, members);
  EXPECT_EQ(upgrade_server_database(), db_err_no_record);
  int rc;
  parameter(7, &rc);
  EXPECT_EQ(rc, db_err_no_record);
  parameter(parameter_table::kind_texture_count, &rc);
  EXPECT_EQ(rc, db_err_no_record);
  EXPECT_EQ(rows(MEMBERS, 228, "primary").size(), 1u);
  EXPECT_NE(trace_text().find(
                "error: count_object_texture_references() : db_retrieve(2) returned -238\n"),
            std::string::npos);
}

TEST_F(upgrade_test, a_missing_object_page_stops_the_start) {
  std::vector<uint8_t> page0(500, 0);
  store_u32(page0.data() + 6, 1);
  page0[248] = 2;  // mesh 1 would be on page 1, which is not stored
  insert(OBJECT4, page0);
  EXPECT_EQ(upgrade_server_database(), db_err_no_record);
  EXPECT_NE(trace_text().find(
                "error: count_object_texture_references() : object 1 page 1 : db_retrieve(1) "
                "returned -238\n"),
            std::string::npos);
}

TEST_F(upgrade_test, rows_of_the_unknown_earlier_layouts_are_refused) {
  for (int table : {OBJECT, OBJECT2, OBJECT3, OBJECT_ITEM}) {
    size_t size = table == OBJECT_ITEM ? 480 : 500;
    std::vector<uint8_t> row(size, 0);
    row[0] = 1;
    insert(table, row);
    EXPECT_EQ(upgrade_server_database(), upgrade_err_refused) << table;
    std::string expected = std::string("error: upgrade_server_database() : table ") +
                           server_schema_rows()[size_t(table)].table_name +
                           " holds rows of an earlier layout that this version cannot convert\n";
    EXPECT_NE(trace_text().find(expected), std::string::npos) << expected;
    ASSERT_EQ(db_delete(server_tables[table], row, table == OBJECT_ITEM ? "key1" : "id"), 0);
  }
  // The same file upgrades once those rows are gone.
  EXPECT_EQ(upgrade_server_database(), 0);
}

TEST_F(upgrade_test, old_object_containers_move_to_the_signatures_of_their_new_content) {
  // Child: no entries. Parent: a mesh entry, an entry naming the child and
  // one naming a container that is not stored.
  auto child = bytes_pattern(2639, 1);
  auto parent = bytes_pattern(2639 + 3 * 46, 2);
  uint8_t child_sig[16], parent_sig[16], lost[16];
  fill_signature(child_sig, 4);
  fill_signature(parent_sig, 5);
  fill_signature(lost, 6);
  uint8_t* entries = parent.data() + 2639;
  entries[4] = 1;
  entries[46 + 4] = 2;
  std::memcpy(entries + 46 + 26, child_sig, 16);
  entries[92 + 4] = 2;
  std::memcpy(entries + 92 + 26, lost, 16);
  store_container2(2, parent_sig, 4, parent);
  store_container2(2, child_sig, 1, child);
  std::vector<uint8_t> queued(25, 0);
  queued[0] = 2;
  std::memcpy(queued.data() + 1, child_sig, 16);
  store_u64(queued.data() + 17, 12345);
  insert(ASYNC_DELETE3, queued);

  ASSERT_EQ(upgrade_server_database(), 0);
  auto pages = rows(CONTAINER2, 8000, "PRIMARY");
  ASSERT_EQ(pages.size(), 2u);
  // Expected contents, built by hand from the two conversions.
  auto convert_header = [](const std::vector<uint8_t>& old) {
    std::vector<uint8_t> h(2640, 0);
    std::memcpy(h.data(), old.data(), 15);
    std::memcpy(h.data() + 16, old.data() + 31, 4);
    std::memcpy(h.data() + 20, old.data() + 35, 2);
    std::memcpy(h.data() + 22, old.data() + 48, 94);
    h[143] = old[142];
    std::memcpy(h.data() + 144, old.data() + 143, 2496);
    return h;
  };
  auto new_child = convert_header(child);
  uint8_t new_child_sig[16];
  sha256_of_buffer(new_child, new_child_sig);
  auto new_parent = convert_header(parent);
  std::vector<uint8_t> mesh(80, 0), named(80, 0);
  const uint8_t* e = entries;
  std::memcpy(mesh.data(), e, 24);
  std::memcpy(mesh.data() + 38, e + 24, 2);
  std::memcpy(mesh.data() + 40, e + 26, 16);
  mesh[56] = e[42];
  std::memcpy(mesh.data() + 57, e + 43, 3);
  store_u32(mesh.data() + 60, 0x3F800000);
  store_u32(mesh.data() + 68, 0xFFFFFFFF);
  e = entries + 46;
  std::memcpy(named.data(), e, 24);
  std::memcpy(named.data() + 38, e + 24, 2);
  std::memcpy(named.data() + 40, new_child_sig, 16);
  named[56] = e[42];
  new_parent.insert(new_parent.end(), mesh.begin(), mesh.end());
  new_parent.insert(new_parent.end(), named.begin(), named.end());
  uint8_t new_parent_sig[16];
  sha256_of_buffer(new_parent, new_parent_sig);

  for (const auto& page : pages) {
    uint32_t length = load_u32(page.data() + 32);
    std::vector<uint8_t> content(page.begin() + 36, page.begin() + 36 + length);
    if (std::memcmp(page.data() + 1, new_child_sig, 16) == 0) {
      EXPECT_EQ(content, new_child);
      EXPECT_EQ(load_u32(page.data() + 20), 1u);
    } else {
      EXPECT_EQ(std::memcmp(page.data() + 1, new_parent_sig, 16), 0);
      EXPECT_EQ(content, new_parent);
      EXPECT_EQ(load_u32(page.data() + 20), 4u);
    }
  }
  auto queue = rows(ASYNC_DELETE3, 25, "PRIMARY");
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(std::memcmp(queue[0].data() + 1, new_child_sig, 16), 0);
  EXPECT_EQ(load_u64(queue[0].data() + 17), 12345u);
  EXPECT_NE(trace_text().find("warning: missing object item : remove it !\n"), std::string::npos);
}
