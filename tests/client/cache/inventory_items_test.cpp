// The inventory tree and its paged containers: items made first in their
// folder, moves that keep every chain whole, references counted, signatures
// checked against the content (hashed by OpenSSL here).
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <set>
#include <vector>

#include "client/cache/inventory_check.h"
#include "client/cache/inventory_items.h"
#include "client/cache/uploads.h"
#include "db/transaction_guard.h"
#include "tests/client/cache_test_util.h"

namespace {

namespace it = inventory_item;

class inventory_items : public cache_scratch_test {
 protected:
  db_transaction transaction;

  void SetUp() override {
    cache_scratch_test::SetUp();
    ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
    ASSERT_EQ(transaction.begin(inventory_database), 0);
    (void)take_inventory_notifications();
  }
  void TearDown() override {
    ASSERT_EQ(transaction.commit(), 0);
    (void)close_inventory_database();
    cache_scratch_test::TearDown();
  }

  static std::array<uint8_t, 32> name_of(const char* text) {
    std::array<uint8_t, 32> n{};
    std::memcpy(n.data(), text, std::strlen(text));
    return n;
  }
  static uint64_t make(const char* name, uint64_t folder, uint8_t kind = 1) {
    uint8_t sign[16] = {kind};
    return create_inventory_item(kind, sign, name_of(name).data(), folder);
  }
  // The keys of a folder's children in chain order; every child names the
  // folder as its parent.
  static std::vector<uint64_t> children(uint64_t folder) {
    std::vector<uint64_t> keys;
    uint8_t row[it::size];
    EXPECT_EQ(read_inventory_item(folder, row), 0);
    for (uint64_t k = it::get_first_child(row); k != it::none; k = it::get_next(row)) {
      EXPECT_EQ(read_inventory_item(k, row), 0);
      EXPECT_EQ(it::get_parent(row), folder);
      keys.push_back(k);
      if (keys.size() > 1000) break;
    }
    return keys;
  }
  static void sha_sign(const std::vector<uint8_t>& c, uint8_t sign[16]) {
    uint8_t d[32];
    SHA256(c.data(), c.size(), d);
    std::memcpy(sign, d, 16);
  }
};

TEST_F(inventory_items, new_items_go_first_into_their_folder_made_when_missing) {
  uint64_t a = make("a", FOLDER_TEXTURES);
  uint64_t b = make("b", FOLDER_TEXTURES);
  EXPECT_GE(a, first_free_inventory_key);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(children(FOLDER_TEXTURES), (std::vector<uint64_t>{b, a}));
  // The folder itself was made under the root, with its name.
  uint8_t row[it::size];
  ASSERT_EQ(read_inventory_item(FOLDER_TEXTURES, row), 0);
  EXPECT_EQ(row[it::kind], inventory_kind_folder);
  EXPECT_STREQ(reinterpret_cast<const char*>(row + it::name), "Textures");
  EXPECT_EQ(children(INVENTORY_ROOT), (std::vector<uint64_t>{FOLDER_TEXTURES}));
  // An unknown folder counts as Objects.
  uint64_t c = make("c", 123456789);
  EXPECT_EQ(children(FOLDER_OBJECTS), (std::vector<uint64_t>{c}));
}

TEST_F(inventory_items, moves_keep_every_chain_whole) {
  uint64_t a = make("a", FOLDER_OBJECTS), b = make("b", FOLDER_OBJECTS), c = make("c", FOLDER_OBJECTS);
  ASSERT_EQ(children(FOLDER_OBJECTS), (std::vector<uint64_t>{c, b, a}));
  insert_inventory_item_into_folder(b, FOLDER_TRASH);  // from the middle
  EXPECT_EQ(children(FOLDER_OBJECTS), (std::vector<uint64_t>{c, a}));
  EXPECT_EQ(children(FOLDER_TRASH), (std::vector<uint64_t>{b}));
  insert_inventory_item_beside(c, b);  // from the head, after another folder's item
  EXPECT_EQ(children(FOLDER_OBJECTS), (std::vector<uint64_t>{a}));
  EXPECT_EQ(children(FOLDER_TRASH), (std::vector<uint64_t>{b, c}));
  insert_inventory_item_into_folder(a, FOLDER_TRASH);  // the last one
  EXPECT_TRUE(children(FOLDER_OBJECTS).empty());
  EXPECT_EQ(children(FOLDER_TRASH), (std::vector<uint64_t>{a, b, c}));
  // A folder never goes inside itself or its own children.
  uint64_t inner = make("inner", FOLDER_TRASH, inventory_kind_folder);
  insert_inventory_item_into_folder(FOLDER_TRASH, inner);
  insert_inventory_item_into_folder(FOLDER_TRASH, FOLDER_TRASH);
  EXPECT_EQ(children(FOLDER_TRASH), (std::vector<uint64_t>{inner, a, b, c}));
  EXPECT_EQ(children(INVENTORY_ROOT).size(), 2u);
}

TEST_F(inventory_items, containers_are_paged_counted_and_dropped_with_the_last_reference) {
  for (size_t length : {size_t(1), size_t(7972), size_t(7973), size_t(7972 + 7980 * 2 + 5)}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> c(length);
    for (size_t i = 0; i < length; ++i) c[i] = uint8_t(i * 7 + length);
    uint8_t sign[16];
    sha_sign(c, sign);
    ASSERT_TRUE(store_inventory_container(1, sign, c));
    EXPECT_TRUE(store_inventory_container(1, sign, {}));  // a reference more
    EXPECT_TRUE(add_container_reference(1, sign));
    EXPECT_EQ(inventory_container_references(1, sign), 3u);
    bool found = false;
    EXPECT_EQ(read_inventory_container(1, sign, found), c);
    EXPECT_TRUE(found);
    delete_inventory_container(1, sign);
    delete_inventory_container(1, sign);
    EXPECT_EQ(inventory_container_references(1, sign), 1u);
    delete_inventory_container(1, sign);
    EXPECT_EQ(inventory_container_references(1, sign), 0u);
    (void)read_inventory_container(1, sign, found);
    EXPECT_FALSE(found);
    // No page outlives the container.
    uint8_t row[8000] = {};
    row[0] = 1;
    std::memcpy(row + 1, sign, 16);
    EXPECT_EQ(db_retrieve(inventory_tables[inventory_row::INCONTAINER6], row, db_greater_or_equal,
                          "PRIMARY") == 0 &&
                  std::memcmp(row + 1, sign, 16) == 0,
              false);
  }
}

TEST_F(inventory_items, a_container_enters_only_under_its_content_signature) {
  std::vector<uint8_t> c = {1, 2, 3};
  uint8_t sign[16];
  sha_sign(c, sign);
  uint8_t wrong[16];
  std::memcpy(wrong, sign, 16);
  wrong[15] ^= 1;
  EXPECT_FALSE(store_inventory_container(1, wrong, c));
  EXPECT_FALSE(store_inventory_container(1, wrong, {}));  // nothing to reference
  EXPECT_FALSE(add_container_reference(1, wrong));
  EXPECT_EQ(inventory_container_references(1, wrong), 0u);
  EXPECT_TRUE(store_inventory_container(1, sign, c));
  EXPECT_EQ(inventory_container_references(2, sign), 0u);  // the kind is part of the name
}

TEST_F(inventory_items, the_user_id_is_the_end_of_key_record_0) {
  uint8_t id[16];
  EXPECT_FALSE(get_my_user_id(id));
  std::vector<uint8_t> row(1816, 0);
  for (int i = 0; i < 16; ++i) row[1816 - 16 + i] = uint8_t(0xA0 + i);
  ASSERT_EQ(db_insert(inventory_tables[inventory_row::KEYS], row), 0);
  ASSERT_TRUE(get_my_user_id(id));
  EXPECT_EQ(id[0], 0xA0);
  EXPECT_EQ(id[15], 0xAF);
}

TEST_F(inventory_items, the_full_check_passes_a_whole_inventory_and_names_damage) {
  std::vector<uint8_t> c(9000, 5);
  uint8_t sign[16];
  sha_sign(c, sign);
  ASSERT_TRUE(store_inventory_container(1, sign, c));
  uint64_t a = create_inventory_item(1, sign, name_of("a").data(), FOLDER_TEXTURES);
  uint64_t b = make("b", FOLDER_OBJECTS, inventory_kind_folder);
  insert_inventory_item_into_folder(a, b);
  ASSERT_EQ(transaction.commit(), 0);
  EXPECT_EQ(check_inventory_database(), "");
  ASSERT_EQ(transaction.begin(inventory_database), 0);

  // An item whose parent is not the folder holding it, a missing page, an
  // item whose content went.
  uint8_t row[it::size];
  ASSERT_EQ(read_inventory_item(a, row), 0);
  store_u64(row + it::parent, FOLDER_TEXTURES);
  update_inventory_item(row);
  uint8_t page[8000] = {1};
  std::memcpy(page + 1, sign, 16);
  store_u16(page + 17, 1);
  ASSERT_EQ(db_delete(inventory_tables[inventory_row::INCONTAINER6], page, "PRIMARY"), 0);
  ASSERT_EQ(transaction.commit(), 0);
  std::string problems = check_inventory_database();
  EXPECT_NE(problems.find("names another folder"), std::string::npos) << problems;
  EXPECT_NE(problems.find("1 pages for 9000 bytes"), std::string::npos) << problems;
  EXPECT_NE(problems.find("names a container that is not stored"), std::string::npos) << problems;
  ASSERT_EQ(transaction.begin(inventory_database), 0);
}

TEST_F(inventory_items, notifications_wait_in_order) {
  queue_inventory_notification({3, 7, 0});
  queue_inventory_notification({3, 8, 1});
  std::vector<inventory_notification> n = take_inventory_notifications();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].item, 7u);
  EXPECT_EQ(n[1].other, 1u);
  EXPECT_TRUE(take_inventory_notifications().empty());
}

}  // namespace
