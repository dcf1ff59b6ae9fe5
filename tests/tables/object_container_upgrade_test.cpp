// The object container conversion and the container page operations it
// uses, on a database holding the server's CONTAINER2 and ASYNC_DELETE3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "platform/files.h"
#include "tables/object_container_upgrade.h"
#include "tables/schema_rows.h"
#include "tables/schema_server.h"

namespace {

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t((i * 131 + seed * 7) ^ (i >> 5));
  return v;
}

void signature_of(uint8_t sig[16], uint8_t seed) {
  for (int i = 0; i < 16; i++) sig[i] = uint8_t(seed + i * 3);
}

class container_test : public ::testing::Test {
 protected:
  std::string name = "world_containers_" + std::to_string(getpid()) + ".db";
  int database = -1;
  int containers = -1;
  int queue = -1;

  void SetUp() override {
    file_delete(name);
    ASSERT_EQ(db_create_database(name), 0);
    database = db_open_database(name);
    ASSERT_GE(database, 0);
    auto rows = server_schema_rows();
    for (int r : {server_row::CONTAINER2, server_row::ASYNC_DELETE3})
      ASSERT_EQ(create_table_and_index(rows[size_t(r)], database), 0);
    containers = db_open_table(database, "CONTAINER2", nullptr);
    queue = db_open_table(database, "ASYNC_DELETE3", nullptr);
    ASSERT_GT(containers, 0);
    ASSERT_GT(queue, 0);
  }
  void TearDown() override {
    (void)db_close_database(database);
    file_delete(name);
  }

  size_t page_count() {
    std::vector<uint8_t> row(8000, 0);
    size_t n = 0;
    for (uint16_t m = db_first; db_retrieve(containers, row, m, "PRIMARY") == 0; m = db_greater)
      n++;
    return n;
  }
};

}  // namespace

TEST_F(container_test, pages_round_trip_and_removal_keeps_the_neighbours) {
  uint8_t a[16], b[16];
  signature_of(a, 1);
  signature_of(b, 2);
  for (size_t length : {size_t(0), size_t(7964), size_t(7965), size_t(30000)}) {
    auto content = pattern(length, uint32_t(length));
    ASSERT_EQ(store_object_container_pages(containers, a, 9, -77, content), 0);
    ASSERT_EQ(store_object_container_pages(containers, b, 1, 5, pattern(100, 1)), 0);
    std::vector<uint8_t> back;
    ASSERT_EQ(load_object_container(containers, a, back), 0);
    EXPECT_EQ(back, content) << length;
    size_t pages = length <= 7964 ? 1 : 1 + (length - 7964 + 7979) / 7980;
    EXPECT_EQ(page_count(), pages + 1) << length;
    std::vector<object_container_work_entry> list;
    ASSERT_EQ(collect_object_container_work_list(containers, list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].reference_count, 9u);
    EXPECT_EQ(list[0].last_use, -77);
    EXPECT_EQ(list[0].length, length);
    ASSERT_EQ(remove_object_container(containers, a), 0);
    EXPECT_EQ(page_count(), 1u);
    ASSERT_EQ(load_object_container(containers, b, back), 0);
    EXPECT_EQ(back, pattern(100, 1));
    ASSERT_EQ(remove_object_container(containers, b), 0);
    EXPECT_EQ(page_count(), 0u);
  }
  std::vector<uint8_t> back;
  EXPECT_EQ(load_object_container(containers, a, back), db_err_no_record);
}

TEST_F(container_test, header_and_entry_conversions_move_the_listed_bytes) {
  auto old = pattern(2639, 3);
  uint8_t header[2640];
  convert_object_container_header(header, old.data());
  for (int i = 0; i < 2640; i++) {
    int from = i <= 14    ? i
               : i == 15  ? -1
               : i <= 19  ? i + 15
               : i <= 21  ? i + 15
               : i <= 115 ? i + 26
               : i < 143  ? -1
                          : i - 1;
    EXPECT_EQ(header[i], from < 0 ? 0 : old[size_t(from)]) << i;
  }
  for (uint8_t kind : {1, 2}) {
    auto e = pattern(46, kind);
    e[4] = kind;
    uint8_t out[80];
    convert_object_container_entry(out, e.data());
    std::vector<uint8_t> expected(80, 0);
    std::memcpy(expected.data(), e.data(), 24);
    std::memcpy(expected.data() + 38, e.data() + 24, 18);
    expected[56] = e[42];
    if (kind == 1) {
      std::memcpy(expected.data() + 57, e.data() + 43, 3);
      store_u32(expected.data() + 60, 0x3F800000);
      store_u32(expected.data() + 68, 0xFFFFFFFF);
    }
    EXPECT_EQ(std::vector<uint8_t>(out, out + 80), expected) << int(kind);
  }
}

TEST_F(container_test, a_chain_of_children_is_converted_bottom_up) {
  // a names b, b names c; listed in the order a, b, c (the signatures sort so).
  uint8_t sig[3][16];
  for (int i = 0; i < 3; i++) signature_of(sig[i], uint8_t(10 + i));
  std::vector<uint8_t> content[3];
  for (int i = 0; i < 3; i++) {
    content[i] = pattern(2639 + (i < 2 ? 46 : 0), uint32_t(i));
    if (i < 2) {
      content[i][2639 + 4] = 2;
      std::memcpy(content[i].data() + 2639 + 26, sig[i + 1], 16);
    }
    ASSERT_EQ(store_object_container_pages(containers, sig[i], uint32_t(i + 1), i, content[i]), 0);
  }
  std::vector<object_container_work_entry> list;
  ASSERT_EQ(collect_object_container_work_list(containers, list), 0);
  ASSERT_EQ(list.size(), 3u);
  ASSERT_EQ(convert_object_containers(containers, queue, list), 0);
  EXPECT_EQ(page_count(), 3u);
  for (int i = 0; i < 3; i++) {
    const object_container_work_entry* e = find_object_container_entry(list, sig[i]);
    ASSERT_NE(e, nullptr);
    std::vector<uint8_t> now;
    ASSERT_EQ(load_object_container(containers, e->new_signature, now), 0);
    uint8_t digest[16];
    sha256_of_buffer(now, digest);
    EXPECT_EQ(std::memcmp(digest, e->new_signature, 16), 0);
    ASSERT_EQ(now.size(), i < 2 ? 2720u : 2640u);
    if (i < 2) {
      const object_container_work_entry* child = find_object_container_entry(list, sig[i + 1]);
      EXPECT_EQ(std::memcmp(now.data() + 2640 + 40, child->new_signature, 16), 0) << i;
    }
    std::vector<uint8_t> gone;
    EXPECT_EQ(load_object_container(containers, sig[i], gone), db_err_no_record);
  }
}

TEST_F(container_test, a_container_naming_itself_loses_that_entry) {
  uint8_t sig[16];
  signature_of(sig, 40);
  auto content = pattern(2639 + 46, 4);
  content[2639 + 4] = 2;
  std::memcpy(content.data() + 2639 + 26, sig, 16);
  ASSERT_EQ(store_object_container_pages(containers, sig, 1, 0, content), 0);
  std::vector<object_container_work_entry> list;
  ASSERT_EQ(collect_object_container_work_list(containers, list), 0);
  ASSERT_EQ(convert_object_containers(containers, queue, list), 0);
  std::vector<uint8_t> now;
  ASSERT_EQ(load_object_container(containers, list[0].new_signature, now), 0);
  EXPECT_EQ(now.size(), 2640u);
}

TEST_F(container_test, two_old_containers_that_convert_alike_become_one_with_both_counts) {
  // They differ only in header bytes that the conversion drops (15..30).
  uint8_t a[16], b[16];
  signature_of(a, 50);
  signature_of(b, 60);
  auto first = pattern(2639, 5), second = first;
  second[20] ^= 0xFF;
  ASSERT_EQ(store_object_container_pages(containers, a, 2, 0, first), 0);
  ASSERT_EQ(store_object_container_pages(containers, b, 3, 0, second), 0);
  std::vector<object_container_work_entry> list;
  ASSERT_EQ(collect_object_container_work_list(containers, list), 0);
  ASSERT_EQ(convert_object_containers(containers, queue, list), 0);
  EXPECT_EQ(std::memcmp(list[0].new_signature, list[1].new_signature, 16), 0);
  EXPECT_EQ(page_count(), 1u);
  std::vector<uint8_t> row(8000, 0);
  row[0] = 2;
  std::memcpy(row.data() + 1, list[0].new_signature, 16);
  ASSERT_EQ(db_retrieve(containers, row, db_equal, "PRIMARY"), 0);
  EXPECT_EQ(load_u32(row.data() + 20), 5u);
}

TEST_F(container_test, content_that_is_not_of_the_earlier_layout_is_refused) {
  uint8_t sig[16];
  signature_of(sig, 70);
  ASSERT_EQ(store_object_container_pages(containers, sig, 1, 0, pattern(2640, 1)), 0);
  std::vector<object_container_work_entry> list;
  ASSERT_EQ(collect_object_container_work_list(containers, list), 0);
  EXPECT_EQ(convert_object_containers(containers, queue, list), -1);
}
