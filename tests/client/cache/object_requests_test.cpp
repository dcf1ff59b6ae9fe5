// The object editor's request senders: the bytes of each request, the
// awaited request that holds back a second one, the attribute stamp of the
// last load sent back, and the area reload command.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/cache/object_requests.h"
#include "client/ui/edit_object_state.h"
#include "client/world/command_queues.h"
#include "core/little_endian.h"
#include "net/job_types.h"
#include "scene/quaternions.h"
#include "tests/client/cache_test_util.h"

namespace {

struct sent_job {
  uint8_t channel;
  std::vector<uint8_t> bytes;
};
std::vector<sent_job> sent;

class object_requests : public cache_scratch_test {
 protected:
  void (*previous)(uint8_t, std::span<const uint8_t>) = nullptr;
  void SetUp() override {
    cache_scratch_test::SetUp();
    sent.clear();
    previous = object_request_put_job;
    object_request_put_job = [](uint8_t channel, std::span<const uint8_t> job) {
      sent.push_back({channel, {job.begin(), job.end()}});
    };
    set_awaited(0);
    clear_world_command_queues();
  }
  void TearDown() override {
    object_request_put_job = previous;
    set_awaited(0);
    cache_scratch_test::TearDown();
  }
  static void set_awaited(uint32_t request) {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    edit_object_state.awaited_request = request;
  }
  static uint32_t awaited() {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    return edit_object_state.awaited_request;
  }
};

TEST_F(object_requests, open_object_is_8_bytes_and_holds_back_the_next_request) {
  ASSERT_EQ(request_open_object(0xA1B2C3D4, 2, 99), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, 6);
  std::vector<uint8_t> expected(8);
  store_u32(expected.data(), 6500200);
  store_u32(expected.data() + 4, 0xA1B2C3D4);
  EXPECT_EQ(sent[0].bytes, expected);
  EXPECT_EQ(awaited(), REQUEST_TYPE_OPEN_OBJECT);
  EXPECT_TRUE(object_request_pending());
  EXPECT_EQ(get_open_object_wish().mode, 2u);
  EXPECT_EQ(get_open_object_wish().argument, 99u);

  // While it waits, neither an opening nor a creation goes out.
  world_position target{};
  target.x = 100, target.y = 200, target.z = 300;
  EXPECT_EQ(request_open_object(7, 0, 0), -1);
  EXPECT_EQ(request_create_object(target), -1);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(get_open_object_wish().mode, 2u);
  EXPECT_EQ(awaited(), REQUEST_TYPE_OPEN_OBJECT);
}

TEST_F(object_requests, create_object_is_21_bytes_at_the_targets_place) {
  world_position target{};
  target.x = 1000.4f, target.y = 2000.6f, target.z = 65535.2f;
  target.quaternion[0] = 0.5f;  // the avatar's turn is not the object's
  target.area_x = 12, target.area_z = 34, target.level = -3;
  ASSERT_EQ(request_create_object(target), 0);
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<uint8_t>& j = sent[0].bytes;
  ASSERT_EQ(j.size(), 21u);
  EXPECT_EQ(sent[0].channel, 6);
  EXPECT_EQ(load_u32(j.data()), 6500100u);
  EXPECT_EQ(j[4], 12);
  EXPECT_EQ(j[5], 34);
  EXPECT_EQ(load_u16(j.data() + 6), 1000);
  EXPECT_EQ(load_u16(j.data() + 8), 2001);
  EXPECT_EQ(load_u16(j.data() + 10), 65535);
  uint64_t identity = 0;
  quaternion_compress({0, 0, 0, 1}, identity);
  EXPECT_EQ(load_u64(j.data() + 12), identity);
  EXPECT_EQ(int8_t(j[20]), -3);
  EXPECT_EQ(awaited(), REQUEST_TYPE_CREATE_OBJECT);
}

TEST_F(object_requests, a_target_outside_its_area_sends_nothing_and_waits_for_nothing) {
  world_position target{};
  target.x = 70000;
  EXPECT_EQ(request_create_object(target), -1);
  target.x = -1;
  EXPECT_EQ(request_create_object(target), -1);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(awaited(), 0u);
}

TEST_F(object_requests, the_area_list_sends_the_stamp_of_the_last_attribute_load) {
  uint16_t area = make_area_key(3, 200);
  // Never loaded: everything (stamp 0), on the channel asked for.
  request_area_object_list(area, 4);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, 4);
  std::vector<uint8_t> expected(14, 0);
  store_u32(expected.data(), 6001400);
  expected[4] = 3;
  expected[5] = 200;
  EXPECT_EQ(sent[0].bytes, expected);
  EXPECT_EQ(awaited(), REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES);

  // The server's answer stamps the row; the next request sends that stamp.
  std::vector<uint8_t> loaded = job_of(EVENT_TYPE_ALL_OBJECT_ATTRIBUTES_LOADED, 18);
  store_u16(loaded.data() + 4, area);
  store_i64(loaded.data() + 10, 0x1122334455667788ll);
  cnet6_treat_job(server_session, std::move(loaded));
  EXPECT_EQ(awaited(), 0u);
  request_area_object_list(area, 6);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].channel, 6);
  ASSERT_EQ(sent[1].bytes.size(), 14u);
  EXPECT_EQ(load_i64(sent[1].bytes.data() + 6), 0x1122334455667788ll);

  // An opening that waits stays the awaited request.
  set_awaited(REQUEST_TYPE_OPEN_OBJECT);
  request_area_object_list(area, 6);
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(awaited(), REQUEST_TYPE_OPEN_OBJECT);
  EXPECT_TRUE(disconnects.empty());
}

TEST_F(object_requests, the_listing_is_12_bytes_with_the_windows_parameters) {
  set_listing_parameters(55, 6);
  request_listing();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, 6);
  std::vector<uint8_t> expected(12);
  store_u32(expected.data(), 6700100);
  store_u32(expected.data() + 4, 55);
  store_u32(expected.data() + 8, 6);
  EXPECT_EQ(sent[0].bytes, expected);
}

TEST_F(object_requests, an_area_reload_is_area_command_1) {
  queue_area_reload(make_area_key(7, 8));
  std::unique_ptr<area_command> c = area_command_queue().pop();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind, 1u);
  EXPECT_EQ(c->area.area_x, 7);
  EXPECT_EQ(c->area.area_z, 8);
  EXPECT_EQ(area_command_queue().pop(), nullptr);
}

}  // namespace
