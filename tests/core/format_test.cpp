#include "core/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Conversions where our engine and the C library must agree.
TEST(Format, AgreesWithTheCLibrary) {
  char ours[256], theirs[256];
#define SAME(...)                                            \
  do {                                                       \
    (void)format_text(ours, sizeof ours, __VA_ARGS__);       \
    std::snprintf(theirs, sizeof theirs, __VA_ARGS__);       \
    EXPECT_STREQ(ours, theirs) << "format " << #__VA_ARGS__; \
  } while (0)
  SAME("%d|%i|%u", -42, 0, 4000000000u);
  SAME("%5d|%-5d|%05d|%+d|% d|%+d", 42, 42, -42, 7, 7, -7);
  SAME("%02u/%02u/%02u %02u:%02u:%02u.%03u", 26u, 12u, 1u, 4u, 3u, 9u, 7u);
  SAME("%x|%X|%08x|%#x|%#X|%#x|%o|%#o|%#o", 0xbeefu, 0xbeefu, 0x1fu, 255u, 255u, 0u, 8u, 8u, 0u);
  SAME("%.3d|%.0d|%5.3d|%-6.2x|%8.3d", 7, 0, -7, 10u, 5);
  SAME("%lld|%llu|%llx|%lld", -9000000000000000000LL, 18000000000000000000ULL,
       0xFFFFFFFFFFFFFFFFULL, static_cast<long long>(INT64_MIN));
  SAME("%ld|%lu|%zu|%hd|%hhu|%hhd", -5L, 5UL, static_cast<size_t>(123), static_cast<short>(-3), 300,
       200);
  SAME("%c%c%c|%3c|%-3c|", 'a', 'b', 'c', 'x', 'y');
  SAME("%s|%10s|%-10s|%.2s|%5.1s|%s", "abc", "abc", "abc", "abc", "abc", "");
  SAME("%f|%.2f|%9.3f|%-9.1f|%+.1f|%010.2f|%.0f", 3.14159, 2.005, 1234.5678, 1.25, 2.0, -3.5, 2.5);
  SAME("%e|%.2E|%g|%G|%g|%g", 12345.678, 0.000123, 0.0001, 1e-10, 100000.0, 1e20);
  SAME("%*d|%-*d|%.*d|%*s", 6, 1, 6, 2, 3, 4, -4, "q");
  SAME("100%%|%%d|%d%%", 5);
#undef SAME
}

// A locale with a decimal comma, compiled into the build folder when the
// system has none installed; LOCPATH points glibc at it.
bool set_comma_locale() {
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
  std::string folder =
      (std::filesystem::temp_directory_path() / "kerova-format-test-locale").string();
  std::filesystem::create_directories(folder);
  std::string make = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0 && !std::filesystem::exists(folder + "/de_DE.UTF-8"))
    return false;
  setenv("LOCPATH", folder.c_str(), 1);
  bool ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  unsetenv("LOCPATH");
  return ok;
}

TEST(Format, NumbersIgnoreTheLocale) {
  ASSERT_TRUE(set_comma_locale()) << "localedef could not make de_DE.UTF-8";
  char c_library[32];
  std::snprintf(c_library, sizeof c_library, "%.2f", 1.5);
  EXPECT_STREQ(c_library, "1,50");  // the locale really is in force
  EXPECT_EQ(format_string("%.2f %g %e", 1.5, 0.25, 1000.0), "1.50 0.25 1.000000e+03");
  std::setlocale(LC_NUMERIC, "C");
}

TEST(Format, SystemConventions) {
  struct row {
    std::string got, expected;
    // clang-format off
  } rows[] = {
      {format_string("%I64d|%I64u|%I64x", -1LL, 18446744073709551615ULL, 0xABCDEF0123ULL),
       "-1|18446744073709551615|abcdef0123"},
      {format_string("%I32d|%Iu", -7, static_cast<size_t>(9)), "-7|9"},
      {format_string("%S|%ls", u"h\u00e9llo", u"\u20ac"), "h\xC3\xA9llo|\xE2\x82\xAC"},
      {format_string("%S", u"\U0001F600"), "\xF0\x9F\x98\x80"},
      {format_string("[%8S]|[%-6S]", u"\u00e9t\u00e9", u"ab"), "[   \xC3\xA9t\xC3\xA9]|[ab    ]"},
      {format_string("%C|%lc|%c", 0x20ac, 0x41, 0x1e9), "\xE2\x82\xAC|A|\xE9"},
      {format_string("%p", reinterpret_cast<void*>(0x1234abcdULL)), "000000001234ABCD"},
      {format_string("%s|%S", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
       "(null)|(null)"},
      {format_string("%y|%5|%"), "%y|%5|%"},
      {format_string("a%nb", static_cast<int*>(nullptr)), "ab"},
      {format_string("%d %s", 1, "x"), "1 x"},
  };
  // clang-format on
  for (const row& r : rows) EXPECT_EQ(r.got, r.expected);
}

TEST(Format, BrokenSurrogatesBecomeQuestionMarks) {
  const char16_t lone_high_then_a[] = {0xD83D, u'A', u'B', 0};
  const char16_t lone_low[] = {0xDE00, u'x', 0};
  const char16_t high_at_end[] = {u'z', 0xD83D, 0};
  const char16_t nonchars[] = {0xFFFE, 0xFFFF, 0xFFFD, 0};
  EXPECT_EQ(format_string("%S", lone_high_then_a), "?B");
  EXPECT_EQ(format_string("%S", lone_low), "?");
  EXPECT_EQ(format_string("%S", high_at_end), "z?");
  EXPECT_EQ(format_string("%S", nonchars), "??\xEF\xBF\xBD");
}

TEST(Format, PrecisionBoundsWhatIsRead) {
  // Fields without a terminator: the precision is all the engine may read.
  char field[4] = {'a', 'b', 'c', 'd'};
  char16_t wide[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(format_string("%.4s|%.3S|%.2S", field, wide, wide), "abcd|xyz|xy");
  EXPECT_EQ(format_string("%.*s", 2, field), "ab");
  char16_t name[260];
  for (char16_t& u : name) u = u'n';
  EXPECT_EQ(format_string("%.259S", name), std::string(259, 'n'));
  EXPECT_EQ(format_string("%.50s", "short"), "short");
}

TEST(Format, BoundedOutputNeverOverruns) {
  char out[16];
  for (size_t capacity = 0; capacity <= 10; ++capacity) {
    std::memset(out, '#', sizeof out);
    int n = format_text(out, capacity, "%s-%d-%S", "abcdef", 12345, u"\u00e9\u00e9");
    std::string full = "abcdef-12345-\xC3\xA9\xC3\xA9";
    size_t kept = capacity == 0 ? 0 : std::min(capacity - 1, full.size());
    EXPECT_EQ(n, static_cast<int>(kept));
    if (capacity > 0) {
      EXPECT_EQ(std::string(out, kept), full.substr(0, kept));
      EXPECT_EQ(out[kept], '\0');
    }
    for (size_t i = capacity; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << capacity;
  }
  std::string big = format_string("%5000d|", 1);
  EXPECT_EQ(big.size(), 5001u);
  char small[8];
  EXPECT_EQ(format_text(small, sizeof small, "%5000d", 1), 7);
  EXPECT_EQ(std::string(small), "       ");
}

TEST(Format, WideOutput) {
  EXPECT_EQ(format_wide_string(u"%S=%d %s %c|%x", u"\u0100\U0001F600", -3, "caf\xE9", 0xE9, 255u),
            u"\u0100\U0001F600=-3 caf\u00e9 \u00e9|ff");
  EXPECT_EQ(format_wide_string(u"[%5S][%-4s][%03u][%.1S]", u"ab", "c", 7u, u"\u4e2d\u6587"),
            u"[   ab][c   ][007][\u4e2d]");
  char16_t out[6];
  EXPECT_EQ(format_wide_text(out, 6, u"%S", u"abcdefgh"), 5);
  EXPECT_EQ(std::u16string(out), u"abcde");
  EXPECT_EQ(format_wide_string(u"%.2f", 0.125), u"0.12");
}

struct stop_after {
  std::string seen;
  size_t limit;
};

int put_until(void* context, const char* text, size_t count) {
  auto* s = static_cast<stop_after*>(context);
  s->seen.append(text, count);
  return s->seen.size() >= s->limit ? -7 : 0;
}

int call_sink(stop_after& s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int64_t r = format_to_sink_v(put_until, &s, format, args);
  va_end(args);
  return static_cast<int>(r);
}

TEST(Format, SinkCanStopTheEngine) {
  stop_after whole{"", 1000000};
  EXPECT_EQ(call_sink(whole, "%s %d", "abc", 42), 6);
  EXPECT_EQ(whole.seen, "abc 42");
  stop_after early{"", 1};
  EXPECT_EQ(call_sink(early, "%2000d", 1), -7);
  EXPECT_LT(early.seen.size(), 2000u);  // stopped after the first piece
}

TEST(Utf16ToUtf8, AgreesWithPythonCodecs) {
  // Every unit class: ASCII, two-byte, three-byte, a pair; Python encodes the
  // same characters for comparison.
  const char16_t text[] = u"A\u007f\u0080\u07ff\u0800\uabcd\ud7ff\ue000\ufffd\U00010000\U0010FFFF";
  std::string ours = format_string("%S", text);
  FILE* p = popen(
      "python3 -c \"import sys; sys.stdout.buffer.write('A\\x7f\\x80\\u07ff\\u0800\\uabcd"
      "\\ud7ff\\ue000\\ufffd\\U00010000\\U0010ffff'.encode('utf-8'))\"",
      "r");
  ASSERT_NE(p, nullptr);
  std::string theirs;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) theirs.append(buffer, n);
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
