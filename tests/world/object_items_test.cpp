// Listener filters: match_wildcard_text against a table of cases and
// against the two-ended procedure with its every-split search, run
// literally as an oracle over all short texts and patterns; entries and
// events built from rows at their offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/little_endian.h"
#include "world/object_items.h"

namespace {

// The procedure as written for the filters: match from both ends, then at a
// run mark try every split from the longest rest down.
bool oracle(const std::u16string& t, long i, long j, const std::u16string& p, long a, long b) {
  while (i <= j && a <= b) {
    if (p[a] == u'?' || (p[a] == t[i] && p[a] != u'*')) {
      i++;
      a++;
    } else if (p[b] == u'?' || (p[b] == t[j] && p[b] != u'*')) {
      j--;
      b--;
    } else if (p[a] != u'*') {
      return false;
    } else {
      while (a <= b && p[a] == u'*') a++;
      for (long k = j + 1; k >= i; --k)
        if (oracle(t, k, j, p, a, b)) return true;
      return false;
    }
  }
  while (a <= b && p[a] == u'*') a++;
  return i > j && a > b;
}

bool oracle(const std::u16string& t, const std::u16string& p) {
  return oracle(t, 0, long(t.size()) - 1, p, 0, long(p.size()) - 1);
}

bool match(const std::u16string& t, const std::u16string& p) {
  return match_wildcard_text(t, p, u'*', u'?');
}

TEST(ObjectItems, WildcardTable) {
  struct row {
    const char16_t* text;
    const char16_t* pattern;
    bool matches;
  };
  const row rows[] = {
      {u"", u"", true},           {u"a", u"", false},          {u"", u"*", true},
      {u"anything", u"*", true},  {u"hello", u"h*o", true},    {u"hello", u"h?llo", true},
      {u"hello", u"h?lo", false}, {u"abc", u"*c", true},       {u"abc", u"a*", true},
      {u"abc", u"*b*", true},     {u"abc", u"*d*", false},     {u"a*c", u"a*c", true},
      {u"abbbc", u"a*b*c", true}, {u"ac", u"a*b*c", false},    {u"open door", u"open *", true},
      {u"Open", u"open", false},  {u"\u00e9t\u00e9", u"?t?", true},
      {u"ab\0cd", u"ab", true},  // the text ends at its zero
  };
  for (const row& r : rows) {
    std::u16string t = r.text, p = r.pattern;
    EXPECT_EQ(match(t, p), r.matches) << std::string(t.begin(), t.end()) << " / "
                                      << std::string(p.begin(), p.end());
  }
  std::u16string with_zero(u"ab\0cd", 5);
  EXPECT_TRUE(match(with_zero, u"ab"));
  EXPECT_TRUE(match(u"ab", std::u16string(u"a*\0zz", 5)));
}

// Every text over {a, b, *} up to 5 and every pattern over {a, b, *, ?}
// up to 5 characters.
TEST(ObjectItems, WildcardAgreesWithTheEverySplitProcedure) {
  auto all = [](const std::u16string& alphabet, size_t longest) {
    std::vector<std::u16string> out{u""};
    for (size_t start = 0; out[start].size() < longest;) {
      size_t end = out.size();
      for (size_t k = start; k < end; ++k)
        for (char16_t c : alphabet) out.push_back(out[k] + c);
      start = end;
      if (out.back().size() >= longest) break;
    }
    return out;
  };
  std::vector<std::u16string> texts = all(u"ab*", 5), patterns = all(u"ab*?", 5);
  size_t compared = 0, matched = 0;
  for (const auto& t : texts)
    for (const auto& p : patterns) {
      bool want = oracle(t, p);
      ASSERT_EQ(match(t, p), want) << std::string(t.begin(), t.end()) << " / "
                                   << std::string(p.begin(), p.end());
      compared++;
      matched += want;
    }
  EXPECT_GT(compared, 400000u);
  EXPECT_GT(matched, 10000u);
}

TEST(ObjectItems, AManyMarkFilterStaysCheap) {
  std::u16string text(1000, u'a'), pattern;
  for (int i = 0; i < 60; ++i) pattern += u"*a";
  pattern += u"*b";
  EXPECT_FALSE(match(text, pattern));
  EXPECT_TRUE(match(text + u'b', pattern));
}

TEST(ObjectItems, EntryAndEventAtTheirOffsets) {
  uint8_t row[object_item2_table::row_size] = {};
  store_u32(row, 42);
  store_u32(row + 4, 7);
  row[8] = 4;
  std::memcpy(row + 16, "lamp", 4);
  store_u16(row + 14, 9);
  for (int i = 0; i < 16; ++i) row[48 + i] = uint8_t(i + 1);
  row[64] = 2;
  for (int i = 0; i < 20; ++i) row[156 + i] = uint8_t(0x80 + i);
  uint8_t e[80];
  make_object_item_entry(e, row);
  EXPECT_EQ(load_u32(e), 7u);
  EXPECT_EQ(e[4], 4);
  EXPECT_EQ(e[5], 2);
  EXPECT_EQ(std::memcmp(e + 6, "lamp", 5), 0);
  EXPECT_EQ(load_u16(e + 38), 9);
  EXPECT_EQ(e[40], 1);
  EXPECT_EQ(e[55], 16);
  EXPECT_EQ(e[56], 0x80);
  EXPECT_EQ(e[75], 0x80 + 19);
  EXPECT_EQ(load_u32(e + 76), 0u);
  std::vector<uint8_t> ev = make_object_item_event(6600021, row);
  ASSERT_EQ(ev.size(), 88u);
  EXPECT_EQ(load_u32(ev.data()), 6600021u);
  EXPECT_EQ(load_u32(ev.data() + 4), 42u);
  EXPECT_EQ(load_u32(ev.data() + 8), 7u);
  EXPECT_EQ(ev[12], 4);
  EXPECT_EQ(ev[13], 2);
  EXPECT_EQ(std::memcmp(ev.data() + 14, "lamp", 5), 0);
  EXPECT_EQ(load_u16(ev.data() + 46), 9);
  EXPECT_EQ(ev[48], 1);
  EXPECT_EQ(ev[64], 0x80);
  EXPECT_EQ(ev[83], 0x80 + 19);
}

}  // namespace
