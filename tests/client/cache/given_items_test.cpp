// Given items: their folders, the class-6 requests and replies, the
// animation slots with their rows and the override job, and the server
// text window.
#include <gtest/gtest.h>

#include "tables/inventory_animations_table.h"
#include "tests/client/cache/copies_test_util.h"

namespace {

class given_items : public copies_scratch_test {
 protected:
  // EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY.
  static std::vector<uint8_t> give_job(uint8_t kind, const sign16& s, const char* name,
                                       uint8_t temporary = 0, uint8_t use_now = 0,
                                       uint32_t slot = 0) {
    std::vector<uint8_t> j(80, 0);
    store_u32(j.data(), EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY);
    uint8_t* item = j.data() + 4;
    item[given_item::kind] = kind;
    std::memcpy(item + given_item::sign, s.data(), 16);
    std::memcpy(item + given_item::name, name, std::strlen(name));
    item[given_item::further] = 0x5A;
    item[given_item::origin] = 1;
    item[given_item::temporary] = temporary;
    item[given_item::use_now] = use_now;
    store_u32(item + given_item::slot, slot);
    return j;
  }
  static std::vector<uint8_t> animation_row(uint16_t key) {
    std::vector<uint8_t> row(inventory_animations_table::row_size, 0);
    store_u16(row.data(), key);
    in_inventory([&] {
      int rc = db_retrieve(inventory_tables[inventory_row::ANIMATIONS], row, db_equal, "PRIMARY");
      if (rc != 0) row.assign(inventory_animations_table::row_size, 0xEE);
    });
    return row;
  }
  // A stored animation item, as a given one would be.
  static sign16 stored_animation(uint32_t seed) {
    std::vector<uint8_t> a = bytes_of(200, seed);
    sign16 s = sign_of(a);
    in_inventory([&] { ASSERT_TRUE(store_inventory_container(7, s.data(), a)); });
    return s;
  }
};

TEST_F(given_items, a_cached_item_goes_at_once_to_the_folder_of_its_kind) {
  struct {
    uint8_t kind;
    uint8_t temporary;
    uint64_t folder;
  } cases[] = {{1, 0, 990}, {7, 0, 50}, {9, 0, 900}, {12, 0, 950}, {6, 0, 1}, {4, 0, 1}, {1, 1, 997}, {9, 1, 997}};
  uint32_t seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind) * 10 + c.temporary);
    std::vector<uint8_t> content = c.kind == 1 ? texture(0, 0, seed++) : bytes_of(120, seed++);
    sign16 s = sign_of(content);
    cache_put(c.kind, s, 0, content);
    size_t before = children(c.folder).size();
    sent.clear();
    port.clear_window_calls();
    cnet6_treat_job(server_session, give_job(c.kind, s, "gift", c.temporary));
    EXPECT_TRUE(disconnects.empty());
    EXPECT_TRUE(sent.empty());  // nothing asked of the server
    std::vector<uint64_t> keys = children(c.folder);
    ASSERT_EQ(keys.size(), before + 1);
    std::vector<uint8_t> row = item_row(keys[0]);
    EXPECT_EQ(row[inventory_item::kind], c.kind);
    EXPECT_EQ(0, std::memcmp(row.data() + inventory_item::signature, s.data(), 16));
    EXPECT_EQ(row[inventory_item::further], 0x5A);
    EXPECT_EQ(row[inventory_item::temporary], c.temporary);
    EXPECT_EQ(inventory_content(c.kind, s), content);
    EXPECT_EQ(window_text(), "received: gift");
  }
}

TEST_F(given_items, a_missing_item_is_asked_with_class_6_and_stored_by_its_reply) {
  std::vector<uint8_t> sound = bytes_of(500, 3);
  sign16 s = sign_of(sound);
  cnet6_treat_job(server_session, give_job(12, s, "bell"));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 23u);
  EXPECT_EQ(load_u32(sent[0].data()), REQUEST_TYPE_LOAD_CONTAINERS);
  EXPECT_EQ(sent[0][4], 6);
  EXPECT_EQ(sent[0][5], 12);
  EXPECT_EQ(sent[0][6], 255);
  EXPECT_EQ(0, std::memcmp(sent[0].data() + 7, s.data(), 16));
  EXPECT_EQ(given_item_request_count(), 1u);
  EXPECT_TRUE(children(FOLDER_SOUNDS).empty());
  cnet6_treat_job(server_session, reply(6, {{12, 0, s, sound}}));
  EXPECT_EQ(given_item_request_count(), 0u);
  ASSERT_EQ(children(FOLDER_SOUNDS).size(), 1u);
  EXPECT_EQ(inventory_content(12, s), sound);
  EXPECT_EQ(port.posted_to(15), (std::vector<int32_t>{2000}));
}

TEST_F(given_items, two_replies_in_reverse_order_the_first_match_drops_the_other) {
  std::vector<uint8_t> a = bytes_of(100, 1), b = bytes_of(100, 2);
  sign16 sa = sign_of(a), sb = sign_of(b);
  cnet6_treat_job(server_session, give_job(6, sa, "first"));
  cnet6_treat_job(server_session, give_job(6, sb, "second"));
  EXPECT_EQ(given_item_request_count(), 2u);
  cnet6_treat_job(server_session, reply(6, {{6, 0, sb, b}}));
  EXPECT_EQ(given_item_request_count(), 0u);
  cnet6_treat_job(server_session, reply(6, {{6, 0, sa, a}}));
  std::vector<uint64_t> keys = children(FOLDER_OBJECTS);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(item_row(keys[0]).data() + inventory_item::name), "second");
  EXPECT_TRUE(inventory_content(6, sa).empty());
  EXPECT_EQ(port.posted_to(15), (std::vector<int32_t>{2000}));
}

TEST_F(given_items, slot_codes_pick_their_slot_and_every_code_posts_to_the_animations_window) {
  sign16 s = stored_animation(1);
  uint8_t name[32] = {'w', 'a', 'l', 'k'};
  enum table { OVERRIDE, A, PAIR_A, PAIR_B, NONE };
  struct {
    uint32_t code;
    table t;
    uint32_t slot;
  } cases[] = {{0, OVERRIDE, 0},   {4, OVERRIDE, 4}, {100, OVERRIDE, 5}, {103, OVERRIDE, 8},
               {200, A, 0},        {207, A, 7},      {300, PAIR_A, 0},   {307, PAIR_A, 7},
               {400, PAIR_B, 0},   {407, PAIR_B, 7}, {5, NONE, 0},       {99, NONE, 0},
               {104, NONE, 0},     {208, NONE, 0},   {308, NONE, 0},     {408, NONE, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    {
      std::lock_guard<std::mutex> g(animation_slots.lock);
      for (auto& x : animation_slots.overrides) x.fill(0);
      for (auto& x : animation_slots.personal_a) x.fill(0);
      for (auto& x : animation_slots.pair_a) x.fill(0);
      for (auto& x : animation_slots.pair_b) x.fill(0);
    }
    port.clear_window_calls();
    in_inventory([&] { apply_animation_slot(c.code, s.data(), name); });
    EXPECT_EQ(port.posted_to(31), (std::vector<int32_t>{100}));
    std::lock_guard<std::mutex> g(animation_slots.lock);
    auto count_set = [&](const animation_slot* slots, uint32_t n) {
      int found = -1, set = 0;
      for (uint32_t i = 0; i < n; ++i)
        if (std::memcmp(slots[i].data(), s.data(), 16) == 0) {
          found = int(i);
          ++set;
          EXPECT_EQ(0, std::memcmp(slots[i].data() + 16, name, 32));
        }
      return std::pair<int, int>(found, set);
    };
    auto o = count_set(animation_slots.overrides, 9), a = count_set(animation_slots.personal_a, 8),
         pa = count_set(animation_slots.pair_a, 8), pb = count_set(animation_slots.pair_b, 8);
    EXPECT_EQ(o.second + a.second + pa.second + pb.second, c.t == NONE ? 0 : 1);
    if (c.t == OVERRIDE) EXPECT_EQ(o.first, int(c.slot));
    if (c.t == A) EXPECT_EQ(a.first, int(c.slot));
    if (c.t == PAIR_A) EXPECT_EQ(pa.first, int(c.slot));
    if (c.t == PAIR_B) EXPECT_EQ(pb.first, int(c.slot));
  }
}

TEST_F(given_items, override_slot_3_sends_one_24_byte_job_and_writes_the_row_of_key_4) {
  sign16 s = stored_animation(2);
  uint8_t name[32] = {'r', 'u', 'n'};
  EXPECT_EQ(references(7, s), 1u);
  in_inventory([&] { apply_animation_slot(3, s.data(), name); });
  std::vector<std::vector<uint8_t>> jobs = sent_of(REQUEST_TYPE_SET_ANIMATION_OVERRIDE);
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].size(), 24u);
  EXPECT_EQ(load_u32(jobs[0].data()), 6900030u);
  EXPECT_EQ(load_u32(jobs[0].data() + 4), 3u);
  EXPECT_EQ(0, std::memcmp(jobs[0].data() + 8, s.data(), 16));
  std::vector<uint8_t> row = animation_row(4);
  EXPECT_EQ(0, std::memcmp(row.data() + 2, s.data(), 16));
  EXPECT_EQ(0, std::memcmp(row.data() + 18, name, 32));
  EXPECT_EQ(references(7, s), 2u);  // the item's and the slot's
  // Only that row was written; a second sync sends nothing.
  EXPECT_EQ(animation_row(3)[0], 0xEE);
  sent.clear();
  in_inventory([] { sync_personal_animations(); });
  EXPECT_TRUE(sent.empty());
}

TEST_F(given_items, a_given_animation_used_now_fills_its_slot_and_group_b_rows_hold_both_halves) {
  std::vector<uint8_t> a = bytes_of(150, 7);
  sign16 s = sign_of(a);
  cache_put(7, s, 0, a);
  cnet6_treat_job(server_session, give_job(7, s, "dance", 0, 1, 402));
  ASSERT_EQ(children(FOLDER_ANIMATIONS).size(), 1u);
  std::vector<uint8_t> row = animation_row(uint16_t(6 | (2 << 8)));
  EXPECT_EQ(0, std::memcmp(row.data() + 2 + 48, s.data(), 16));
  EXPECT_EQ(std::vector<uint8_t>(row.begin() + 2, row.begin() + 50), std::vector<uint8_t>(48, 0));
  EXPECT_TRUE(sent_of(REQUEST_TYPE_SET_ANIMATION_OVERRIDE).empty());
  EXPECT_EQ(references(7, s), 2u);
}

TEST_F(given_items, a_zero_signature_animation_clears_its_slot_and_stores_nothing) {
  sign16 s = stored_animation(3);
  uint8_t name[32] = {'s', 'i', 't'};
  in_inventory([&] { apply_animation_slot(201, s.data(), name); });
  EXPECT_EQ(references(7, s), 2u);
  cnet6_treat_job(server_session, give_job(7, sign16{}, "nothing", 0, 1, 201));
  EXPECT_TRUE(sent_of(REQUEST_TYPE_LOAD_CONTAINERS).empty());
  EXPECT_TRUE(children(FOLDER_ANIMATIONS).empty());
  {
    std::lock_guard<std::mutex> g(animation_slots.lock);
    EXPECT_EQ(animation_slots.personal_a[1], animation_slot{});
  }
  std::vector<uint8_t> row = animation_row(uint16_t(5 | (1 << 8)));
  EXPECT_EQ(std::vector<uint8_t>(row.begin() + 2, row.begin() + 50), std::vector<uint8_t>(48, 0));
  EXPECT_EQ(references(7, s), 1u);
  EXPECT_EQ(window_text(), "");
}

TEST_F(given_items, a_worn_texture_given_for_use_is_marked_worn) {
  std::vector<uint8_t> t = texture(0, 0, 4);
  sign16 s = sign_of(t);
  cache_put(1, s, 0, t);
  cnet6_treat_job(server_session, give_job(1, s, "skin", 0, 1));
  std::vector<uint64_t> keys = children(FOLDER_TEXTURES);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(item_row(keys[0])[inventory_item::worn], 1);
  std::vector<inventory_notification> n = take_inventory_notifications();
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n.back().kind, 3u);
  EXPECT_EQ(n.back().item, keys[0]);
}

TEST_F(given_items, a_second_server_text_replaces_the_first_and_restarts_the_countdown) {
  show_server_text_window("one");
  EXPECT_EQ(window_text(), "one");
  EXPECT_EQ(port.window_calls(), (std::vector<recording_user_port::window_call>{
                                     {recording_user_port::OPENED, 28, 0}}));
  {
    std::lock_guard<std::mutex> g(server_text_window.lock);
    server_text_window.countdown = 40;  // passes gone by
  }
  show_server_text_window("two");
  EXPECT_EQ(window_text(), "two");
  EXPECT_EQ(port.posted_to(28), (std::vector<int32_t>{100}));
  std::lock_guard<std::mutex> g(server_text_window.lock);
  EXPECT_EQ(server_text_window.countdown, 1800u);
}

TEST_F(given_items, the_server_text_window_closes_itself_after_1800_passes) {
  show_server_text_window("gone soon");
  for (uint32_t pass = 1; pass < server_text_passes; ++pass) count_down_server_text_window();
  EXPECT_TRUE(port.posted_to(28).empty());
  count_down_server_text_window();
  EXPECT_EQ(port.posted_to(28), (std::vector<int32_t>{200}));
  count_down_server_text_window();  // closed: nothing more
  EXPECT_EQ(port.posted_to(28).size(), 1u);
  // The next text opens the window again.
  show_server_text_window("back");
  EXPECT_EQ(port.window_calls().back().kind, recording_user_port::OPENED);
}

}  // namespace
