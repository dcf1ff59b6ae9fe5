// The animation tables from the ANIMATIONS rows (overrides under their nine
// keys, group A from row offset 2, group B's halves from 2 and 50), missing
// rows as zero entries, and the override animations copied into the client
// cache under the SHA-256 of their content.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <vector>

#include "client/app/world_start.h"
#include "client/cache/animation_slots.h"
#include "client/cache/animation_tables.h"
#include "client/cache/inventory_items.h"
#include "db/transaction_guard.h"
#include "tests/client/cache_test_util.h"

namespace {

class animation_tables : public cache_scratch_test {
 protected:
  void SetUp() override {
    cache_scratch_test::SetUp();
    ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
  }
  void TearDown() override {
    (void)close_inventory_database();
    cache_scratch_test::TearDown();
  }

  static std::array<uint8_t, 16> sign_of(const std::vector<uint8_t>& c) {
    uint8_t d[32];
    SHA256(c.data(), c.size(), d);
    std::array<uint8_t, 16> s;
    std::memcpy(s.data(), d, 16);
    return s;
  }
  // A row {key bytes, 348 bytes}: the signature at 2, a pattern after it,
  // and from 50 on a second half of its own.
  static std::vector<uint8_t> row_of(uint8_t low, uint8_t high, const std::array<uint8_t, 16>& sign) {
    std::vector<uint8_t> r(350, 0);
    r[0] = low;
    r[1] = high;
    std::memcpy(r.data() + 2, sign.data(), 16);
    for (int i = 18; i < 150; ++i) r[size_t(i)] = uint8_t(low * 31 + high * 7 + i);
    return r;
  }
  static void insert_row(const std::vector<uint8_t>& r) {
    ASSERT_EQ(db_insert(inventory_tables[inventory_row::ANIMATIONS], r), 0);
  }
  static animation_slot slot_of(const std::vector<uint8_t>& r, size_t from) {
    animation_slot s;
    std::memcpy(s.data(), r.data() + from, 48);
    return s;
  }
  static std::optional<std::vector<uint8_t>> cached(const std::array<uint8_t, 16>& sign) {
    std::optional<std::vector<uint8_t>> got;
    with_transaction([&] { got = read_cached_container(7, sign.data(), 0); });
    return got;
  }
};

TEST_F(animation_tables, rows_fill_the_four_tables_and_overrides_reach_the_cache) {
  const uint16_t keys[9] = {1, 2, 3, 4, 7, 0, 256, 512, 768};
  std::vector<std::vector<uint8_t>> override_rows(9), a_rows(8), b_rows(8);
  std::vector<std::vector<uint8_t>> animations(9);
  std::array<uint8_t, 16> lost{};
  {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    for (int k = 0; k < 9; ++k) {
      animations[size_t(k)] = std::vector<uint8_t>(300 + 10 * k, uint8_t(k + 1));
      std::array<uint8_t, 16> s = sign_of(animations[size_t(k)]);
      if (k == 6) continue;  // key 256: no row
      if (k == 4) {
        lost = s;  // a row whose animation is not in the inventory
      } else if (k != 2) {
        ASSERT_TRUE(store_inventory_container(7, s.data(), animations[size_t(k)]));
      }
      if (k == 2) s = {};  // a row without an animation
      override_rows[size_t(k)] = row_of(uint8_t(keys[k] & 0xFF), uint8_t(keys[k] >> 8), s);
      insert_row(override_rows[size_t(k)]);
    }
    for (uint8_t i = 0; i < 8; ++i) {
      std::array<uint8_t, 16> s{};
      s[0] = uint8_t(0x40 + i);
      if (i != 3) insert_row(a_rows[i] = row_of(5, i, s));
      if (i != 5) insert_row(b_rows[i] = row_of(6, i, s));
    }
    ASSERT_EQ(t.commit(), 0);
  }
  animation_menu_pending = true;
  load_animation_tables();
  EXPECT_FALSE(animation_menu_pending);

  animation_slot zero{};
  std::lock_guard g(animation_slots.lock);
  for (int k = 0; k < 9; ++k) {
    if (k == 6)
      EXPECT_EQ(animation_slots.overrides[k], zero);
    else
      EXPECT_EQ(animation_slots.overrides[k], slot_of(override_rows[size_t(k)], 2)) << k;
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(animation_slots.personal_a[i], i == 3 ? zero : slot_of(a_rows[size_t(i)], 2)) << i;
    EXPECT_EQ(animation_slots.pair_a[i], i == 5 ? zero : slot_of(b_rows[size_t(i)], 2)) << i;
    EXPECT_EQ(animation_slots.pair_b[i], i == 5 ? zero : slot_of(b_rows[size_t(i)], 50)) << i;
  }
  // Every stored override is in the cache with its content; the missing row,
  // the empty one and the lost animation put nothing there.
  for (int k : {0, 1, 3, 5, 7, 8}) {
    std::optional<std::vector<uint8_t>> got = cached(sign_of(animations[size_t(k)]));
    ASSERT_TRUE(got.has_value()) << k;
    EXPECT_EQ(*got, animations[size_t(k)]);
  }
  EXPECT_FALSE(cached(sign_of(animations[6])).has_value());
  EXPECT_FALSE(cached(sign_of(animations[2])).has_value());
  EXPECT_FALSE(cached(lost).has_value());
}

TEST_F(animation_tables, a_missing_override_row_leaves_the_entry_zero_and_caches_nothing) {
  {
    std::lock_guard g(animation_slots.lock);
    animation_slots.overrides[0].fill(0xEE);
    animation_slots.pair_b[7].fill(0xEE);
  }
  load_animation_records();
  animation_slot zero{};
  {
    std::lock_guard g(animation_slots.lock);
    EXPECT_EQ(animation_slots.overrides[0], zero);
    EXPECT_EQ(animation_slots.pair_b[7], zero);
  }
  size_t rows = 0;
  for (auto& r : all_rows(cache_tables[cache_row::CACHED_CONTAINER2], 8000, "PRIMARY"))
    if (r[0] == 7) ++rows;
  EXPECT_EQ(rows, 0u);
}

TEST_F(animation_tables, content_is_cached_under_its_own_hash) {
  std::vector<uint8_t> content(9000, 3);
  ASSERT_TRUE(store_content_in_cache(7, content));
  std::optional<std::vector<uint8_t>> got = cached(sign_of(content));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, content);
}

TEST_F(animation_tables, every_world_start_loads_the_tables) {
  std::array<uint8_t, 16> s{};
  s[0] = 0x77;
  std::vector<uint8_t> r = row_of(5, 1, s);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    insert_row(r);
    ASSERT_EQ(t.commit(), 0);
  }
  for (int round = 0; round < 2; ++round) {
    {
      std::lock_guard g(animation_slots.lock);
      animation_slots.personal_a[1] = {};
    }
    start_world();
    std::lock_guard g(animation_slots.lock);
    EXPECT_EQ(animation_slots.personal_a[1], slot_of(r, 2)) << round;
  }
}

}  // namespace
