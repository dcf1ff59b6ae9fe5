// The upload engine: existence tests per type, one container per
// ready-to-send notice from the end of the list, then the request; and the
// existence replies routed by tag.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/cache/uploads.h"
#include "tests/client/cache_test_util.h"

namespace {

class uploads : public cache_scratch_test {
 protected:
  static inline std::vector<std::vector<uint8_t>> sent;
  static inline int signals = 0;

  void SetUp() override {
    cache_scratch_test::SetUp();
    ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
    sent.clear();
    signals = 0;
    upload_put_job = [](std::span<const uint8_t> j) { sent.emplace_back(j.begin(), j.end()); };
    upload_signal_ready = [] { ++signals; };
    drop_pending_uploads();
  }
  void TearDown() override {
    drop_pending_uploads();
    (void)close_inventory_database();
    cache_scratch_test::TearDown();
  }

  // A container of the user's inventory (INCONTAINER6 pages).
  static void store_inventory(uint8_t typ, const uint8_t sign[16], const std::vector<uint8_t>& c) {
    ASSERT_TRUE(put_inventory_container_pages(typ, sign, c));
  }

  static container_ref ref(uint8_t typ, uint8_t b) {
    container_ref r{typ, {}};
    r.sign[0] = b;
    r.sign[1] = typ;
    return r;
  }

  static std::vector<uint8_t> answer(uint32_t tag, uint8_t typ, std::vector<uint8_t> flags) {
    std::vector<uint8_t> j(9);
    store_u32(j.data(), REPLY_TYPE_TEST_CONTAINERS_EXIST);
    store_u32(j.data() + 4, tag);
    j[8] = typ;
    j.insert(j.end(), flags.begin(), flags.end());
    return j;
  }

  static rezz_upload rezz_of(std::vector<container_ref> refs) {
    rezz_upload r;
    r.target.x = 100.4f;
    r.target.y = 200.6f;
    r.target.z = 300;
    r.target.area_x = 3;
    r.target.area_z = 4;
    r.target.level = -1;
    r.object.assign(2640, 0);
    r.object[0] = 0x77;
    r.items.assign(4 + 80, 0);
    store_u32(r.items.data(), 1);
    r.containers = std::move(refs);
    return r;
  }

  static std::vector<uint32_t> types_sent() {
    std::vector<uint32_t> t;
    for (auto& j : sent) t.push_back(load_u32(j.data()));
    return t;
  }
};

TEST_F(uploads, containers_all_on_the_server_go_without_a_put) {
  std::vector<container_ref> refs = {ref(0, 1), ref(6, 2), ref(6, 3)};
  for (auto& r : refs) store_inventory(r.typ, r.sign, bytes_of(100, r.sign[0]));
  push_rezz_upload(rezz_of(refs));
  send_pending_rezz_upload();
  ASSERT_EQ(types_sent(), (std::vector<uint32_t>{REQUEST_TYPE_TEST_CONTAINERS_EXIST,
                                                 REQUEST_TYPE_TEST_CONTAINERS_EXIST}));
  EXPECT_EQ(sent[0].size(), 9u + 16);  // one mesh
  EXPECT_EQ(sent[1].size(), 9u + 32);  // two data containers, in list order
  EXPECT_EQ(sent[1][9], 2);
  EXPECT_EQ(sent[1][25], 3);
  // Every container is in the client cache now.
  with_transaction([&] {
    for (auto& r : refs) EXPECT_TRUE(is_container_cached(r.typ, r.sign, false));
  });
  sent.clear();
  ASSERT_EQ(treat_reply_test_containers_exist(6, server_session, answer(15, 0, {1})), 0);
  ASSERT_EQ(treat_reply_test_containers_exist(6, server_session, answer(15, 6, {1, 1})), 0);
  EXPECT_TRUE(sent.empty());  // the uploads start on the next notice
  EXPECT_EQ(signals, 2);      // the push and the start
  send_pending_rezz_upload();
  ASSERT_EQ(types_sent(), (std::vector<uint32_t>{REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER}));
  const std::vector<uint8_t>& j = sent[0];
  ASSERT_EQ(j.size(), 2665u + 80);
  EXPECT_EQ(j[4], 3);
  EXPECT_EQ(j[5], 4);
  EXPECT_EQ(load_u16(j.data() + 6), 100);
  EXPECT_EQ(load_u16(j.data() + 8), 201);
  EXPECT_EQ(load_u16(j.data() + 10), 300);
  EXPECT_EQ(int8_t(j[20]), -1);
  EXPECT_EQ(j[21], 0x77);
  EXPECT_EQ(load_u32(j.data() + 2661), 1u);
  EXPECT_EQ(get_pending_rezz_upload(), 0u);
}

TEST_F(uploads, missing_containers_go_one_per_notice_from_the_end) {
  std::vector<container_ref> refs = {ref(0, 1), ref(1, 2), ref(1, 3), ref(0, 4)};
  for (auto& r : refs) store_inventory(r.typ, r.sign, bytes_of(9000, r.sign[0]));
  push_rezz_upload(rezz_of(refs));
  send_pending_rezz_upload();
  EXPECT_EQ(sent.size(), 2u);
  sent.clear();
  // The server has mesh 1 and texture 3.
  (void)treat_reply_test_containers_exist(6, server_session, answer(15, 0, {1, 0}));
  (void)treat_reply_test_containers_exist(6, server_session, answer(15, 1, {0, 1}));
  EXPECT_TRUE(sent.empty());
  std::vector<uint8_t> order;
  for (int notice = 0; notice < 2; ++notice) {
    send_pending_rezz_upload();
    ASSERT_EQ(sent.size(), size_t(notice + 1));
    ASSERT_EQ(load_u32(sent.back().data()), REQUEST_TYPE_PUT_CONTAINER);
    EXPECT_EQ(sent.back().size(), 5u + 9000);
    order.push_back(sent.back()[4]);
    EXPECT_EQ(sent.back()[5], bytes_of(9000, notice == 0 ? 4 : 2)[0]);
  }
  // Left: mesh 4 and texture 2 (the server has 1 and 3), sent from the end.
  EXPECT_EQ(order, (std::vector<uint8_t>{0, 1}));
  send_pending_rezz_upload();
  EXPECT_EQ(load_u32(sent.back().data()), REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER);
}

TEST_F(uploads, past_the_9000_signs_a_test_names_the_flags_still_meet_their_signs) {
  // 9001 meshes: the test names the first 9000, which the server has.
  std::vector<container_ref> refs;
  for (uint32_t i = 0; i < 9001; ++i) {
    container_ref r{0, {}};
    store_u32(r.sign, i + 1);
    refs.push_back(r);
  }
  store_inventory(0, refs.back().sign, bytes_of(64, 9));
  push_rezz_upload(rezz_of(refs));
  send_pending_rezz_upload();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 9u + 9000 * 16);
  sent.clear();
  ASSERT_EQ(treat_reply_test_containers_exist(6, server_session,
                                              answer(15, 0, std::vector<uint8_t>(9000, 1))),
            0);
  // Only the one not asked about goes up, then the request.
  send_pending_rezz_upload();
  ASSERT_EQ(types_sent(), (std::vector<uint32_t>{REQUEST_TYPE_PUT_CONTAINER}));
  EXPECT_TRUE(std::vector<uint8_t>(sent[0].begin() + 5, sent[0].end()) == bytes_of(64, 9));
  send_pending_rezz_upload();
  EXPECT_EQ(load_u32(sent.back().data()), REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER);
}

TEST_F(uploads, a_record_without_containers_finishes_on_the_next_notice) {
  push_rezz_upload(rezz_of({}));
  send_pending_rezz_upload();
  EXPECT_TRUE(sent.empty());
  send_pending_rezz_upload();
  EXPECT_EQ(types_sent(), (std::vector<uint32_t>{REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER}));
}

TEST_F(uploads, into_the_editor_gives_a_command_per_mesh_and_no_request) {
  rezz_upload r = rezz_of({});
  r.into_editor = 1;
  r.object[143] = 2;
  r.object[144 + 62] = 0x31;
  r.object[144 + 78 + 62] = 0x32;
  push_rezz_upload(std::move(r));
  send_pending_rezz_upload();
  send_pending_rezz_upload();
  EXPECT_TRUE(sent.empty());
  std::vector<std::vector<uint8_t>> c = take_editor_commands();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(load_u32(c[0].data()), 8u);
  EXPECT_EQ(c[0][4], 0x31);
  EXPECT_EQ(c[1][4], 0x32);
  EXPECT_EQ(c[0][20], 3);
}

TEST_F(uploads, an_item_sends_its_own_container_then_the_request) {
  item_upload r;
  r.typ = 4;
  r.sign[0] = 0x44;
  r.object_id = 777;
  std::memcpy(r.name, "script", 6);
  store_inventory(4, r.sign, bytes_of(50, 1));
  push_item_upload(std::move(r));
  send_pending_item_upload();
  send_pending_item_upload();
  ASSERT_EQ(types_sent(), (std::vector<uint32_t>{REQUEST_TYPE_PUT_CONTAINER,
                                                 REQUEST_TYPE_ADD_OBJECT_ITEM}));
  EXPECT_EQ(sent[0][4], 4);
  EXPECT_EQ(sent[1].size(), 77u);
  EXPECT_EQ(load_u32(sent[1].data() + 4), 777u);
  EXPECT_EQ(sent[1][41], 0x44);
}

TEST_F(uploads, all_clothes_sent_goes_once_after_the_last_part) {
  attach_upload skip;
  skip.skip = 1;
  push_attach_upload(skip);
  mark_appearance_part_sent(0);
  mark_appearance_part_sent(1);
  mark_appearance_part_sent(2);
  EXPECT_TRUE(sent.empty());
  send_pending_attach_upload();
  ASSERT_EQ(types_sent(), (std::vector<uint32_t>{6950470}));
  attach_upload worn;
  worn.slot = 3;
  worn.sign[0] = 9;
  push_attach_upload(worn);
  send_pending_attach_upload();
  send_pending_attach_upload();
  EXPECT_EQ(types_sent(), (std::vector<uint32_t>{6950470, 6950100}));
}

TEST_F(uploads, existence_replies_outside_their_rules_are_refused) {
  EXPECT_EQ(treat_reply_test_containers_exist(6, server_session, answer(15, 0, {})), -1);
  EXPECT_EQ(treat_reply_test_containers_exist(6, server_session,
                                              answer(15, 0, std::vector<uint8_t>(9001, 1))),
            -1);
  EXPECT_EQ(treat_reply_test_containers_exist(6, server_session, answer(7, 1, {1})), -1);
  EXPECT_EQ(treat_reply_test_containers_exist(6, server_session, answer(99, 0, {1})), -1);
  EXPECT_EQ(treat_reply_test_containers_exist(6, server_session, answer(7, 0, {1})), 0);
  EXPECT_EQ(edit_object_mesh_known, 1);
  // An answer nobody waits for changes nothing.
  EXPECT_EQ(treat_reply_test_containers_exist(6, server_session, answer(3001, 0, {1})), 0);
}

}  // namespace
