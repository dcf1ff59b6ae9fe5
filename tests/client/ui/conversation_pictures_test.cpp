// The Conversation window's pictures fetched: one not in the client cache
// is asked of the server once (REQUEST_TYPE_LOAD_CONTAINERS, reply class
// 12, texture at the best level); one in the cache is decoded into the
// window's table entry and the window told to redraw, nothing asked.
#include "client/ui/conversation_pictures.h"

#include <gtest/gtest.h>

#include <cstring>

#include "client/cache/cache_store.h"
#include "client/cache/chat_pictures.h"
#include "client/cache/container_replies.h"
#include "client/ui/conversation_window.h"
#include "core/little_endian.h"
#include "net/job_types.h"
#include "tests/client/ui/window_test_util.h"

namespace {

class conversation_pictures : public window_scratch_test {
 protected:
  void SetUp() override {
    window_scratch_test::SetUp();
    clear_chat_pictures();
    forget_fetched_chat_pictures();
  }
  void TearDown() override {
    clear_chat_pictures();
    forget_fetched_chat_pictures();
    window_scratch_test::TearDown();
  }
};

TEST_F(conversation_pictures, a_picture_not_in_the_cache_is_asked_of_the_server_once) {
  const uint8_t sign[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xB6};
  want_chat_picture(sign);
  want_chat_picture(sign);
  ASSERT_EQ(sent.size(), 1u) << "asked once";
  EXPECT_EQ(sent[0].channel, 6);
  EXPECT_EQ(sent[0].session, server_connection.connection_id.load());
  const std::vector<uint8_t>& j = sent[0].bytes;
  ASSERT_EQ(j.size(), 23u);
  EXPECT_EQ(load_u32(j.data()), REQUEST_TYPE_LOAD_CONTAINERS);
  EXPECT_EQ(j[4], CHAT_PICTURE_REPLY_CLASS);
  EXPECT_EQ(j[5], 1) << "a texture";
  EXPECT_EQ(j[6], 255) << "its best level";
  EXPECT_EQ(std::memcmp(j.data() + 7, sign, 16), 0);
  EXPECT_TRUE(container_class_requested(CHAT_PICTURE_REPLY_CLASS));
  // A new window life asks again.
  forget_fetched_chat_pictures();
  want_chat_picture(sign);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(conversation_pictures, a_picture_in_the_cache_fills_its_entry_and_redraws_the_window) {
  // A raw 2 x 1 texture: format 1, u16 width and height, not encoded.
  std::vector<uint8_t> blob(13 + 8, 0);
  blob[0] = 1;
  store_u16(blob.data() + 2, 2);
  store_u16(blob.data() + 4, 1);
  for (size_t i = 13; i < blob.size(); ++i) blob[i] = 0xFF;
  const uint8_t sign[16] = {0x5C, 0x5C, 3};
  with_transaction([&] { ASSERT_TRUE(store_container_pages(1, sign, 0, blob)); });
  {
    checked_lock hold(chat_picture_table.lock);
    (void)register_chat_picture(sign, 0);
  }
  want_chat_picture(sign);
  EXPECT_TRUE(sent.empty()) << "nothing asked of the server";
  {
    checked_lock hold(chat_picture_table.lock);
    auto found = chat_picture_table.entries.find(chat_picture_key{0x5C, 0x5C, 3});
    ASSERT_NE(found, chat_picture_table.entries.end());
    EXPECT_TRUE(found->second->ready);
    ASSERT_EQ(found->second->frames.size(), 1u);
    EXPECT_EQ(found->second->frames[0].image.width, 2u);
  }
  const std::vector<int32_t> posted = port.posted_to(CONVERSATION_DIALOG);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], CONVERSATION_REDRAW);
}

}  // namespace
