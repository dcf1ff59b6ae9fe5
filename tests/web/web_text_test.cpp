// Text conversions and escaping, against Python's codecs where a peer exists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "web/web_text.h"

namespace {

std::string latin1(const char* text) {
  char out[64];
  return std::string(out, latin1_to_utf8(out, sizeof out, text));
}

std::string escaped(const char* text) {
  char out[128];
  return std::string(out, html_escape(out, sizeof out, text));
}

// What Python's own UTF-8 decoder (errors="replace") makes of the bytes,
// with each U+FFFD as "?" and as UTF-16 units.
std::u16string python_decoded(const std::string& bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", c);
    hex += h;
  }
  std::string command = "python3 -c \"import sys;b=bytes.fromhex('" + hex +
                        "');s=b.decode('utf-8','replace').replace('\\ufffd','?');"
                        "sys.stdout.write(s.encode('utf-16-le').hex())\"";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  std::u16string units;
  for (size_t i = 0; i + 4 <= out.size(); i += 4) {
    unsigned lo = 0, hi = 0;
    std::sscanf(out.substr(i, 2).c_str(), "%x", &lo);
    std::sscanf(out.substr(i + 2, 2).c_str(), "%x", &hi);
    units += char16_t(lo | hi << 8);
  }
  return units;
}

TEST(WebText, Latin1BecomesTwoBytesAboveAscii) {
  EXPECT_EQ(latin1("\xe9"), "\xc3\xa9");
  EXPECT_EQ(latin1("abc"), "abc");
  EXPECT_EQ(latin1("\xff\x80"), "\xc3\xbf\xc2\x80");
}

TEST(WebText, FiveEntitiesInOrder) {
  EXPECT_EQ(escaped("a<b>c&d\"e'f"), "a&lt;b&gt;c&amp;d&#34;e&#39;f");
  EXPECT_EQ(escaped("plain text"), "plain text");
  // An entity that does not fit is left out whole.
  char out[4];
  EXPECT_EQ(html_escape(out, sizeof out, "a<"), 1u);
}

TEST(WebText, Utf8ToUtf16Cases) {
  struct {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
      {"\x80", u"?"},
      {"\xc0\xaf", u"?"},
      {"a\xed\xa0\x80z", u"a?z"},
      {"\xef\xbf\xbe", u"?"},
      {"\xf4\x90\x80\x80", u"?"},
      {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
      {"ab\xe2\x82", u"ab?"},
  };
  for (const auto& c : cases) {
    char16_t out[16];
    size_t n = utf8_to_utf16(c.in, out, 16);
    EXPECT_EQ(std::u16string(out, n), c.out) << c.in;
  }
}

TEST(WebText, Utf16ToUtf8JoinsPairsAndReplacesLoneSurrogates) {
  char out[16];
  EXPECT_EQ(std::string(out, utf16_to_utf8(u"\xd83d\xde00", out, sizeof out)), "\xf0\x9f\x98\x80");
  EXPECT_EQ(std::string(out, utf16_to_utf8(u"a\xd800z", out, sizeof out)), "a?z");
  EXPECT_EQ(std::string(out, utf16_to_utf8(u"\xffff", out, sizeof out)), "?");
}

TEST(WebText, ValidUtf8AgreesWithPython) {
  for (std::string s : {std::string("plain"), std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
                        std::string("mixed \xd0\x96 text")}) {
    char16_t out[64];
    size_t n = utf8_to_utf16(s, out, 64);
    EXPECT_EQ(std::u16string(out, n), python_decoded(s));
  }
}

TEST(WebText, WideTextIsEscapedOnTheWay) {
  std::string page = "x";
  append_wide_text(page, u"<Guest & \u00e9>", 1024);
  EXPECT_EQ(page, "x&lt;Guest &amp; \xc3\xa9&gt;");
  page.clear();
  append_wide_text(page, u"abcdef", 3);
  EXPECT_EQ(page, "abc");
}

}  // namespace

namespace {

std::string printf_padded(long long value, int width) {
  char text[64];
  std::snprintf(text, sizeof text, "%0*lld", width, value);
  return text;
}

}  // namespace

// The pages' numbers are formatted without printf: each gives printf's bytes.
TEST(WebText, PaddedDecimalsAreWhatPrintfWrites) {
  const long long values[] = {0,         1,          7,          9,          10,        42,
                              99,        100,        1999,       2026,       9999,      10000,
                              99999,     100000,     123456789,  -1,         -42,       -99999,
                              -100000,   2147483647, -2147483647 - 1,        INT64_MAX, INT64_MIN};
  for (long long v : values)
    for (int width : {0, 1, 2, 4, 5, 8, 21}) {
      std::string ours;
      append_padded_decimal(ours, v, width);
      EXPECT_EQ(ours, printf_padded(v, width)) << v << " width " << width;
    }
}

TEST(WebText, DateDigitsAreWhatPrintfWrites) {
  const int dates[][6] = {{2026, 12, 27, 10, 0, 0}, {1901, 1, 1, 0, 0, 0},     {9999, 12, 31, 23, 59, 59},
                          {10000, 1, 2, 3, 4, 5},   {-1, 0, 0, 0, 0, 0},       {2026, 100, 7, 24, 60, 61},
                          {0, 0, 0, 0, 0, 0},       {123456, 12, 1, 1, 1, 1}};
  for (const auto& d : dates) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", d[0], d[1], d[2], d[3], d[4], d[5]);
    EXPECT_EQ(date_digits(d[0], d[1], d[2], d[3], d[4], d[5]), text);
  }
}
