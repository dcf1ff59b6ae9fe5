// The terminal chat's texts: what reaches standard output is UTF-8 without
// a control character, whatever the server relayed; what is read from
// standard input is decoded strictly and cut at 512 units.
#include "client/app/terminal_chat.h"

#include <gtest/gtest.h>

#include <memory>

#include "client/app/client_utilities.h"
#include "client/ui/chat_lines.h"
#include "tests/client/chat_test_util.h"

namespace {

TEST(terminal_chat, the_writer_leaves_no_control_and_no_bad_utf8) {
  struct row {
    std::u16string in;
    std::string out;
  };
  const std::vector<row> rows = {
      {u"plain", "plain"},
      {u"a\x1b[2Jb", "a [2Jb"},
      {u"\r\n\t", "   "},
      {u"x\u007Fy\u0085z\u009B", "x y z "},
      {u"\u00E9\u20AC", "\xc3\xa9\xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string{0xD800} + u"a", "\xef\xbf\xbd" "a"},     // a lone high surrogate
      {std::u16string{0xDC00, 0xD83D}, "\xef\xbf\xbd\xef\xbf\xbd"},  // swapped halves
      {u"", ""},
  };
  for (const row& r : rows) EXPECT_EQ(terminal_safe_utf8(r.in), r.out);
}

TEST(terminal_chat, input_lines_are_decoded_strictly_and_cut) {
  EXPECT_EQ(terminal_input_line("hello\r"), u"hello");
  EXPECT_EQ(terminal_input_line("caf\xc3\xa9"), u"caf\u00E9");
  EXPECT_EQ(terminal_input_line("\xf0\x9f\x98\x80"), u"\U0001F600");
  EXPECT_EQ(terminal_input_line("a\xff" "b"), u"a\uFFFD" "b");
  EXPECT_EQ(terminal_input_line("\xc0\xaf"), u"\uFFFD\uFFFD");        // overlong '/'
  EXPECT_EQ(terminal_input_line("\xed\xa0\x80z"), u"\uFFFD\uFFFD\uFFFDz");  // a surrogate's form
  EXPECT_EQ(terminal_input_line("\xe2\x82"), u"\uFFFD");               // cut by the end
  EXPECT_EQ(terminal_input_line("\xe2\x82z"), u"\uFFFDz");
  EXPECT_EQ(terminal_input_line(std::string(600, 'x')).size(), 512u);
  // A pair that would not fit whole is left out.
  EXPECT_EQ(terminal_input_line(std::string(511, 'x') + "\xf0\x9f\x98\x80"), std::u16string(511, u'x'));
}

TEST(terminal_chat, lines_show_as_the_window_shows_them) {
  chat_line_record said;
  said.text = std::make_shared<const std::u16string>(std::u16string{0x0004, 0x80FF, 0x0080} + u"hi\x1b[0m");
  EXPECT_EQ(terminal_chat_text(said, u"Anna", false), "Anna: hi{PIC}");
  EXPECT_EQ(terminal_chat_text(said, u"Anna", true), "Anna [blocked]");
  EXPECT_EQ(terminal_chat_text(said, u"Ev\x1bil", false).substr(0, 7), "Ev il: ");
  chat_line_record flooding;
  flooding.kind = CHAT_LINE_FLOODING;
  EXPECT_EQ(terminal_chat_text(flooding, u"Bob", false), "Administrator : Bob, no flooding !! [mute 10 secs] /");
  chat_line_record block;
  block.kind = CHAT_LINE_BLOCK_CHANGE;
  EXPECT_EQ(terminal_chat_text(block, u"Bob", false), "");
}

}  // namespace

namespace {

class terminal_chat_writing : public chat_test {
 protected:
  std::FILE* out = nullptr;
  void SetUp() override {
    chat_test::SetUp();
    out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    replace_blocked_avatars({});
  }
  void TearDown() override {
    std::fclose(out);
    replace_blocked_avatars({});
    chat_test::TearDown();
  }
  std::string written() {
    std::fflush(out);
    std::rewind(out);
    std::string s;
    for (int c; (c = std::fgetc(out)) != EOF;) s += char(c);
    return s;
  }
  static chat_line_record said(uint16_t avatar, const std::u16string& text, uint32_t tick) {
    chat_line_record r;
    r.avatar_id = avatar;
    r.received_ms = tick;
    r.text = std::make_shared<const std::u16string>(text);
    return r;
  }
};

TEST_F(terminal_chat_writing, a_line_waits_in_order_for_its_speakers_name_then_for_no_longer) {
  know_avatar(1, "Anna");
  queue_chat_line(said(2, u"first", 1000));
  queue_chat_line(said(1, u"second", 1000));
  write_terminal_chat_lines(out, 1000);
  EXPECT_EQ(written(), "");  // Bert's name is asked for; Anna's line keeps its place
  EXPECT_EQ(sent.size(), 1u);
  know_avatar(2, "Bert");
  write_terminal_chat_lines(out, 1100);
  EXPECT_EQ(written(), "Bert: first\nAnna: second\n");
  // An avatar whose name never comes is named by its number in the end.
  queue_chat_line(said(3, u"third", 2000));
  write_terminal_chat_lines(out, 2000 + terminal_name_wait_ms - 1);
  EXPECT_EQ(written(), "Bert: first\nAnna: second\n");
  write_terminal_chat_lines(out, 2000 + terminal_name_wait_ms);
  EXPECT_EQ(written(), "Bert: first\nAnna: second\navatar 3: third\n");
}

TEST_F(terminal_chat_writing, a_blocked_avatars_lines_are_hidden_and_come_back_after_unblocking) {
  know_avatar(1, "Anna");
  add_blocked_avatar(1);
  queue_chat_line(said(1, u"secret", 10));
  notify_chat_block_change(1);
  flush_pending_window_items();
  write_terminal_chat_lines(out, 10);
  EXPECT_EQ(written(), "Anna [blocked]\n");
  remove_blocked_avatar(1);
  queue_chat_line(said(1, u"open", 20));
  write_terminal_chat_lines(out, 20);
  EXPECT_EQ(written(), "Anna [blocked]\nAnna: open\n");
}

}  // namespace
