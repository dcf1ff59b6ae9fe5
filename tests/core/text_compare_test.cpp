#include "core/text_compare.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

struct wide_compare_case {
  std::u16string a;  // the whole array, zero units included
  std::u16string b;
  int expected;
};

TEST(TextCompare, CompareWideStringsTable) {
  // clang-format off
  const std::vector<wide_compare_case> cases = {
      {u"abc", u"ABC", 0},
      {u"a_", u"aB", 1},               // underscore sorts after the letters
      {u"ab", u"abc", -1},             // capacity 2, no zero unit
      {u"abc", u"ab", 1},
      {std::u16string(u"ab\0x", 4), u"ab", 0},  // ends at the zero unit
      {u"ab", std::u16string(u"ab\0\0\0", 5), 0},
      {u"abd", u"ABC", 1},
      {u"", u"", 0},
      {u"", u"a", -1},
      {u"a", u"", 1},
      {std::u16string(u"\0", 1), u"", 0},
      {u"Z", u"a", 1},                 // a compares as A
      {u"[", u"z", 1},                 // 0x5B after every letter
      {u"\u00e9", u"\u00c9", 1},       // accents are not folded here
      {std::u16string(u"A\0b", 3), std::u16string(u"a\0c", 3), 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(compare_wide_strings(c.a, c.b), c.expected)
        << "sizes " << c.a.size() << " " << c.b.size();
    EXPECT_EQ(compare_wide_strings(c.b, c.a), -c.expected);
  }
}

struct counted_case {
  std::string a;
  std::string b;
  std::size_t n;
  int expected;
};

TEST(TextCompare, CompareCountedStringsTable) {
  // clang-format off
  const std::vector<counted_case> cases = {
      {"abc", "abd", 2, 0},
      {"abc", "abd", 3, -1},
      {"abd", "abc", 3, 1},
      {"abc", "ABC", 3, 1},            // case counts
      {"ab", "abc", 5, -1},            // a's array ends, b goes on
      {"abc", "ab", 5, 1},
      {"ab", std::string("ab\0", 3), 5, 0},
      {"ab", "ab", 5, 0},
      {"ab", "abc", 2, 0},
      {std::string("a\0x", 3), std::string("a\0y", 3), 3, 0},
      {"\xff", "\x01", 1, 1},          // unsigned bytes
      {"", "", 0, 0},
      {"x", "y", 0, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(compare_counted_strings(c.a, c.b, c.n), c.expected)
        << c.a << " / " << c.b << " / " << c.n;
  }
}

TEST(TextCompare, FoldAccentedLetterTable) {
  // Every unit 0xC0..0xFF against the fold list; all others stay.
  const std::vector<std::pair<char16_t, char16_t>> folds = {
      {0xC0, u'A'}, {0xC4, u'A'}, {0xC5, u'A'}, {0xC7, u'C'}, {0xC9, u'E'}, {0xD1, u'N'},
      {0xD6, u'O'}, {0xDC, u'U'}, {0xDF, u's'}, {0xE0, u'a'}, {0xE1, u'a'}, {0xE2, u'a'},
      {0xE4, u'a'}, {0xE5, u'a'}, {0xE7, u'c'}, {0xE8, u'e'}, {0xE9, u'e'}, {0xEA, u'e'},
      {0xEB, u'e'}, {0xEC, u'i'}, {0xED, u'i'}, {0xEE, u'i'}, {0xEF, u'i'}, {0xF1, u'n'},
      {0xF2, u'o'}, {0xF3, u'o'}, {0xF4, u'o'}, {0xF6, u'o'}, {0xF9, u'u'}, {0xFA, u'u'},
      {0xFB, u'u'}, {0xFC, u'u'}, {0xFF, u'y'}};
  std::array<char16_t, 0x10000> expected{};
  for (unsigned u = 0; u < 0x10000; ++u) expected[u] = static_cast<char16_t>(u);
  for (auto [from, to] : folds) expected[from] = to;
  for (unsigned u = 0; u < 0x10000; ++u) {
    ASSERT_EQ(fold_accented_letter(static_cast<char16_t>(u)), expected[u]) << std::hex << u;
  }
  EXPECT_EQ(fold_accented_letter(u'\u00e9'), u'e');
  EXPECT_EQ(fold_accented_letter(u'\u00c9'), u'E');
  EXPECT_EQ(fold_accented_letter(u'\u00c8'), u'\u00c8');
  EXPECT_EQ(fold_accented_letter(u'\u00e3'), u'\u00e3');
}

TEST(TextCompare, CharacterClasses) {
  for (unsigned u = 0; u < 0x10000; ++u) {
    const auto c = static_cast<char16_t>(u);
    const bool ascii_letter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    const bool digit = u >= '0' && u <= '9';
    ASSERT_EQ(is_wide_letter(c), ascii_letter) << u;
    ASSERT_EQ(is_wide_digit(c), digit) << u;
    ASSERT_EQ(is_name_letter(c), ascii_letter || (u >= 0xC0 && u <= 0xFF && u != 0xD7 && u != 0xF7))
        << u;
    ASSERT_EQ(is_name_separator(c), u == '-' || u == '\'' || u == ' ') << u;
    ASSERT_EQ(to_upper_wide(c), (u >= 'a' && u <= 'z') ? u - 32 : u) << u;
  }
  EXPECT_TRUE(is_word_char(u'\u00e9'));
  EXPECT_TRUE(is_word_char(0x100));
  EXPECT_TRUE(is_word_char(0xFFFF));
  EXPECT_TRUE(is_word_char(u'7'));
  EXPECT_TRUE(is_word_char(u'\u00df'));
  EXPECT_FALSE(is_word_char(u'\u00e6'));
  EXPECT_FALSE(is_word_char(u'\u00c6'));
  EXPECT_FALSE(is_word_char(u'\u00f8'));
  EXPECT_FALSE(is_word_char(u'\u00dd'));
  EXPECT_FALSE(is_word_char(u'_'));
  EXPECT_FALSE(is_word_char(u' '));
  EXPECT_FALSE(is_word_char(0xFE));  // thorn
  // The editor's rule: '_' and every unit from 0x80 count, a dot only after
  // (or before) the digit the caller passes.
  struct {
    char16_t c, neighbour;
    bool word;
  } editor[] = {{u'_', 0, true},    {0x80, 0, true},     {u'\u00e6', 0, true}, {u'.', u'5', true},
                {u'.', u'x', false}, {u'.', 0, false},   {u' ', u'5', false},  {u'-', u'5', false},
                {u'z', u' ', true},  {u'0', u'.', true}, {0x7F, 0, false}};
  for (const auto& e : editor) EXPECT_EQ(is_word_char(e.c, e.neighbour), e.word) << int(e.c);
  EXPECT_FALSE(is_name_letter(0xD7));
  EXPECT_FALSE(is_name_letter(0xF7));
  EXPECT_FALSE(is_name_letter(u'5'));
}

TEST(TextCompare, FindTextIgnoringCase) {
  struct find_case {
    std::u16string text;
    std::u16string pattern;
    std::ptrdiff_t expected;
  };
  // clang-format off
  const std::vector<find_case> cases = {
      {u"xadminx", u"ADMIN", 1},
      {u"", u"a", -1},
      {u"", u"", 0},
      {u"abc", u"", 0},
      {u"abc", u"abcd", -1},
      {u"abcabc", u"CA", 2},
      {u"aaab", u"AAB", 1},
      {u"ab", u"b", 1},
      {std::u16string(u"ab\0cd", 5), u"cd", -1},  // the text ends at its zero
      {u"abcd", std::u16string(u"cd\0x", 4), 2},
      {u"\u00e9t\u00e9", u"\u00c9T", -1},           // only ASCII folds
      {u"[x", u"{X", -1},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(find_text_ignoring_case(c.text, c.pattern), c.expected);
}

TEST(TextCompare, AppendFoldedWord) {
  std::array<char16_t, 16> out{};
  std::size_t pos = 0;
  append_folded_word(u"R\u00e9n", out, pos);
  append_folded_word(u"Ren", out, pos);
  append_folded_word(u"", out, pos);
  append_folded_word(u"\u00df\u00c8\u0101", out, pos);
  const std::u16string expected = std::u16string(u"\3REN\3REN\0\3S\u00c8\u0101", 13);
  EXPECT_EQ(pos, expected.size());
  EXPECT_EQ(std::u16string(out.data(), pos), expected);
  // Exactly full works.
  std::array<char16_t, 3> tight{};
  pos = 0;
  append_folded_word(u"ab", tight, pos);
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(tight[2], u'B');
}

TEST(TextCompareDeathTest, AppendFoldedWordPastTheEndStops) {
  std::array<char16_t, 3> out{};
  EXPECT_DEATH(
      {
        std::size_t pos = 1;
        append_folded_word(u"ab", out, pos);
      },
      "");
  EXPECT_DEATH(
      {
        std::size_t pos = 4;
        append_folded_word(u"", out, pos);
      },
      "");
}

TEST(TextCompare, MakeWideStringMatchesLatin1Codec) {
  std::string bytes;
  for (int b = 1; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  const std::u16string wide = make_wide_string(bytes);
  ASSERT_EQ(wide.size(), 255u);
  // Python's Latin-1 and UTF-16LE codecs as the oracle.
  FILE* p = popen(
      "python3 -c \"import sys; "
      "sys.stdout.buffer.write(bytes(range(1,256)).decode('latin-1').encode('utf-16-le'))\"",
      "r");
  ASSERT_NE(p, nullptr);
  std::string oracle;
  char buf[1024];
  std::size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) oracle.append(buf, got);
  ASSERT_EQ(pclose(p), 0);
  ASSERT_EQ(oracle.size(), 510u);
  for (std::size_t i = 0; i < 255; ++i) {
    const char16_t unit =
        static_cast<char16_t>(static_cast<unsigned char>(oracle[2 * i]) |
                              (static_cast<unsigned char>(oracle[2 * i + 1]) << 8));
    EXPECT_EQ(wide[i], unit) << i;
  }
  EXPECT_EQ(make_wide_string(std::string_view("ab\0cd", 5)), u"ab");
  EXPECT_EQ(make_wide_string(""), u"");
  EXPECT_EQ(make_wide_string("x").c_str()[1], u'\0');
}

TEST(TextCompare, NarrowWideString) {
  std::array<char, 6> out;
  out.fill('#');
  EXPECT_EQ(narrow_wide_string(out, u"A\u0101"), 2u);
  EXPECT_EQ(std::string(out.data(), out.size()), std::string("A?\0\0\0\0", 6));

  out.fill('#');
  EXPECT_EQ(narrow_wide_string(out, std::u16string(u"\u00ffb\0zz", 5)), 2u);
  EXPECT_EQ(std::string(out.data(), out.size()), std::string("\xff"
                                                             "b\0\0\0\0",
                                                             6));

  // Too long for the array: cut, still zero-ended.
  out.fill('#');
  EXPECT_EQ(narrow_wide_string(out, u"abcdefgh"), 5u);
  EXPECT_EQ(std::string(out.data(), out.size()), std::string("abcde\0", 6));

  std::span<char> none;
  EXPECT_EQ(narrow_wide_string(none, u"abc"), 0u);
}

}  // namespace
