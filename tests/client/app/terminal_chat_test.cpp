// The terminal chat's texts: what reaches standard output is UTF-8 without
// a control character, whatever the server relayed; what is read from
// standard input is decoded strictly and cut at 512 units.
#include "client/app/terminal_chat.h"

#include <gtest/gtest.h>

#include <memory>

#include "client/ui/chat_lines.h"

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
