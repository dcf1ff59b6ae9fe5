// Clipboard text conversions and the uri-list of drags: other programs'
// bytes are outside input, so broken forms are replaced, sizes are bounded.
#include "platform/wsys/clipboard_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wsys/uri_list.h"

namespace {

std::vector<uint8_t> bytes_of(std::u16string_view s, bool terminator = true) {
  std::vector<uint8_t> b;
  for (char16_t u : s) {
    b.push_back(static_cast<uint8_t>(u & 0xFF));
    b.push_back(static_cast<uint8_t>(u >> 8));
  }
  if (terminator) b.insert(b.end(), {0, 0});
  return b;
}

std::u16string units_of(const std::vector<uint8_t>& b) {
  std::u16string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
  return s;
}

TEST(ClipboardText, Utf16BlocksBecomeUtf8) {
  struct block_case {
    std::vector<uint8_t> block;
    std::string utf8;
  };
  const block_case cases[] = {
      {bytes_of(u"Gr\u00FC\u00DFe \u20AC\U0001F600"), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9F\x98\x80"},
      {bytes_of(u"ab", false), "ab"},                              // no terminator
      {{'a', 0, 'b', 0, 'c'}, "ab"},                               // a trailing odd byte dropped
      {{'a', 0, 0, 0, 'b', 0, 0, 0}, "a"},                         // cut at the first zero cell
      {{'a', 0, 0x3D, 0xD8, 'b', 0}, "a\xEF\xBF\xBD" "b"},         // a lone high surrogate
      {{0x00, 0xDE, 'b', 0}, "\xEF\xBF\xBD" "b"},                  // a lone low surrogate
      {{0x3D, 0xD8}, "\xEF\xBF\xBD"},                              // a high one at the end
      {{0x00, 0xDE, 0x3D, 0xD8}, "\xEF\xBF\xBD\xEF\xBF\xBD"},      // a pair in the wrong order
      {{}, ""},
  };
  for (const block_case& c : cases) {
    std::optional<std::string> out = clipboard_utf8_of_utf16(c.block);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.utf8);
  }
  EXPECT_EQ(clipboard_utf8_of_latin1(std::vector<uint8_t>{'h', 0xE9, 0, 'x'}), "h\xC3\xA9");
}

TEST(ClipboardText, Utf8BecomesUtf16BlocksWithBrokenFormsReplaced) {
  struct text_case {
    std::string utf8;
    std::u16string units;  // before the terminator
  };
  const text_case cases[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9F\x98\x80", u"Gr\u00FC\u00DFe \u20AC\U0001F600"},
      {"a\xFF" "b", u"a\uFFFDb"},                     // never a UTF-8 byte
      {"a\x80" "b", u"a\uFFFDb"},                     // a lone continuation
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                  // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},        // overlong, three bytes
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},        // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x82" "x", u"\uFFFDx"},                   // a cut sequence is one replacement
      {"\xF0\x9F\x98", u"\uFFFD"},                    // cut at the end
      {std::string("ab\0cd", 5), u"ab"},              // cut at the first zero
      {"", u""},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::optional<std::vector<uint8_t>> block = clipboard_utf16_of_utf8(c.utf8);
    ASSERT_TRUE(block.has_value());
    ASSERT_GE(block->size(), 2u);
    EXPECT_EQ(block->end()[-1], 0);
    EXPECT_EQ(block->end()[-2], 0);
    block->resize(block->size() - 2);
    EXPECT_EQ(units_of(*block), c.units);
    EXPECT_EQ(utf16_units_of_utf8(c.utf8).substr(0, c.units.size()), c.units);
  }
  std::optional<std::vector<uint8_t>> latin1 = clipboard_latin1_of_utf8("h\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(latin1, (std::vector<uint8_t>{'h', 0xE9, '?', 0}));
}

TEST(ClipboardText, TheDecoderSaysWhetherEverySequenceWasWhole) {
  struct {
    std::string utf8;
    bool valid;
  } cases[] = {{"caf\xC3\xA9", true},        {"\xEF\xBF\xBD", true},  // U+FFFD itself
               {"\xF0\x9F\x98\x80", true},  {"a\xC3", false},
               {"\xC0\xAF", false},           {"\xED\xA0\x80", false},
               {"\xF0\x9F\x98z", false},     {"\xFF", false}};
  for (const auto& c : cases) {
    bool valid = !c.valid;
    (void)utf16_units_of_utf8(c.utf8, &valid);
    EXPECT_EQ(valid, c.valid) << c.utf8;
  }
}

TEST(ClipboardText, NothingPastTheLimit) {
  // The block with its terminator must fit: 3 characters take 8 bytes.
  EXPECT_TRUE(clipboard_utf16_of_utf8("abc", 8).has_value());
  EXPECT_FALSE(clipboard_utf16_of_utf8("abcd", 8).has_value());
  EXPECT_TRUE(clipboard_latin1_of_utf8("abc", 4).has_value());
  EXPECT_FALSE(clipboard_latin1_of_utf8("abcd", 4).has_value());
  EXPECT_TRUE(clipboard_utf8_of_utf16(bytes_of(u"\u20AC"), 3).has_value());
  EXPECT_FALSE(clipboard_utf8_of_utf16(bytes_of(u"\u20AC\u20AC"), 5).has_value());
  EXPECT_FALSE(clipboard_utf8_of_latin1(std::vector<uint8_t>{0xE9, 0xE9}, 3).has_value());
  // The default limit: a megabyte.
  std::string big(CLIPBOARD_TEXT_LIMIT / 2, 'x');
  EXPECT_FALSE(clipboard_utf16_of_utf8(big).has_value());
  big.resize(CLIPBOARD_TEXT_LIMIT / 2 - 1);
  EXPECT_TRUE(clipboard_utf16_of_utf8(big).has_value());
}

TEST(UriList, LocalFilesOnlyPercentDecoded) {
  const std::string list =
      "# a comment\r\n"
      "file:///tmp/a%20b.wav\r\n"
      "http://example.invalid/x.wav\r\n"
      "file://localhost/tmp/Gr%C3%BC%C3%9Fe.txt\r\n"
      "file://otherhost/tmp/far.txt\r\n"
      "FILE:/tmp/short.txt\n"
      "file:///tmp/zero%00.txt\r\n"
      "file:///tmp/broken%2.txt\r\n"
      "file:relative.txt\r\n"
      "  file:///tmp/spaced.txt  \r\n"
      "\r\n"
      "file:///tmp/%E2%82%AC%FF\r\n";
  std::vector<std::u16string> files = decode_uri_list(list);
  const std::vector<std::u16string> expected = {u"/tmp/a b.wav", u"/tmp/Gr\u00FC\u00DFe.txt",
                                                u"/tmp/short.txt", u"/tmp/spaced.txt",
                                                u"/tmp/\u20AC\uFFFD"};
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(decode_uri_list("").empty());
  EXPECT_TRUE(decode_uri_list("#file:///tmp/x\r\n").empty());
}

}  // namespace
