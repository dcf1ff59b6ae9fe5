// Emoticon text codes turned into picture references: codes by the table,
// the letter rule, references copied and damaged ones cut.
#include <gtest/gtest.h>

#include <string>

#include "emoticons/emoticons.h"

namespace {

int id_of(std::u16string_view code) {
  for (const emoticon_row& r : emoticon_table)
    if (code == r.code) return r.id;
  return -1;
}

std::u16string ref(std::u16string_view code) { return {char16_t(0), char16_t(id_of(code))}; }

TEST(EmoticonCodes, ResolveByTheTable) {
  const std::u16string u1(1, char16_t(1)), u5(1, char16_t(5)), u9(1, char16_t(9));
  struct {
    std::u16string source, want;
  } cases[] = {
      {u"", u""},
      {u"plain text", u"plain text"},
      {u"hi :)", u"hi " + ref(u":)")},
      {u":-):)", ref(u":-)") + ref(u":)")},
      {u":d!", ref(u":d") + u"!"},
      // A letter after ':' and a letter: a word, not a code.
      {u":dog", u":dog"},
      {u":d", ref(u":d")},
      // Codes of other shapes may be followed by letters.
      {u"(l)ove", ref(u"(l)") + u"ove"},
      {u"(brb) $oo", ref(u"(brb)") + u" " + ref(u"$oo")},
      // References already there are kept, their units included.
      {u"a" + u1 + u":)b", u"a" + u1 + u":)b"},
      {u5 + u"xy:)", u5 + u"xy" + ref(u":)")},
      {u9 + u"12345678z", u9 + u"12345678z"},
      // A control unit without a meaning, or a reference cut by the end.
      {u"ab" + std::u16string(1, char16_t(12)) + u"cd", u"ab?"},
      {u"ab" + std::u16string(1, char16_t(31)), u"ab?"},
      {u"ab" + u1, u"ab?"},
      {u"ab" + u5 + u"x", u"ab?"},
      {u"ab" + u9 + u"1234567", u"ab?"},
  };
  for (const auto& c : cases) {
    std::u16string out = u"stale";
    resolve_emoticon_codes(out, c.source);
    EXPECT_EQ(out, c.want) << std::string(c.source.begin(), c.source.end());
    EXPECT_LE(out.size(), c.source.size());
  }
}

TEST(EmoticonCodes, EveryCodeOfTheTableResolves) {
  for (const emoticon_row& r : emoticon_table) {
    std::u16string out;
    resolve_emoticon_codes(out, std::u16string(r.code) + u" ");
    ASSERT_EQ(out.size(), 3u) << std::string(r.code,
                                             r.code + std::char_traits<char16_t>::length(r.code));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], char16_t(r.id));
  }
}

}  // namespace
