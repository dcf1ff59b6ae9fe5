// Stored containers on a real server database: the page split, duplicate
// stores, texture levels, reference counts and the deletion queue, the
// rewrite of a container, slices, the mesh check and the upload checks, and
// the build of a texture's lower levels with its pending record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/little_endian.h"
#include "db/cache/block_cache.h"
#include "db/db.h"
#include "db/db_descriptor.h"
#include "db/transaction_guard.h"
#include "editor/mesh_container.h"
#include "editor/mesh_container_check.h"
#include "image/image.h"
#include "image/pixel_image.h"
#include "net/crypto/sha2.h"
#include "tables/async_delete3_table.h"
#include "tables/container2_table.h"
#include "tables/parameter_table.h"
#include "tables/schema_server.h"
#include "world/stored_containers.h"
#include "mesh_builder.h"
#include "world_test_util.h"

namespace {

namespace c2 = container2_table;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + seed + (i >> 8));
  return v;
}

std::vector<uint8_t> sign_of(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> s(16);
  sha256_of_buffer(bytes, s.data());
  return s;
}

int count_pages(uint8_t typ, const uint8_t* sign, uint8_t lod) {
  uint8_t row[c2::row_size] = {};
  c2::set_typ(row, typ);
  std::memcpy(row + c2::sign.offset, sign, 16);
  c2::set_lod(row, lod);
  int n = 0;
  uint16_t mode = db_greater_or_equal;
  while (db_retrieve(server_tables[server_row::CONTAINER2], row, mode, "PRIMARY") == 0) {
    if (c2::typ_of(row) != typ || std::memcmp(row + c2::sign.offset, sign, 16) != 0 ||
        c2::lod_of(row) != lod)
      break;
    ++n;
    mode = db_greater;
  }
  return n;
}

bool queued(uint8_t typ, const uint8_t* sign, int64_t* dts = nullptr) {
  uint8_t row[async_delete3_table::row_size] = {};
  row[0] = typ;
  std::memcpy(row + 1, sign, 16);
  if (db_retrieve(server_tables[server_row::ASYNC_DELETE3], row, db_equal, "PRIMARY") != 0)
    return false;
  if (dts) *dts = async_delete3_table::dts_of(row);
  return true;
}

void drop_queue_row(uint8_t typ, const uint8_t* sign) {
  uint8_t row[async_delete3_table::row_size] = {};
  row[0] = typ;
  std::memcpy(row + 1, sign, 16);
  ASSERT_EQ(db_delete(server_tables[server_row::ASYNC_DELETE3], row, "PRIMARY"), 0);
}

struct container_world {
  scratch_server_world world{"stored-containers", "trace.txt"};
  db_transaction transaction;
  container_world() { EXPECT_EQ(transaction.begin(server_database), 0); }
};

TEST(StoredContainers, PagesSplitAndReadBack) {
  container_world w;
  struct {
    size_t length;
    int pages;
  } cases[] = {{0, 1}, {1, 1}, {7964, 1}, {7965, 2}, {7964 + 7980, 2}, {7964 + 7980 + 1, 3},
               {300000, 38}};
  uint8_t seed = 1;
  for (auto c : cases) {
    std::vector<uint8_t> content = pattern(c.length, seed++);
    std::vector<uint8_t> sign = sign_of(content);
    EXPECT_EQ(int(container_page_count(uint32_t(c.length))), c.pages) << c.length;
    EXPECT_TRUE(store_container(CONTAINER_MESH + 5, sign.data(), 0, content));
    EXPECT_EQ(count_pages(5, sign.data(), 0), c.pages) << c.length;
    EXPECT_EQ(retrieve_container(5, sign.data(), 0), content) << c.length;
    uint8_t row[c2::row_size];
    ASSERT_TRUE(read_container_page0(5, sign.data(), 0, row));
    EXPECT_EQ(c2::reference_count_of(row), 0u);
    EXPECT_EQ(c2::length_of(row), uint32_t(c.length));
    int64_t dts = 0;
    EXPECT_TRUE(queued(5, sign.data(), &dts));
    EXPECT_EQ(dts, c2::last_use_of(row));
  }
  // The 7965-byte content's second page holds one byte, the rest zero.
  std::vector<uint8_t> two = pattern(7965, 4);  // the fourth case above
  std::vector<uint8_t> sign = sign_of(two);
  uint8_t row[c2::row_size] = {};
  c2::set_typ(row, 5);
  std::memcpy(row + c2::sign.offset, sign.data(), 16);
  c2::set_page(row, 1);
  ASSERT_EQ(db_retrieve(server_tables[server_row::CONTAINER2], row, db_equal, "PRIMARY"), 0);
  EXPECT_EQ(row[20], two[7964]);
  for (int i = 21; i < 8000; ++i) ASSERT_EQ(row[i], 0) << i;
}

TEST(StoredContainers, SecondStoreOnlyStampsPageZero) {
  container_world w;
  std::vector<uint8_t> content = pattern(20000, 9);
  std::vector<uint8_t> sign = sign_of(content);
  ASSERT_TRUE(store_container(6, sign.data(), 0, content));
  uint8_t before[c2::row_size], after[c2::row_size];
  ASSERT_TRUE(read_container_page0(6, sign.data(), 0, before));
  EXPECT_FALSE(store_container(6, sign.data(), 0, content));
  ASSERT_TRUE(read_container_page0(6, sign.data(), 0, after));
  EXPECT_GT(c2::last_use_of(after), c2::last_use_of(before));
  c2::set_last_use(after, c2::last_use_of(before));
  EXPECT_EQ(std::memcmp(before, after, c2::row_size), 0);
  EXPECT_EQ(count_pages(6, sign.data(), 0), 3);
}

TEST(StoredContainers, TextureLevelsAboveZeroHaveNoStampAndNoQueueRow) {
  container_world w;
  uint8_t sign[16];
  std::memset(sign, 0x5A, 16);
  for (uint8_t lod : {3, 2, 1}) {
    std::vector<uint8_t> content = pattern(100 * lod, lod);
    EXPECT_TRUE(store_container(CONTAINER_TEXTURE, sign, lod, content));
    uint8_t row[c2::row_size];
    ASSERT_TRUE(read_container_page0(CONTAINER_TEXTURE, sign, lod, row));
    EXPECT_EQ(c2::last_use_of(row), 0);
  }
  EXPECT_FALSE(queued(CONTAINER_TEXTURE, sign));
  // A repeated level while level 0 is missing (an interrupted build).
  EXPECT_FALSE(store_container(CONTAINER_TEXTURE, sign, 2, pattern(200, 2)));
  uint8_t lod = 99;
  EXPECT_TRUE(find_container_top_lod(CONTAINER_TEXTURE, sign, lod));
  EXPECT_EQ(lod, 3);
  EXPECT_TRUE(container_lod1_exists(CONTAINER_TEXTURE, sign));
  EXPECT_TRUE(store_container(CONTAINER_TEXTURE, sign, 0, pattern(10, 0)));
  uint8_t row[c2::row_size];
  ASSERT_TRUE(read_container_page0(CONTAINER_TEXTURE, sign, 0, row));
  EXPECT_NE(c2::last_use_of(row), 0);
  EXPECT_TRUE(queued(CONTAINER_TEXTURE, sign));
  uint8_t other[16];
  std::memset(other, 0x5B, 16);
  EXPECT_FALSE(find_container_top_lod(CONTAINER_TEXTURE, other, lod));
  EXPECT_EQ(lod, 0);
  EXPECT_FALSE(test_container_exists(CONTAINER_MESH, sign));  // another type
  EXPECT_FALSE(container_lod1_exists(CONTAINER_TEXTURE, other));
}

TEST(StoredContainers, ReferencesCountAndRequeueOnTheLastRelease) {
  container_world w;
  std::vector<uint8_t> content = pattern(50, 4);
  std::vector<uint8_t> sign = sign_of(content);
  ASSERT_TRUE(store_container(6, sign.data(), 0, content));
  drop_queue_row(6, sign.data());
  update_server_container_references(6, sign.data(), true);
  update_server_container_references(6, sign.data(), true);
  uint8_t row[c2::row_size];
  ASSERT_TRUE(read_container_page0(6, sign.data(), 0, row));
  EXPECT_EQ(c2::reference_count_of(row), 2u);
  EXPECT_FALSE(queued(6, sign.data()));
  update_server_container_references(6, sign.data(), false);
  EXPECT_FALSE(queued(6, sign.data()));
  update_server_container_references(6, sign.data(), false);
  ASSERT_TRUE(read_container_page0(6, sign.data(), 0, row));
  EXPECT_EQ(c2::reference_count_of(row), 0u);
  int64_t dts = 0;
  ASSERT_TRUE(queued(6, sign.data(), &dts));
  EXPECT_EQ(dts, c2::last_use_of(row));
  // Adding back leaves the row for the deletion pass to drop.
  update_server_container_references(6, sign.data(), true);
  EXPECT_TRUE(queued(6, sign.data()));
  uint8_t zero[16] = {};
  update_server_container_references(6, zero, true);  // names nothing
  EXPECT_EQ(count_pages(6, zero, 0), 0);
}

// A whole read walks from page to page; a page missing from the middle
// stops the read by its exact look-up, with that look-up's report.
TEST(StoredContainersDeath, AMissingPageStopsTheWholeRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        container_world w;
        uint8_t sign[16];
        std::memset(sign, 0x44, 16);
        update_container(6, sign, pattern(40000, 2));
        uint8_t row[c2::row_size] = {};
        c2::set_typ(row, 6);
        std::memcpy(row + c2::sign.offset, sign, 16);
        c2::set_page(row, 2);
        if (db_delete(server_tables[server_row::CONTAINER2], row, "PRIMARY") != 0) std::exit(0);
        (void)retrieve_container(6, sign, 0);
      },
      "retrieve_container\\(\\) : db_retrieve\\(3\\) returned -238");
}

TEST(StoredContainersDeath, ReleasingBelowZeroStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        container_world w;
        std::vector<uint8_t> content = pattern(5, 1);
        std::vector<uint8_t> sign = sign_of(content);
        (void)store_container(6, sign.data(), 0, content);
        update_server_container_references(6, sign.data(), false);
      },
      "");
}

TEST(StoredContainers, UpdateRewritesAndDropsSurplusPages) {
  container_world w;
  uint8_t sign[16];
  std::memset(sign, 0x77, 16);
  update_container(4, sign, pattern(30000, 1));
  EXPECT_EQ(count_pages(4, sign, 0), 4);
  EXPECT_FALSE(queued(4, sign));
  update_server_container_references(4, sign, true);
  update_container(4, sign, pattern(9000, 2));
  EXPECT_EQ(count_pages(4, sign, 0), 2);
  EXPECT_EQ(retrieve_container(4, sign, 0), pattern(9000, 2));
  uint8_t row[c2::row_size];
  ASSERT_TRUE(read_container_page0(4, sign, 0, row));
  EXPECT_EQ(c2::reference_count_of(row), 1u);
  update_container(4, sign, pattern(40000, 3));
  EXPECT_EQ(retrieve_container(4, sign, 0), pattern(40000, 3));
}

// Blocks the open transaction has changed.
size_t dirty_blocks() {
  size_t n = 0;
  for (const cache_entry* e : get_db_descriptor(server_database)->cache.dirty) n += e->dirty;
  return n;
}

// Page n of a container, its signature and stamp cleared (they differ between two containers
// that hold the same bytes).
std::vector<uint8_t> page_without_name(uint8_t typ, const uint8_t* sign, uint16_t page) {
  std::vector<uint8_t> row(c2::row_size, 0);
  c2::set_typ(row.data(), typ);
  std::memcpy(row.data() + c2::sign.offset, sign, 16);
  c2::set_page(row.data(), page);
  EXPECT_EQ(db_retrieve(server_tables[server_row::CONTAINER2], row, db_equal, "PRIMARY"), 0);
  std::memset(row.data() + c2::sign.offset, 0, 16);
  if (page == 0) c2::set_last_use(row.data(), 0);
  return row;
}

TEST(StoredContainers, AnUpdateWritesOnlyTheBlocksWhoseBytesChangedAndStoresAWholeRewritesBytes) {
  // A saved work segment comes back mostly as it was: one changed byte
  // changes its own block and page 0's stamp, nothing else; the pages are
  // those of a container written over every byte.
  container_world w;
  const std::vector<uint8_t> first = pattern(100000, 4);  // 13 pages
  uint8_t sign[16], whole[16];
  std::memset(sign, 0x31, 16);
  std::memset(whole, 0x32, 16);
  for (const uint8_t* s : {sign, whole}) {
    update_container(6, s, first);
    update_server_container_references(6, s, true);
  }
  ASSERT_EQ(w.transaction.commit(), 0);
  struct change {
    const char* what;
    std::vector<size_t> offsets;
    size_t blocks;  // besides page 0's first block, which holds the stamp
  } changes[] = {
      {"nothing", {}, 0},
      {"one byte of page 5", {container_first_page_bytes + 4 * container_page_bytes + 1000}, 1},
      {"a byte of page 0 and the last byte", {5000, 99999}, 2},
      {"two bytes in two pages", {container_first_page_bytes + 10, 60000}, 2},
  };
  std::vector<uint8_t> content = first;
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    for (size_t at : c.offsets) content[at] ^= 0x6C;
    ASSERT_EQ(w.transaction.begin(server_database), 0);
    update_container(6, sign, content);
    EXPECT_EQ(dirty_blocks(), 1 + c.blocks);
    EXPECT_EQ(retrieve_container(6, sign, 0), content);
    EXPECT_EQ(container_reference_count(6, sign), 1);
    // The same bytes written over a container that differs in every byte.
    std::vector<uint8_t> other = content;
    for (uint8_t& b : other) b ^= 0xFF;
    update_container(6, whole, other);
    update_container(6, whole, content);
    for (uint16_t page = 0; page < container_page_count(uint32_t(content.size())); page++)
      EXPECT_EQ(page_without_name(6, sign, page), page_without_name(6, whole, page))
          << "page " << page;
    ASSERT_EQ(w.transaction.commit(), 0);
  }
  ASSERT_EQ(w.transaction.begin(server_database), 0);
  EXPECT_EQ(retrieve_container(6, sign, 0), content);
  EXPECT_EQ(count_pages(6, sign, 0), 13);
}

// Every page row of a container, without its name and stamp.
std::vector<std::vector<uint8_t>> pages_without_name(uint8_t typ, const uint8_t* sign) {
  std::vector<std::vector<uint8_t>> pages;
  int n = count_pages(typ, sign, 0);
  for (int page = 0; page < n; page++) pages.push_back(page_without_name(typ, sign, uint16_t(page)));
  return pages;
}

// A suspended script's parts are saved through the copy its restore left:
// after every sequence of changes the stored pages are those of a whole
// rewrite, and the copy holds them; a copy that page 0 no longer vouches
// for (another write, a stamp, another key, a rolled-back or reopened
// transaction) makes the save compare the stored pages instead.
TEST(StoredContainers, SavesFromACopyStoreWhatAWholeRewriteStores) {
  container_world w;
  uint8_t fast[16], whole[16];
  std::memset(fast, 0x41, 16);
  std::memset(whole, 0x42, 16);
  const size_t boundary = container_first_page_bytes + 12 * container_page_bytes;  // 13 full pages
  std::vector<uint8_t> content = pattern(100000, 7);
  container_copy copy;
  for (const uint8_t* s : {fast, whole}) {
    update_container(6, s, content);
    update_server_container_references(6, s, true);
  }
  retrieve_container_copy(6, fast, copy);
  ASSERT_TRUE(copy.valid);
  ASSERT_EQ(w.transaction.commit(), 0);
  struct step {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    std::function<void()> before;  // what happens to the stored container first
  } steps[] = {
      {"nothing changed", [](auto&) {}, {}},
      {"one byte in the middle", [](auto& c) { c[50000] ^= 0x5A; }, {}},
      {"the first byte", [](auto& c) { c[0] ^= 1; }, {}},
      {"the last byte", [](auto& c) { c.back() ^= 0x80; }, {}},
      {"the last byte of page 0 and the first of page 1",
       [](auto& c) { c[container_first_page_bytes - 1]++, c[container_first_page_bytes]++; }, {}},
      {"a byte in each of three pages",
       [](auto& c) { c[9000]++, c[40000]++, c[99000]++; }, {}},
      {"every byte", [](auto& c) { for (auto& b : c) b = uint8_t(~b); }, {}},
      {"filled to a page's end", [&](auto& c) { c.resize(boundary, 3); }, {}},
      {"grown by one byte", [](auto& c) { c.push_back(9); }, {}},
      {"grown by pages", [](auto& c) { c.resize(c.size() + 30000, 0x11); }, {}},
      {"shrunk by a byte", [](auto& c) { c.pop_back(); }, {}},
      {"shrunk by pages", [](auto& c) { c.resize(20000); }, {}},
      {"shrunk to nothing", [](auto& c) { c.clear(); }, {}},
      {"grown from nothing", [](auto& c) { c = pattern(70000, 3); }, {}},
      {"a zero byte that was not zero", [](auto& c) { c[69999] = 0; }, {}},
      // Only page 0's stamp tells these three from the copy's bytes.
      {"written behind the copy", [](auto& c) { c[100]++; },
       [&] {
         std::vector<uint8_t> other = content;
         other[60000] ^= 0xFF;
         update_container(6, fast, other);
       }},
      {"page 0 stamped", [](auto& c) { c[200]++; }, [&] { touch_container_page0(6, fast); }},
      {"a reference taken and released", [](auto& c) { c[300]++; },
       [&] {
         update_server_container_references(6, fast, true);
         update_server_container_references(6, fast, false);
       }},
      {"a restore, a reference released and its stamp taken", [](auto& c) { c[350]++; },
       [&] {
         retrieve_container_copy(6, fast, copy);
         update_server_container_references(6, fast, true);
         update_server_container_references(6, fast, false);
         take_container_stamp(copy, 6, fast);
         EXPECT_TRUE(copy.valid);
       }},
      {"a stamp taken after a write that changed page 0", [](auto& c) { c[360]++; },
       [&] {
         std::vector<uint8_t> other = content;
         other[10] ^= 0xFF;
         update_container(6, fast, other);
         take_container_stamp(copy, 6, fast);
         EXPECT_FALSE(copy.valid);
       }},
      {"the copy of another key", [](auto& c) { c[400]++; },
       [&] {
         container_copy other;
         retrieve_container_copy(6, whole, other);
         copy = other;
       }},
      {"a save rolled back", [](auto& c) { c[500]++; },
       [&] {
         std::vector<uint8_t> lost = content;
         lost[60000] ^= 0xFF;
         update_container_from_copy(6, fast, lost, copy);
         w.transaction.roll_back();
         ASSERT_EQ(w.transaction.begin(server_database), 0);
       }},
      {"the database closed and opened again", [](auto& c) { c[600]++, c[65000]++; },
       [&] {
         ASSERT_EQ(w.transaction.commit(), 0);
         ASSERT_EQ(close_server_database(), 0);
         ASSERT_EQ(open_server_database(server_database_file_name), 0);
         ASSERT_EQ(w.transaction.begin(server_database), 0);
       }},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(w.transaction.begin(server_database), 0);
    if (s.before) s.before();
    s.change(content);
    update_container_from_copy(6, fast, content, copy);
    update_container(6, whole, content);
    EXPECT_TRUE(copy.valid);
    EXPECT_EQ(copy.content, content);
    EXPECT_EQ(retrieve_container(6, fast, 0), content);
    EXPECT_EQ(pages_without_name(6, fast), pages_without_name(6, whole));
    EXPECT_EQ(container_reference_count(6, fast), 1);
    // A restore then finds the copy as it is.
    container_copy restored = copy;
    retrieve_container_copy(6, fast, restored);
    EXPECT_EQ(restored.content, content);
    EXPECT_EQ(restored.stamp, copy.stamp);
    ASSERT_EQ(w.transaction.commit(), 0);
  }
}

// The copy's worth: a save after a one-byte change reads no stored page and
// writes only that byte's block and page 0's stamp; a restore the copy
// still holds reads only page 0 (a further page changed behind it, which
// nothing but a damaged file can do, is not seen).
TEST(StoredContainers, ACopyPage0VouchesForIsTakenWithoutReadingThePages) {
  container_world w;
  uint8_t sign[16];
  std::memset(sign, 0x43, 16);
  std::vector<uint8_t> content = pattern(100000, 8);
  update_container(6, sign, content);
  container_copy copy;
  retrieve_container_copy(6, sign, copy);
  ASSERT_EQ(w.transaction.commit(), 0);
  ASSERT_EQ(w.transaction.begin(server_database), 0);
  content[30000] ^= 0x33;
  update_container_from_copy(6, sign, content, copy);
  EXPECT_EQ(dirty_blocks(), 2u);
  ASSERT_EQ(w.transaction.commit(), 0);
  ASSERT_EQ(w.transaction.begin(server_database), 0);
  uint8_t row[c2::row_size] = {};
  c2::set_typ(row, 6);
  std::memcpy(row + c2::sign.offset, sign, 16);
  c2::set_page(row, 5);
  ASSERT_EQ(db_retrieve(server_tables[server_row::CONTAINER2], row, db_equal, "PRIMARY"), 0);
  row[c2::further_page_content] ^= 0xFF;
  ASSERT_EQ(db_update(server_tables[server_row::CONTAINER2], row, "PRIMARY"), 0);
  retrieve_container_copy(6, sign, copy);
  EXPECT_EQ(copy.content, content);
  // A released reference's stamp, taken by the copy, still vouches.
  update_server_container_references(6, sign, true);
  update_server_container_references(6, sign, false);
  take_container_stamp(copy, 6, sign);
  retrieve_container_copy(6, sign, copy);
  EXPECT_EQ(copy.content, content);
  // A stamped page 0 no longer vouches: the restore reads every page.
  touch_container_page0(6, sign);
  retrieve_container_copy(6, sign, copy);
  EXPECT_EQ(copy.content, retrieve_container(6, sign, 0));
  EXPECT_NE(copy.content, content);
}

TEST(StoredContainers, SlicesAreClampedToTheContent) {
  container_world w;
  std::vector<uint8_t> content = pattern(20000, 8);
  std::vector<uint8_t> sign = sign_of(content);
  ASSERT_TRUE(store_container(6, sign.data(), 0, content));
  struct {
    uint32_t offset, length;
  } cases[] = {{0, 10}, {7960, 10}, {7964, 7980}, {15940, 100}, {19990, 100}, {20000, 5},
               {100000, 8}, {0, 20000}};
  for (auto c : cases) {
    std::vector<uint8_t> got(c.length, 0xEE);
    retrieve_container_slice(6, sign.data(), 0, c.offset, got);
    for (uint32_t k = 0; k < c.length; ++k) {
      uint64_t at = uint64_t(c.offset) + k;
      ASSERT_EQ(got[k], at < content.size() ? content[at] : 0) << c.offset << "+" << k;
    }
  }
}

std::vector<uint8_t> signs(uint8_t a, uint8_t b) {
  std::vector<uint8_t> s(96, 0);
  std::memset(s.data(), a, 16);
  std::memset(s.data() + 16, b, 16);
  std::memset(s.data() + 80, uint8_t(a + 1), 16);
  return s;
}

TEST(MeshContainerCheck, AcceptsWellFormedAndRefusesEveryBrokenForm) {
  std::vector<uint8_t> good = make_test_mesh({signs(1, 2), signs(3, 4)}, true);
  EXPECT_EQ(stored_mesh::check_mesh_container(good), 0);
  std::vector<stored_mesh::part_texture_signs> t = stored_mesh::list_mesh_texture_signs(good);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(t[1].begin(), t[1].end()), signs(3, 4));
  // Without the sign sections only slot 0 is named.
  std::vector<uint8_t> plain = make_test_mesh({signs(1, 2)});
  EXPECT_EQ(stored_mesh::check_mesh_container(plain), 0);
  t = stored_mesh::list_mesh_texture_signs(plain);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0][0], 1);
  EXPECT_EQ(t[0][16], 0);

  struct broken {
    const char* what;
    void (*edit)(std::vector<uint8_t>&);
  } cases[] = {
      {"empty", [](std::vector<uint8_t>& m) { m.clear(); }},
      {"short header", [](std::vector<uint8_t>& m) { m.resize(56); }},
      {"version 2", [](std::vector<uint8_t>& m) { m[0] = 2; }},
      {"version 1 without extension", [](std::vector<uint8_t>& m) { m[0] = 1; }},
      {"one byte short", [](std::vector<uint8_t>& m) { m.pop_back(); }},
      {"one byte long", [](std::vector<uint8_t>& m) { m.push_back(0); }},
      {"18 rings", [](std::vector<uint8_t>& m) { m[57 + 19] = 17; }},
      {"ring of 1 point", [](std::vector<uint8_t>& m) { m[57 + 19 + 1] = 1; }},
      {"ring of 65 points", [](std::vector<uint8_t>& m) { m[57 + 19 + 1] = 65; }},
      {"index past the vertices", [](std::vector<uint8_t>& m) { m[57 + 19 + 2 + 4] = 3; }},
      {"huge part count", [](std::vector<uint8_t>& m) { store_u32(m.data() + 9, 0xFFFFFFFF); }},
      {"huge index count", [](std::vector<uint8_t>& m) { store_u32(m.data() + 25, 0xFFFFFFFF); }},
  };
  for (const broken& c : cases) {
    std::vector<uint8_t> m = make_test_mesh({signs(1, 2)});
    c.edit(m);
    EXPECT_EQ(stored_mesh::check_mesh_container(m), -1) << c.what;
    EXPECT_TRUE(stored_mesh::list_mesh_texture_signs(m).empty()) << c.what;
  }
  // Version 1: the extension moves the sections by 84 bytes.
  std::vector<uint8_t> v1 = make_test_mesh({signs(1, 2)});
  v1[0] = 1;
  v1.insert(v1.begin() + 57, 84, 0);
  EXPECT_EQ(stored_mesh::check_mesh_container(v1), 0);
}

// The client's reader of the same format agrees on what fits.
TEST(MeshContainerCheck, AgreesWithTheClientsReaderOnTheLayout) {
  std::vector<uint8_t> good = make_test_mesh({signs(1, 2), signs(3, 4)}, true);
  std::vector<uint8_t> plain = make_test_mesh({signs(1, 2)});
  for (const std::vector<uint8_t>* m : {&good, &plain}) {
    EXPECT_TRUE(check_mesh_container(*m));
    mesh_header h;
    mesh_extension e;
    mesh_sections theirs;
    get_mesh_sections(*m, h, e, theirs);
    uint64_t ours[stored_mesh::section_count + 1];
    uint8_t header[stored_mesh::header_size], extension[stored_mesh::extension_size];
    ASSERT_EQ(stored_mesh::get_mesh_sections(ours, extension, header, *m), 0);
    for (uint32_t k = 0; k <= stored_mesh::section_count; ++k) EXPECT_EQ(ours[k], theirs.start[k]) << k;
  }
  std::vector<uint8_t> shorter = plain;
  shorter.pop_back();
  EXPECT_FALSE(check_mesh_container(shorter));
  EXPECT_EQ(stored_mesh::check_mesh_container(shorter), -1);
}

std::vector<uint8_t> raw_blob(uint16_t w, uint16_t h, uint8_t level) {
  std::vector<uint8_t> b(13 + size_t(w) * h * 4, 0);
  b[0] = 1;
  b[1] = level;
  store_u16(b.data() + 2, w);
  store_u16(b.data() + 4, h);
  store_u16(b.data() + 8, w);
  store_u16(b.data() + 10, h);
  b[12] = 0;
  for (size_t i = 13; i < b.size(); ++i) b[i] = uint8_t((i * 7) ^ (i >> 10));
  return b;
}

TEST(StoredContainers, UploadChecksRefuseWhatCannotBeStored) {
  container_world w;
  uint8_t lod = 9;
  EXPECT_EQ(check_container_upload(5, pattern(10, 0), lod), "");
  EXPECT_EQ(lod, 0);
  EXPECT_NE(check_container_upload(5, std::vector<uint8_t>(container_longest_content + 1), lod), "");
  EXPECT_EQ(check_container_upload(5, std::vector<uint8_t>(container_longest_content), lod), "");
  // Textures: a blob that decodes, at its level byte.
  std::vector<uint8_t> tex = raw_blob(8, 4, 2);
  EXPECT_EQ(check_container_upload(CONTAINER_TEXTURE, tex, lod), "");
  EXPECT_EQ(lod, 2);
  std::vector<uint8_t> high = tex;
  high[1] = 3;  // an 8 x 4 picture has level 2
  EXPECT_EQ(check_container_upload(CONTAINER_TEXTURE, high, lod), "level of detail above the picture's");
  EXPECT_NE(check_container_upload(CONTAINER_TEXTURE, std::vector<uint8_t>(tex.begin(), tex.begin() + 12), lod), "");
  std::vector<uint8_t> bad = tex;
  bad[0] = 2;
  EXPECT_NE(check_container_upload(CONTAINER_TEXTURE, bad, lod), "");
  bad = tex;
  bad.pop_back();  // raw pixels one byte short
  EXPECT_NE(check_container_upload(CONTAINER_TEXTURE, bad, lod), "");
  bad = tex;
  bad[12] = 1;  // says an image file, holds none
  EXPECT_NE(check_container_upload(CONTAINER_TEXTURE, bad, lod), "");
  // Meshes: checked, and every texture they name stored.
  std::vector<uint8_t> tex_sign = sign_of(tex);
  std::vector<uint8_t> part(96, 0);
  std::memcpy(part.data(), tex_sign.data(), 16);
  std::vector<uint8_t> mesh = make_test_mesh({part});
  EXPECT_EQ(check_container_upload(CONTAINER_MESH, mesh, lod), "names a texture not stored");
  ASSERT_TRUE(store_container(CONTAINER_TEXTURE, tex_sign.data(), 2, tex));
  EXPECT_EQ(check_container_upload(CONTAINER_MESH, mesh, lod), "");
  ASSERT_TRUE(store_container(CONTAINER_TEXTURE, tex_sign.data(), 0, raw_blob(2, 1, 0)));
  EXPECT_EQ(check_container_upload(CONTAINER_MESH, mesh, lod), "");
  mesh.pop_back();
  EXPECT_EQ(check_container_upload(CONTAINER_MESH, mesh, lod), "mesh container fails its check");
  // Object containers: long enough, and naming stored containers.
  std::vector<uint8_t> object(object_container_header_size + 80, 0);
  EXPECT_EQ(check_container_upload(CONTAINER_OBJECT, object, lod), "");
  EXPECT_NE(check_container_upload(CONTAINER_OBJECT, std::vector<uint8_t>(2639), lod), "");
  object[143] = 1;
  std::vector<uint8_t> good_mesh = make_test_mesh({part});
  std::vector<uint8_t> mesh_sign = sign_of(good_mesh);
  std::memcpy(object.data() + 144 + 62, mesh_sign.data(), 16);
  EXPECT_EQ(check_container_upload(CONTAINER_OBJECT, object, lod), "names a container not stored");
  ASSERT_TRUE(store_container(CONTAINER_MESH, mesh_sign.data(), 0, good_mesh));
  EXPECT_EQ(check_container_upload(CONTAINER_OBJECT, object, lod), "");
  object[2640 + 4] = 6;
  std::memset(object.data() + 2640 + 40, 0x42, 16);
  EXPECT_EQ(check_container_upload(CONTAINER_OBJECT, object, lod), "names a container not stored");
  object[143] = 33;
  EXPECT_EQ(check_container_upload(CONTAINER_OBJECT, object, lod), "too many meshes");

  // Referencing an object container counts its mesh and its item.
  object[143] = 1;
  uint8_t item_sign[16];
  std::memset(item_sign, 0x42, 16);
  ASSERT_TRUE(store_container(6, item_sign, 0, pattern(3, 3)));
  update_object_container_references(object, true);
  update_mesh_texture_references(good_mesh, true);
  uint8_t row[c2::row_size];
  ASSERT_TRUE(read_container_page0(CONTAINER_MESH, mesh_sign.data(), 0, row));
  EXPECT_EQ(c2::reference_count_of(row), 1u);
  ASSERT_TRUE(read_container_page0(6, item_sign, 0, row));
  EXPECT_EQ(c2::reference_count_of(row), 1u);
}

void store_top_texture(const std::vector<uint8_t>& blob, std::vector<uint8_t>& sign) {
  sign = sign_of(blob);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  ASSERT_TRUE(store_container(CONTAINER_TEXTURE, sign.data(), blob[1], blob));
  uint8_t p[parameter_table::row_size] = {};
  parameter_table::set_kind(p, parameter_table::kind_texture_levels);
  ASSERT_EQ(db_insert(server_tables[server_row::PARAMETER], p), 0);
  record_pending_texture_levels(sign.data(), blob[1]);
  ASSERT_EQ(t.commit(), 0);
}

bool pending_cleared() {
  uint8_t p[parameter_table::row_size] = {};
  parameter_table::set_kind(p, parameter_table::kind_texture_levels);
  EXPECT_EQ(db_retrieve(server_tables[server_row::PARAMETER], p, db_equal, "PRIMARY"), 0);
  for (uint32_t i = 4; i < parameter_table::row_size; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(StoredTextureLevels, EveryLowerLevelIsBuiltAtItsSizeAndThePendingRecordCleared) {
  scratch_server_world world("texture-levels", "trace.txt");
  std::vector<uint8_t> blob = raw_blob(1024, 256, 8), sign;
  store_top_texture(blob, sign);
  EXPECT_FALSE(pending_cleared());
  build_texture_lods(sign.data(), 8);
  EXPECT_TRUE(pending_cleared());
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  for (int level = 7; level >= 0; --level) {
    std::vector<uint8_t> got = retrieve_container(CONTAINER_TEXTURE, sign.data(), uint8_t(level));
    ASSERT_GE(got.size(), 13u);
    EXPECT_EQ(got[1], level);
    EXPECT_EQ(load_u16(got.data() + 2), 1024u >> (8 - level)) << level;
    EXPECT_EQ(load_u16(got.data() + 4), 256u >> (8 - level)) << level;
    EXPECT_EQ(load_u16(got.data() + 8), 1024u);
    pixel_image image;
    EXPECT_EQ(decode_image_blob(got, image), 0) << level;
    // The kept form is never longer than the raw pixels.
    EXPECT_LE(got.size() - 13, image.byte_count()) << level;
  }
  // Level 0 carries the stamp and the deletion-queue row.
  EXPECT_TRUE(queued(CONTAINER_TEXTURE, sign.data()));
}

TEST(StoredTextureLevels, AnInterruptedBuildFinishesItsLevels) {
  scratch_server_world world("texture-resume", "trace.txt");
  std::vector<uint8_t> blob = raw_blob(40, 24, 5), sign;
  store_top_texture(blob, sign);
  {
    // Levels 4 and 3 made before the stop; 2, 1 and 0 missing.
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    ASSERT_TRUE(store_container(CONTAINER_TEXTURE, sign.data(), 4, raw_blob(20, 12, 4)));
    ASSERT_TRUE(store_container(CONTAINER_TEXTURE, sign.data(), 3, raw_blob(10, 6, 3)));
    ASSERT_EQ(t.commit(), 0);
  }
  build_texture_lods(sign.data(), 5);
  EXPECT_TRUE(pending_cleared());
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  for (uint8_t level = 0; level <= 5; ++level) EXPECT_EQ(count_pages(1, sign.data(), level), 1);
  EXPECT_EQ(retrieve_container(1, sign.data(), 4), raw_blob(20, 12, 4));  // left as it was
}

TEST(StoredTextureLevels, AnUndecodableStoredTextureIsTracedAndItsRecordCleared) {
  scratch_server_world world("texture-broken", "trace.txt");
  std::vector<uint8_t> blob = raw_blob(8, 8, 3), sign;
  blob.resize(blob.size() - 1);
  store_top_texture(blob, sign);
  build_texture_lods(sign.data(), 3);
  EXPECT_TRUE(pending_cleared());
  EXPECT_NE(world.trace().find("error: build_texture_lods() : texture"), std::string::npos);
}

}  // namespace

// Deleting a container nobody uses releases what its content names, one
// level at a time: an object its mesh and items, a mesh its textures, a
// particle emitter its texture. What falls to 0 waits in the deletion queue;
// what is still held elsewhere keeps its other references.
TEST(StoredContainers, DeletingAContainerReleasesWhatItsContentNames) {
  container_world w;
  auto sign = [](uint8_t b) {
    std::vector<uint8_t> s(16);
    std::memset(s.data(), b, 16);
    return s;
  };
  auto stored = [&](uint8_t typ, const std::vector<uint8_t>& s, const std::vector<uint8_t>& c) {
    ASSERT_TRUE(store_container(typ, s.data(), 0, c));
    drop_queue_row(typ, s.data());
  };
  const std::vector<uint8_t> held = sign(0x71), only_mesh = sign(0x72), emitted = sign(0x73),
                             script = sign(0x74), particle = sign(0x75), mesh = sign(0x76),
                             object = sign(0x77), other_mesh = sign(0x78);
  for (const auto& t : {held, only_mesh, emitted}) stored(1, t, pattern(40, t[0]));
  update_server_container_references(1, held.data(), true);  // held by something else too
  std::vector<uint8_t> part(96, 0);
  std::memcpy(part.data(), held.data(), 16);
  std::memcpy(part.data() + 16, only_mesh.data(), 16);
  const std::vector<uint8_t> mesh_content = make_test_mesh({part}, true);
  stored(0, mesh, mesh_content);
  update_mesh_texture_references(mesh_content, true);
  stored(0, other_mesh, make_test_mesh({std::vector<uint8_t>(96, 0)}));
  update_server_container_references(0, other_mesh.data(), true);
  std::vector<uint8_t> emitter(32, 0);
  std::memcpy(emitter.data() + 8, emitted.data(), 16);
  stored(10, particle, emitter);
  update_particle_texture_reference(emitter, true);
  stored(4, script, pattern(60, 9));
  std::vector<uint8_t> obj(object_container_header_size + 2 * object_container_item_size, 0);
  obj[143] = 2;  // meshes: ours and one that another object holds too
  std::memcpy(obj.data() + 144 + 62, mesh.data(), 16);
  std::memcpy(obj.data() + 144 + 78 + 62, other_mesh.data(), 16);
  uint8_t* item = obj.data() + object_container_header_size;
  item[4] = 4;
  std::memcpy(item + 40, script.data(), 16);
  item += object_container_item_size;
  item[4] = 10;
  std::memcpy(item + 40, particle.data(), 16);
  stored(2, object, obj);
  update_object_container_references(obj, true);
  ASSERT_EQ(container_reference_count(0, mesh.data()), 1);
  ASSERT_EQ(container_reference_count(0, other_mesh.data()), 2);
  ASSERT_EQ(container_reference_count(1, held.data()), 2);

  struct expect {
    uint8_t typ;
    const std::vector<uint8_t>* sign;
    int64_t count;  // -1: deleted
    bool queued;
  };
  auto check = [&](std::initializer_list<expect> all) {
    for (const expect& e : all) {
      SCOPED_TRACE(testing::Message() << "typ " << int(e.typ) << " sign " << int((*e.sign)[0]));
      EXPECT_EQ(container_reference_count(e.typ, e.sign->data()), e.count);
      if (e.count < 0) {
        EXPECT_EQ(count_pages(e.typ, e.sign->data(), 0), 0);
      } else {
        EXPECT_EQ(queued(e.typ, e.sign->data()), e.queued);
      }
    }
  };
  delete_stored_container(2, object.data());
  check({{2, &object, -1, false},
         {0, &mesh, 0, true},
         {0, &other_mesh, 1, false},
         {4, &script, 0, true},
         {10, &particle, 0, true},
         {1, &held, 2, false},
         {1, &only_mesh, 1, false},
         {1, &emitted, 1, false}});
  delete_stored_container(0, mesh.data());
  check({{0, &mesh, -1, false}, {1, &held, 1, false}, {1, &only_mesh, 0, true}});
  delete_stored_container(10, particle.data());
  check({{10, &particle, -1, false}, {1, &emitted, 0, true}, {1, &held, 1, false}});
  EXPECT_EQ(count_pages(4, script.data(), 0), 1) << "deleted only by its own turn";
}

// A content that names what is gone, or what holds no reference any more
// (an older content), is released as far as it goes: nothing stops.
TEST(StoredContainers, DeletingAContainerPassesOverReferencesThatAreNotThere) {
  container_world w;
  std::vector<uint8_t> texture(16, 0x61), missing(16, 0x62), particle(16, 0x63);
  ASSERT_TRUE(store_container(1, texture.data(), 0, pattern(30, 1)));
  std::vector<uint8_t> emitter(32, 0);
  std::memcpy(emitter.data() + 8, texture.data(), 16);
  ASSERT_TRUE(store_container(10, particle.data(), 0, emitter));
  delete_stored_container(10, particle.data());  // the texture's count is 0 already
  EXPECT_EQ(container_reference_count(10, particle.data()), -1);
  EXPECT_EQ(container_reference_count(1, texture.data()), 0);
  std::memcpy(emitter.data() + 8, missing.data(), 16);
  ASSERT_TRUE(store_container(10, particle.data(), 0, emitter));
  delete_stored_container(10, particle.data());  // names a texture that is not stored
  EXPECT_EQ(container_reference_count(10, particle.data()), -1);
}
