// The chat line handlers through the channel-3 dispatch: every length one
// unit short or long of its layout disconnects, only the server is heard,
// and a right-sized job leaves its record, field for field, on the pending
// queue.
#include "client/channels/chat_handlers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "client/channels/client_channels.h"
#include "net/job_types.h"
#include "tests/client/chat_test_util.h"
#include "tests/net/job_builder.h"

namespace {

class chat_handlers : public chat_test {};

// A job of header bytes and n UTF-16 units (or n bytes with odd_bytes).
std::vector<uint8_t> line_job(uint32_t type, size_t header, size_t units, int extra = 0) {
  return job_of(type, size_t(int(header + 2 * units) + extra));
}

TEST_F(chat_handlers, lengths_off_by_one_and_odd_texts_disconnect) {
  struct row {
    std::vector<uint8_t> job;
    int expected;
  };
  const std::vector<row> rows = {
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE, 14, 0), 0},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE, 14, 0, -1), -1},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE, 14, 3, 1), -1},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE, 14, 512), 0},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE, 14, 512, 1), -1},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE, 14, 513), -1},
      {job_of(EVENT_TYPE_RECEIVE_CHAT_LINE, 4), -1},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 56, 0), 0},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 56, 0, -1), -1},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 56, 7, 1), -1},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 56, 1024), 0},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 56, 1024, 1), -1},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 56, 1025), -1},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, 42, 0), 0},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, 42, 0, -1), -1},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, 42, 2, -1), -1},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, 42, 1024), 0},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, 42, 1024, 1), -1},
      {line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, 42, 1025), -1},
      {job_of(EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT, 6), 0},
      {job_of(EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT, 5), -1},
      {job_of(EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT, 7), -1},
  };
  size_t accepted = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "type " << load_u32(r.job.data()) << ", " << r.job.size()
                                      << " bytes");
    EXPECT_EQ(dispatch_client_job(3, server_session, r.job), r.expected);
    if (r.expected == 0) ++accepted;
  }
  // Every accepted job is one record; the refused ones leave nothing.
  EXPECT_EQ(take_pending_chat_lines().size(), accepted);
}

TEST_F(chat_handlers, a_session_that_is_not_the_server_is_not_heard) {
  const std::vector<uint8_t> jobs[] = {
      line_job(EVENT_TYPE_RECEIVE_CHAT_LINE, 14, 2), line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 56, 2),
      line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, 42, 2),
      job_of(EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT, 6)};
  for (const auto& j : jobs) EXPECT_LT(dispatch_client_job(3, server_session + 1, j), 0);
  EXPECT_FALSE(chat_lines_pending.load());
  EXPECT_TRUE(take_pending_chat_lines().empty());
}

TEST_F(chat_handlers, an_avatar_line_keeps_speaker_style_kind_and_text) {
  std::vector<uint8_t> j = line_job(EVENT_TYPE_RECEIVE_CHAT_LINE, 14, 3);
  store_u16(j.data() + 4, 0x1234);
  store_u32(j.data() + 6, 0x2000FF80);
  store_u32(j.data() + 10, 3);
  store_u16(j.data() + 14, u'h');
  store_u16(j.data() + 16, 0x0004);
  store_u16(j.data() + 18, 0xD800);
  ASSERT_EQ(dispatch_client_job(3, server_session, j), 0);
  EXPECT_TRUE(chat_lines_pending.load());
  std::vector<chat_line_record> lines = take_pending_chat_lines();
  ASSERT_EQ(lines.size(), 1u);
  const chat_line_record& r = lines[0];
  EXPECT_EQ(r.kind, CHAT_LINE_SAID);
  EXPECT_EQ(r.source, CHAT_FROM_AVATAR);
  EXPECT_EQ(r.avatar_id, 0x1234);
  EXPECT_EQ(r.style, 0x2000FF80u);
  EXPECT_EQ(r.chat_kind, 3);
  EXPECT_EQ(r.object_id, CHAT_NO_OBJECT);
  ASSERT_TRUE(r.text);
  EXPECT_EQ(*r.text, (std::u16string{u'h', 0x0004, 0xD800}));
}

TEST_F(chat_handlers, an_object_line_keeps_id_position_name_and_flag) {
  std::vector<uint8_t> j = line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 56, 2);
  store_u32(j.data() + 4, 77);
  for (int i = 0; i < 12; ++i) j[8 + i] = uint8_t(0xA0 + i);
  std::memcpy(j.data() + 20, "Fountain\xE9", 9);
  store_u32(j.data() + 52, 1);
  store_u16(j.data() + 56, u'o');
  store_u16(j.data() + 58, u'k');
  ASSERT_EQ(dispatch_client_job(3, server_session, j), 0);
  std::vector<chat_line_record> lines = take_pending_chat_lines();
  ASSERT_EQ(lines.size(), 1u);
  const chat_line_record& r = lines[0];
  EXPECT_EQ(r.source, CHAT_FROM_OBJECT);
  EXPECT_EQ(r.object_id, 77);
  EXPECT_EQ(r.avatar_id, CHAT_NO_AVATAR);
  EXPECT_EQ(std::memcmp(r.position, j.data() + 8, 12), 0);
  EXPECT_EQ(std::memcmp(r.name, j.data() + 20, 32), 0);
  EXPECT_EQ(r.flag, 1u);
  EXPECT_EQ(*r.text, u"ok");
  std::u16string name;
  EXPECT_TRUE(chat_speaker_name(r, name));
  EXPECT_EQ(name, u"Fountain\u00E9");
}

TEST_F(chat_handlers, an_attachment_line_keeps_its_wearer_name_and_flag) {
  std::vector<uint8_t> j = line_job(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, 42, 1);
  store_u16(j.data() + 4, 0x0203);
  std::memcpy(j.data() + 6, "Hat\x1b[2J", 7);
  store_u32(j.data() + 38, 1);
  store_u16(j.data() + 42, u'!');
  ASSERT_EQ(dispatch_client_job(3, server_session, j), 0);
  std::vector<chat_line_record> lines = take_pending_chat_lines();
  ASSERT_EQ(lines.size(), 1u);
  const chat_line_record& r = lines[0];
  EXPECT_EQ(r.source, CHAT_FROM_ATTACHMENT);
  EXPECT_EQ(r.avatar_id, 0x0203);
  EXPECT_EQ(r.object_id, CHAT_NO_OBJECT);
  EXPECT_EQ(std::memcmp(r.name, j.data() + 6, 32), 0);
  EXPECT_EQ(r.flag, 1u);
  EXPECT_EQ(*r.text, u"!");
  std::u16string name;
  EXPECT_TRUE(chat_speaker_name(r, name));
  EXPECT_EQ(name, u"Hat[2J");  // the escape byte is out
}

TEST_F(chat_handlers, a_flooding_complaint_names_the_flooder) {
  std::vector<uint8_t> j = job_of(EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT, 6);
  store_u16(j.data() + 4, 41);
  ASSERT_EQ(dispatch_client_job(3, server_session, j), 0);
  std::vector<chat_line_record> lines = take_pending_chat_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].kind, CHAT_LINE_FLOODING);
  EXPECT_EQ(lines[0].avatar_id, 41);
  know_avatar(41, "Bob");
  std::u16string name;
  ASSERT_TRUE(chat_speaker_name(lines[0], name));
  EXPECT_EQ(name, u"Bob");
  const std::u16string shown = chat_line_text(lines[0], name);
  EXPECT_EQ(chat_plain_text(shown), u" Administrator : Bob, no flooding !! [mute 10 secs] /");
  EXPECT_EQ(shown.substr(0, 3), std::u16string(chat_administrator_colour));
}

}  // namespace
