// The chat lines between the handlers and the Conversation window: the
// flush by role, the plain text of inline sequences, the speaker's name
// and the bytes of a line said.
#include "client/ui/chat_lines.h"

#include <gtest/gtest.h>

#include <cstring>

#include "client/session/own_position.h"
#include "core/process_role.h"
#include "net/job_types.h"
#include "tests/client/chat_test_util.h"

namespace {

class chat_lines : public chat_test {
 protected:
  uint8_t saved_role = 0;
  static inline std::vector<int32_t> asked_places;
  void SetUp() override {
    chat_test::SetUp();
    saved_role = process_role;
    asked_places.clear();
    chat_object_place_known = [](int32_t id) {
      asked_places.push_back(id);
      return id == 10;  // only object 10 is placed
    };
  }
  void TearDown() override {
    process_role = saved_role;
    chat_object_place_known = nullptr;
    chat_test::TearDown();
  }
  static chat_line_record object_line(int32_t id, uint32_t flag, const std::u16string& text) {
    chat_line_record r;
    r.source = id == CHAT_NO_OBJECT ? CHAT_FROM_ATTACHMENT : CHAT_FROM_OBJECT;
    r.object_id = id;
    r.flag = flag;
    r.text = std::make_shared<const std::u16string>(text);
    return r;
  }
  static std::vector<std::u16string> texts(const std::vector<chat_line_record>& lines) {
    std::vector<std::u16string> out;
    for (const chat_line_record& r : lines) out.push_back(r.text ? *r.text : u"-");
    return out;
  }
};

TEST_F(chat_lines, the_full_client_drops_the_lines_of_objects_it_has_not_placed) {
  process_role = PROCESS_ROLE_CLIENT;
  queue_pending_chat_line(object_line(10, 1, u"placed"));
  queue_pending_chat_line(object_line(11, 1, u"unplaced"));
  queue_pending_chat_line(object_line(CHAT_NO_OBJECT, 1, u"server notice"));
  queue_pending_chat_line(object_line(12, 0, u"flag 0"));
  notify_chat_block_change(7);
  flush_pending_window_items();
  EXPECT_FALSE(chat_lines_pending.load());
  EXPECT_EQ(texts(take_chat_lines()),
            (std::vector<std::u16string>{u"placed", u"server notice", u"flag 0", u"-"}));
  EXPECT_EQ(asked_places, (std::vector<int32_t>{10, 11}));
  EXPECT_EQ(port.posted_to(1000), (std::vector<int32_t>{100}));
}

TEST_F(chat_lines, the_chat_client_keeps_every_object_line) {
  process_role = PROCESS_ROLE_CHAT_CLIENT;
  queue_pending_chat_line(object_line(10, 1, u"placed"));
  queue_pending_chat_line(object_line(11, 1, u"unplaced"));
  flush_pending_window_items();
  EXPECT_EQ(texts(take_chat_lines()), (std::vector<std::u16string>{u"placed", u"unplaced"}));
  EXPECT_TRUE(asked_places.empty());
}

TEST_F(chat_lines, nothing_pending_posts_nothing) {
  flush_pending_window_items();
  EXPECT_TRUE(port.window_calls().empty());
  EXPECT_TRUE(take_chat_lines().empty());
}

TEST_F(chat_lines, plain_text_takes_out_sequences_and_controls) {
  const char16_t pic[] = {8, 1, 2, 3, 4, 5, 6, 7, 8};
  struct row {
    std::u16string in;
    std::u16string out;
  };
  const std::vector<row> rows = {
      {u"hello", u"hello"},
      {std::u16string{0x0004, 0x80FF, 0x0080} + u"red", u"red"},        // colour: 3 units
      {std::u16string{0x0001, u'x'} + u"ab", u"ab"},                     // 2 units
      {u"a" + std::u16string(pic, 9) + u"b", u"a{PIC}b"},                // picture: 9 units
      {u"a" + std::u16string(pic, 5), u"a{PIC}"},                         // a picture cut by the end
      {u"a" + std::u16string{0x0005, 0x0041}, u"a"},                     // a colour cut by the end
      {u"a" + std::u16string{0x0002}, u"a"},                             // a 2-unit sequence cut
      {std::u16string{0x001B} + u"[2Jx", u"{PIC}"},                       // ESC starts a picture
      {u"a\u009B2Jb\u007Fc\u0085d", u"a 2Jb c d"},                       // C1 and DEL
      {u"tab\tx", u"tab{PIC}"},                                          // TAB is below 32 too
      {u"\u00E9\u4E2D", u"\u00E9\u4E2D"},
      {u"", u""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "row of " << r.in.size() << " units");
    EXPECT_EQ(chat_plain_text(r.in), r.out);
  }
}

TEST_F(chat_lines, plain_text_never_reads_past_its_view) {
  // The view ends inside a longer buffer: the units after it are not read.
  const std::u16string buffer = u"ab" + std::u16string{0x0004} + u"XYZ";
  EXPECT_EQ(chat_plain_text(std::u16string_view(buffer).substr(0, 3)), u"ab");
  EXPECT_EQ(chat_plain_text(std::u16string_view(buffer).substr(0, 2)), u"ab");
}

TEST_F(chat_lines, an_unknown_avatar_is_asked_for_once_and_named_once_known) {
  chat_line_record r;
  r.avatar_id = 33;
  std::u16string name = u"stale";
  EXPECT_FALSE(chat_speaker_name(r, name));
  EXPECT_TRUE(name.empty());
  EXPECT_FALSE(chat_speaker_name(r, name));
  ASSERT_EQ(sent.size(), 1u);  // one request however often asked
  EXPECT_EQ(sent[0].channel, 4);
  EXPECT_EQ(load_u32(sent[0].bytes.data()), REQUEST_TYPE_GET_AVATAR_BASIC_INFO);
  EXPECT_EQ(load_u16(sent[0].bytes.data() + 4), 33);
  std::optional<avatar_info_entry> e = find_avatar_info(33);
  ASSERT_TRUE(e);
  EXPECT_NE(e->mask & INFO_FOR_CONVERSATION, 0u);
  uint8_t user[16] = {1};
  basic_info info = names_of("Alice", 2);
  store_avatar_basic_info(33, 0, user, info.data());
  EXPECT_TRUE(chat_speaker_name(r, name));
  EXPECT_EQ(name, u"Alice2");
}

TEST_F(chat_lines, a_line_said_goes_to_the_server_with_position_style_and_kind) {
  world_position p{};
  p.x = 1000.5f;
  p.y = 20.25f;
  p.z = 65535.0f;
  p.area_x = 3;
  p.area_z = 250;
  p.level = -1;
  p.quaternion[3] = 1;
  set_my_world_position(p);
  std::u16string text = u"hi\r\n" + std::u16string{0x0004, u'a'} + u"!";
  ASSERT_TRUE(send_public_chat_line(text, 2, 0x00C0C0C0));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, 3);
  EXPECT_EQ(sent[0].session, server_session);
  const std::vector<uint8_t>& b = sent[0].bytes;
  ASSERT_EQ(b.size(), 24u + 2 * 4);
  EXPECT_EQ(load_u32(b.data()), REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE);
  // x, z, y: the area bytes and the level on top, 1/256 mm below.
  EXPECT_EQ(load_u32(b.data() + 4), (3u << 24) | uint32_t(1000.5 * 256));
  EXPECT_EQ(load_u32(b.data() + 8), (250u << 24) | uint32_t(65535 * 256));
  EXPECT_EQ(load_u32(b.data() + 12), (0xFFu << 24) | uint32_t(20.25 * 256));
  EXPECT_EQ(load_u32(b.data() + 16), 0x00C0C0C0u);
  EXPECT_EQ(load_u32(b.data() + 20), 2u);
  const char16_t expected[] = {u'h', u'i', u'a', u'!'};  // the units below 32 are out
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(load_u16(b.data() + 24 + 2 * i), expected[i]);
}

TEST_F(chat_lines, a_long_line_is_cut_at_512_units_and_nothing_is_sent_for_nothing) {
  ASSERT_TRUE(send_public_chat_line(std::u16string(600, u'x'), 0, 0));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes.size(), 24u + 1024);
  EXPECT_EQ(load_u32(sent[0].bytes.data() + 20), 0u);
  EXPECT_FALSE(send_public_chat_line(u"", 2, 0));
  EXPECT_FALSE(send_public_chat_line(u"\r\n\t", 2, 0));
  server_connection.connection_id = -1;
  EXPECT_FALSE(send_public_chat_line(u"hello", 2, 0));
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
