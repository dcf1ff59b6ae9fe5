// The edited object's item events as notices for the Edit Object window,
// and the container reply classes that wake the windows (2, 3, 12).
#include <gtest/gtest.h>

#include "tests/client/cache/copies_test_util.h"

namespace {

class received_objects : public copies_scratch_test {
 protected:
  static std::vector<item_notice> notices() { return item_notices().take_all(); }
};

TEST_F(received_objects, item_events_become_notices_and_post_3000_to_dialog_7) {
  std::vector<uint8_t> e1 = item_entry(1, 4, sign16{1}), e2 = item_entry(2, 1, sign16{2});
  std::vector<uint8_t> list(16, 0);
  store_u32(list.data(), EVENT_TYPE_LOAD_OBJECT_ITEMS);
  store_u32(list.data() + 4, 77);    // the request's tag
  store_u32(list.data() + 8, 1234);  // the object
  store_u32(list.data() + 12, 2);
  list.insert(list.end(), e1.begin(), e1.end());
  list.insert(list.end(), e2.begin(), e2.end());
  cnet6_treat_job(server_session, std::vector<uint8_t>(list));
  auto one = [](uint32_t type, uint32_t object, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> j(8, 0);
    store_u32(j.data(), type);
    store_u32(j.data() + 4, object);
    j.insert(j.end(), tail.begin(), tail.end());
    return j;
  };
  cnet6_treat_job(server_session, one(EVENT_TYPE_OBJECT_ITEM_ADDED, 1234, e2));
  cnet6_treat_job(server_session, one(EVENT_TYPE_OBJECT_ITEM_UPDATED, 99, e1));
  std::vector<uint8_t> number(4);
  store_u32(number.data(), 2);
  cnet6_treat_job(server_session, one(EVENT_TYPE_OBJECT_ITEM_DELETED, 1234, number));
  EXPECT_TRUE(disconnects.empty());
  std::vector<item_notice> n = notices();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].kind, 0u);
  EXPECT_EQ(n[0].object_id, 1234u);
  EXPECT_EQ(n[0].request_tag, 77u);
  ASSERT_TRUE(n[0].items);
  EXPECT_EQ(std::vector<uint8_t>(n[0].items->begin(), n[0].items->end()),
            (std::vector<uint8_t>(list.begin() + 12, list.end())));
  EXPECT_EQ(n[1].kind, 1u);
  EXPECT_EQ(n[1].object_id, 1234u);
  EXPECT_EQ(std::vector<uint8_t>(n[1].entry.begin(), n[1].entry.end()), e2);
  EXPECT_EQ(n[2].kind, 2u);
  EXPECT_EQ(n[2].object_id, 99u);
  EXPECT_EQ(std::vector<uint8_t>(n[2].entry.begin(), n[2].entry.end()), e1);
  EXPECT_EQ(n[3].kind, 3u);
  EXPECT_EQ(n[3].item_number, 2u);
  EXPECT_EQ(port.posted_to(7), (std::vector<int32_t>{3000, 3000, 3000, 3000}));
}

TEST_F(received_objects, an_empty_list_is_16_bytes_and_a_list_of_the_wrong_length_drops_the_session) {
  std::vector<uint8_t> list(16, 0);
  store_u32(list.data(), EVENT_TYPE_LOAD_OBJECT_ITEMS);
  cnet6_treat_job(server_session, std::vector<uint8_t>(list));
  std::vector<item_notice> n = notices();
  ASSERT_EQ(n.size(), 1u);
  ASSERT_TRUE(n[0].items);
  EXPECT_EQ(n[0].items->size(), 4u);
  EXPECT_TRUE(disconnects.empty());
  for (size_t extra : {1u, 79u, 81u}) {
    std::vector<uint8_t> bad = list;
    store_u32(bad.data() + 12, 1);
    bad.resize(16 + extra, 0);
    cnet6_treat_job(server_session, std::move(bad));
  }
  std::vector<uint8_t> short_list(12, 0);
  store_u32(short_list.data(), EVENT_TYPE_LOAD_OBJECT_ITEMS);
  cnet6_treat_job(server_session, std::move(short_list));
  EXPECT_EQ(disconnects.size(), 4u);
  EXPECT_TRUE(notices().empty());
}

TEST_F(received_objects, a_script_container_wakes_the_edit_object_window_that_waits_for_it) {
  std::vector<uint8_t> script = bytes_of(90, 1), other = bytes_of(90, 2);
  sign16 s = sign_of(script), o = sign_of(other);
  {
    std::lock_guard<std::mutex> g(edit_object_state.lock);
    edit_object_state.script_wait = 1;
    std::memcpy(edit_object_state.script_sign, s.data(), 16);
  }
  note_container_request(2);
  cnet6_treat_job(server_session, reply(2, {{4, 0, o, other}}));
  EXPECT_TRUE(port.posted_to(7).empty());
  cnet6_treat_job(server_session, reply(2, {{4, 0, s, script}}));
  EXPECT_EQ(port.posted_to(7), (std::vector<int32_t>{3500}));
  {
    std::lock_guard<std::mutex> g(edit_object_state.lock);
    EXPECT_EQ(edit_object_state.script_wait, 0);
  }
  // No longer waiting: nothing more.
  cnet6_treat_job(server_session, reply(2, {{4, 0, s, script}}));
  EXPECT_EQ(port.posted_to(7), (std::vector<int32_t>{3500}));
}

TEST_F(received_objects, a_script_error_container_is_kept_for_its_window) {
  std::vector<uint8_t> script = bytes_of(60, 3);
  sign16 s = sign_of(script);
  note_container_request(3);
  cnet6_treat_job(server_session, reply(3, {{4, 0, s, script}}));
  EXPECT_EQ(port.posted_to(18), (std::vector<int32_t>{100}));
  std::lock_guard<std::mutex> g(script_error_window.lock);
  EXPECT_EQ(0, std::memcmp(script_error_window.sign, s.data(), 16));
}

TEST_F(received_objects, chat_pictures_hear_of_textures_only) {
  static std::vector<sign16> heard;
  heard.clear();
  chat_picture_arrived = [](const uint8_t sign[16]) {
    sign16 s;
    std::memcpy(s.data(), sign, 16);
    heard.push_back(s);
  };
  std::vector<uint8_t> mesh = mesh_naming({});
  sign16 m = sign_of(mesh);
  note_container_request(12);
  cnet6_treat_job(server_session, reply(12, {{0, 0, m, mesh}}));
  EXPECT_TRUE(heard.empty());
  // A texture whose level is below its top carries no hash of its own.
  std::vector<uint8_t> t = texture(0, 1, 4);
  sign16 ts = sign16{9, 9, 9};
  cnet6_treat_job(server_session, reply(12, {{1, 0, ts, t}}));
  EXPECT_EQ(heard, (std::vector<sign16>{ts}));
  chat_picture_arrived = nullptr;
  // Without the hook, the texture is only stored.
  cnet6_treat_job(server_session, reply(12, {{1, 0, ts, t}}));
  EXPECT_EQ(heard.size(), 1u);
}

}  // namespace
