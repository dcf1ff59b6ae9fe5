#include "core/text_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "../platform/temp_folder.h"

namespace {

using bytes = std::string;

void write_file(const std::string& path, const bytes& content) {
  std::ofstream(path, std::ios::binary) << content;
}

bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::u16string wide_name(const std::string& path) {
  return std::u16string(path.begin(), path.end());
}

// Reads the whole file with text_file_get_char (raw: text_file_read_raw_char);
// the result code that ended the reading goes to end_code.
std::u16string read_all(const std::string& path, int* encoding = nullptr, bool raw = false,
                        int* end_code = nullptr) {
  auto f = std::make_unique<text_file>();
  EXPECT_EQ(text_file_open(*f, wide_name(path)), 0);
  if (encoding) *encoding = f->encoding;
  std::u16string out;
  char16_t c;
  int r;
  while ((r = raw ? text_file_read_raw_char(*f, c) : text_file_get_char(*f, c)) == 0) out += c;
  if (end_code) *end_code = r;
  EXPECT_EQ(text_file_get_char(*f, c), r) << "the error stays";
  EXPECT_GE(text_file_close(*f), 0);
  return out;
}

std::string run_python(const std::string& program, const temp_folder& dir) {
  std::string script = dir / "oracle.py";
  write_file(script, program);
  FILE* p = popen(("cd '" + dir.path + "' && python3 oracle.py").c_str(), "r");
  if (!p) return "";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

TEST(TextFile, DetectsTheEncoding) {
  temp_folder dir;
  struct row {
    bytes content;
    int encoding;
    std::u16string text;
    // clang-format off
  } rows[] = {
      {"\xEF\xBB\xBF" "caf\xC3\xA9", TEXT_ENCODING_UTF8, u"caf\u00e9"},
      {bytes("\xFF\xFE" "A\0\xAC\x20", 6), TEXT_ENCODING_UTF16_LE, u"A\u20ac"},
      {bytes("\xFE\xFF\0A\x20\xAC", 6), TEXT_ENCODING_UTF16_BE, u"A\u20ac"},
      {bytes("A\0B\0", 4), TEXT_ENCODING_UTF16_LE, u"AB"},  // no mark, text starting with A
      {bytes("\0A\0B", 4), TEXT_ENCODING_UTF16_BE, u"AB"},
      {"caf\xE9", TEXT_ENCODING_NONE, u"caf\u00e9"},        // one byte per character
      {"\xC3\xA9", TEXT_ENCODING_NONE, u"\u00c3\u00a9"},    // UTF-8 needs its mark
      {"", TEXT_ENCODING_NONE, u""},
      {"A", TEXT_ENCODING_NONE, u"A"},                      // a one-byte file is one character
      {bytes("A\0", 2), TEXT_ENCODING_UTF16_LE, u"A"},
      {bytes("\0\0\0", 3), TEXT_ENCODING_NONE, std::u16string(3, u'\0')},
      {"\xEF\xBB", TEXT_ENCODING_NONE, u"\u00ef\u00bb"},    // a cut mark is text
      {"\xFF\xFE", TEXT_ENCODING_UTF16_LE, u""},
      {bytes("\xFF\xFE" "A\0B", 5), TEXT_ENCODING_UTF16_LE, u"A"},  // an odd last byte is the end
  };
  // clang-format on
  int i = 0;
  for (const row& r : rows) {
    std::string path = dir / ("d" + std::to_string(i++));
    write_file(path, r.content);
    int encoding = -1;
    EXPECT_EQ(read_all(path, &encoding), r.text) << i;
    EXPECT_EQ(encoding, r.encoding) << i;
  }
}

TEST(TextFile, FoldsLineEnds) {
  temp_folder dir;
  struct row {
    bytes content;
    std::u16string text;
  } rows[] = {
      {"a\rb\r\nc\r", u"a\nb\nc\n"}, {"a\nb\n", u"a\nb\n"}, {"\r\r\n", u"\n\n"}, {"\r\r", u"\n\n"},
      {"x\n\r\ny", u"x\n\ny"},       {"\r", u"\n"},
  };
  for (const row& r : rows) {
    std::string path = dir / "lines";
    write_file(path, r.content);
    EXPECT_EQ(read_all(path), r.text);
    EXPECT_EQ(read_all(path, nullptr, true), std::u16string(r.content.begin(), r.content.end()))
        << "raw";
  }
  // The same in UTF-16.
  std::string path = dir / "lines16";
  write_file(path, bytes("\xFF\xFE"
                         "a\0\r\0b\0\r\0\n\0",
                         12));
  EXPECT_EQ(read_all(path), u"a\nb\n");
}

TEST(TextFile, UndecodableUtf8BecomesQuestionMarks) {
  temp_folder dir;
  struct row {
    bytes utf8;
    std::u16string text;
    // clang-format off
  } rows[] = {
      {"\x80z", u"?z"},                          // a continuation byte alone
      {"\xC0\x80z", u"??z"},                     // overlong NUL: C0 cannot lead
      {"\xE0\x80\x80z", u"?z"},                  // overlong three-byte form
      {"\xED\xA0\x80z", u"?z"},                  // a surrogate code point
      {"\xF4\x90\x80\x80z", u"?z"},              // above U+10FFFF
      {"\xF5\x80\x80\x80", u"????"},             // a lead that no character has
      {"\xEF\xBF\xBEz", u"?z"},                  // U+FFFE
      {"\xF0\x9F\xBF\xBF", u"?"},                // U+1FFFF: low 16 bits FFFF
      {"\xE2\x41", u"?A"},                       // a byte that cannot continue starts anew
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u20ac\U0001F600"},
      {"ab\xC3", u"ab"},                         // the file ends inside a character
      {"\xFF\xFE", u"??"},                       // not a mark behind the UTF-8 one
  };
  // clang-format on
  int i = 0;
  for (const row& r : rows) {
    std::string path = dir / ("u" + std::to_string(i++));
    write_file(path, "\xEF\xBB\xBF" + r.utf8);
    int end = 0;
    EXPECT_EQ(read_all(path, nullptr, false, &end), r.text) << i;
    EXPECT_EQ(end, TEXT_FILE_END);
  }
}

TEST(TextFile, PushBackReturnsTheLastCharacterAgain) {
  temp_folder dir;
  write_file(dir / "p", "a\r\nb");
  auto f = std::make_unique<text_file>();
  ASSERT_EQ(text_file_open(*f, wide_name(dir / "p")), 0);
  char16_t c;
  ASSERT_EQ(text_file_get_char(*f, c), 0);
  ASSERT_EQ(text_file_get_char(*f, c), 0);
  EXPECT_EQ(c, u'\n');
  text_file_unget_char(*f);
  ASSERT_EQ(text_file_get_char(*f, c), 0);
  EXPECT_EQ(c, u'\n');
  ASSERT_EQ(text_file_get_char(*f, c), 0);
  EXPECT_EQ(c, u'b');
  EXPECT_EQ(text_file_get_char(*f, c), TEXT_FILE_END);
  EXPECT_EQ(text_file_close(*f), 0);
}

TEST(TextFile, MissingFileGivesTheSystemCode) {
  temp_folder dir;
  auto f = std::make_unique<text_file>();
  EXPECT_EQ(text_file_open(*f, wide_name(dir / "none")), FILE_NOT_FOUND);
  EXPECT_EQ(text_file_open(*f, wide_name(dir / "none/x")), FILE_NOT_FOUND);
  write_file(dir / "plain", "x");
  EXPECT_EQ(text_file_open(*f, wide_name(dir / "plain/x")), FILE_PATH_NOT_FOUND);
  char16_t c;
  EXPECT_LT(text_file_get_char(*f, c), 0);
}

// A long text with every kind of character, encoded by Python's codecs in the
// three encodings with marks; each must read as the same UTF-16 units, across
// many buffer refills.
TEST(TextFile, ReadsWhatPythonCodecsWrite) {
  temp_folder dir;
  std::string out = run_python(R"(
import random
random.seed(1107)
pool = [chr(c) for c in list(range(32, 127)) + list(range(0xA0, 0x800, 7)) + list(range(0x800, 0xD800, 251))
        + list(range(0xE000, 0xFFFE, 97)) + list(range(0x10000, 0x110000, 4099))] + ['\n'] * 40
text = ''.join(random.choice(pool) for _ in range(60000)).replace('\r', '')
open('u8', 'wb').write(b'\xef\xbb\xbf' + text.encode('utf-8'))
open('le', 'wb').write(b'\xff\xfe' + text.encode('utf-16-le'))
open('be', 'wb').write(b'\xfe\xff' + text.encode('utf-16-be'))
open('units', 'wb').write(text.encode('utf-16-le'))
print(len(text.encode('utf-16-le')) // 2)
)",
                               dir);
  size_t count = std::stoul(out);
  bytes units = read_file(dir / "units");
  std::u16string expected(count, 0);
  for (size_t i = 0; i < count; ++i)
    expected[i] = static_cast<char16_t>(static_cast<uint8_t>(units[2 * i]) |
                                        (static_cast<uint8_t>(units[2 * i + 1]) << 8));
  ASSERT_GT(count, 60000u);
  for (const char* name : {"u8", "le", "be"}) EXPECT_TRUE(read_all(dir / name) == expected) << name;
}

// Writes the same text with our writer in each encoding and checks the bytes
// against Python's codecs (and, for UTF-8, iconv's view of them).
TEST(TextFile, WritesWhatPythonCodecsRead) {
  temp_folder dir;
  std::u16string text = u"caf\u00e9 \u20ac \U0001F600 \u4e2d\u6587\nline two\n";
  std::string names[] = {dir / "w0", dir / "w1", dir / "w2", dir / "w3"};
  for (int e = 0; e < 4; ++e) {
    auto f = std::make_unique<text_file>();
    ASSERT_EQ(text_file_create(*f, names[e], e), 0);
    for (char16_t u : text) ASSERT_EQ(text_file_put_text_char(*f, u), 0);
    ASSERT_EQ(text_file_close(*f), 0);
  }
  std::string verdict = run_python(R"(
t = 'caf\u00e9 \u20ac \U0001F600 \u4e2d\u6587\r\nline two\r\n'
ok = [open('w1', 'rb').read() == b'\xef\xbb\xbf' + t.encode('utf-8'),
      open('w2', 'rb').read() == b'\xff\xfe' + t.encode('utf-16-le'),
      open('w3', 'rb').read() == b'\xfe\xff' + t.encode('utf-16-be'),
      open('w0', 'rb').read() == bytes(u if u < 256 else 63 for u in memoryview(t.encode('utf-16-le')).cast('H'))]
print(''.join('1' if x else '0' for x in ok))
)",
                                   dir);
  EXPECT_EQ(verdict, "1111\n");
  // iconv reads our UTF-8 (after its mark) as the same UTF-16 our UTF-16 file holds.
  std::string command = "tail -c +4 '" + names[1] +
                        "' | iconv -f UTF-8 -t UTF-16LE | cmp -s - <(tail -c +3 '" + names[2] +
                        "') && echo same";
  FILE* p = popen(("bash -c \"" + command + "\"").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char answer[16] = {};
  size_t n = std::fread(answer, 1, sizeof answer - 1, p);
  pclose(p);
  EXPECT_EQ(std::string(answer, n), "same\n");
}

TEST(TextFile, WritingEdgeCases) {
  temp_folder dir;
  struct row {
    int encoding;
    std::u16string units;
    bytes expected;  // after the mark
  } rows[] = {
      {TEXT_ENCODING_UTF8, u"\U0001F600", "\xF0\x9F\x98\x80"},
      {TEXT_ENCODING_UTF8, std::u16string(1, char16_t(0xD83D)), "?"},  // lone high, then closed
      {TEXT_ENCODING_UTF8, std::u16string({char16_t(0xD83D), u'A'}), "?"},  // high then A: one '?'
      {TEXT_ENCODING_UTF8, std::u16string({char16_t(0xDE00), u'A', u'B'}),
       "?B"},  // a low one waits too
      {TEXT_ENCODING_UTF8, u"\uFFFE\uFFFF\uFFFD", "??\xEF\xBF\xBD"},
      {TEXT_ENCODING_NONE, u"a\u00ff\u0100\n", "a\xFF?\r\n"},
      {TEXT_ENCODING_UTF16_BE, std::u16string({char16_t(0xD83D)}),
       "\xD8\x3D"},  // UTF-16 keeps it as it is
  };
  const bytes marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
  int i = 0;
  for (const row& r : rows) {
    std::string path = dir / ("e" + std::to_string(i++));
    auto f = std::make_unique<text_file>();
    ASSERT_EQ(text_file_create(*f, path, r.encoding), 0);
    for (char16_t u : r.units) ASSERT_EQ(text_file_put_text_char(*f, u), 0);
    ASSERT_EQ(text_file_close(*f), 0);
    EXPECT_EQ(read_file(path), marks[r.encoding] + r.expected) << i;
  }
}

TEST(TextFile, MarksOnlyNewOrEmptyFiles) {
  temp_folder dir;
  auto f = std::make_unique<text_file>();
  // A new UTF-8 file gets its mark; appending later does not write a second one.
  ASSERT_EQ(text_file_create(*f, dir / "a", TEXT_ENCODING_UTF8), 0);
  EXPECT_GE(text_file_printf(*f, "one\n"), 0);
  EXPECT_GE(text_file_close(*f), 0);
  ASSERT_EQ(text_file_create(*f, dir / "a", TEXT_ENCODING_UTF8), 0);
  EXPECT_GE(text_file_printf(*f, "two\n"), 0);
  EXPECT_GE(text_file_close(*f), 0);
  EXPECT_EQ(read_file(dir / "a"), "\xEF\xBB\xBFone\r\ntwo\r\n");
  // An existing empty file gets the mark.
  write_file(dir / "empty", "");
  ASSERT_EQ(text_file_create(*f, dir / "empty", TEXT_ENCODING_UTF16_LE), 0);
  EXPECT_GE(text_file_close(*f), 0);
  EXPECT_EQ(read_file(dir / "empty"), "\xFF\xFE");
  // A non-empty one gets nothing, whatever it holds: UTF-16 follows UTF-8 directly.
  ASSERT_EQ(text_file_create(*f, dir / "a", TEXT_ENCODING_UTF16_LE), 0);
  EXPECT_GE(text_file_printf(*f, "3"), 0);
  EXPECT_GE(text_file_close(*f), 0);
  EXPECT_EQ(read_file(dir / "a"), bytes("\xEF\xBB\xBFone\r\ntwo\r\n3\0", 15));
}

TEST(TextFile, PrintfWidensTheFormatAndTakesUtf16) {
  temp_folder dir;
  auto f = std::make_unique<text_file>();
  ASSERT_EQ(text_file_create(*f, dir / "p", TEXT_ENCODING_UTF8), 0);
  EXPECT_EQ(text_file_printf(*f, "caf\xE9 %s=%d %S [%5u]\n", "x\xE9", -3, u"\u20ac\U0001F600", 42u),
            0);
  EXPECT_EQ(text_file_close(*f), 0);
  EXPECT_EQ(read_file(dir / "p"),
            "\xEF\xBB\xBF"
            "caf\xC3\xA9 x\xC3\xA9=-3 \xE2\x82\xAC\xF0\x9F\x98\x80 [   42]\r\n");
}

TEST(TextFile, RecordsWithoutAWritableFile) {
  temp_folder dir;
  auto f = std::make_unique<text_file>();
  EXPECT_EQ(text_file_printf(*f, "x"), -1);  // never opened
  EXPECT_EQ(text_file_close(*f), -1);
  EXPECT_EQ(text_file_create(*f, dir / "no/such/folder", TEXT_ENCODING_UTF8), FILE_NOT_FOUND);
  EXPECT_TRUE(f->writing);
  EXPECT_FALSE(f->handle.is_open());
  EXPECT_EQ(text_file_printf(*f, "x %d", 1), -1);
  EXPECT_EQ(text_file_close(*f), -1);
  EXPECT_EQ(text_file_create(*f, std::string(261, 'n'), TEXT_ENCODING_UTF8), FILE_INVALID_NAME);
  EXPECT_EQ(text_file_create(*f, dir / "bad", 4), -1);  // no mark exists for it
  EXPECT_EQ(read_file(dir / "bad"), "");
  EXPECT_FALSE(f->handle.is_open());
  write_file(dir / "r", "abc");
  ASSERT_EQ(text_file_open(*f, wide_name(dir / "r")), 0);
  EXPECT_EQ(text_file_printf(*f, "x"), -1);  // open for reading only
  EXPECT_EQ(text_file_put_char(*f, u'x'), -1);
  EXPECT_GE(text_file_close(*f), 0);
  EXPECT_EQ(read_file(dir / "r"), "abc");
}

TEST(TextFile, FailedFlushStopsTheWriting) {
  temp_folder dir;
  auto f = std::make_unique<text_file>();
  ASSERT_EQ(text_file_create(*f, dir / "full", TEXT_ENCODING_NONE), 0);
  file_inject_fault(file_fault::short_write, 1);
  std::string line(1000, 'x');
  int r = 0;
  for (int i = 0; i < 40 && r == 0; ++i) r = text_file_printf(*f, "%s\n", line.c_str());
  file_clear_faults();
  EXPECT_EQ(r, -1);
  EXPECT_EQ(f->error, -1);
  EXPECT_EQ(text_file_put_char(*f, u'y'), -1);
  EXPECT_EQ(text_file_close(*f), -1);
  EXPECT_LT(read_file(dir / "full").size(), text_file_buffer_size);  // half a buffer got out
}

TEST(TextFile, FullDiskGivesItsCode) {
  auto f = std::make_unique<text_file>();
  // The mark cannot be written: the file is closed again and the result is -1.
  EXPECT_EQ(text_file_create(*f, "/dev/full", TEXT_ENCODING_UTF8), -1);
  EXPECT_FALSE(f->handle.is_open());
  ASSERT_EQ(text_file_create(*f, "/dev/full", TEXT_ENCODING_NONE), 0);
  EXPECT_EQ(text_file_printf(*f, "lost %d\n", 1), 0);  // still in the buffer
  EXPECT_EQ(text_file_close(*f), FILE_DISK_FULL);
}

TEST(TextFile, ReadErrorStays) {
  temp_folder dir;
  write_file(dir / "big", std::string(40000, 'q'));
  auto f = std::make_unique<text_file>();
  ASSERT_EQ(text_file_open(*f, wide_name(dir / "big")), 0);
  file_inject_fault(file_fault::read_error, 1);
  char16_t c;
  int r = 0;
  size_t n = 0;
  while ((r = text_file_get_char(*f, c)) == 0) ++n;
  file_clear_faults();
  EXPECT_EQ(r, -1);
  EXPECT_EQ(n, text_file_buffer_size - 3);  // the refill at 3 bytes left failed
  EXPECT_EQ(text_file_get_char(*f, c), -1);
  EXPECT_EQ(text_file_close(*f), -1);
}

// Random, NUL-filled and cut files in every encoding: the reader ends with 1,
// never reads past its buffer (the sanitizers watch) and yields at most one
// unit per byte.
TEST(TextFile, BadInputEndsCleanly) {
  temp_folder dir;
  std::mt19937 random(1107);
  std::vector<bytes> inputs = {bytes(70000, '\0'), bytes(3, '\xEF'), "\xEF\xBB\xBF\xF0\x9F\x98",
                               bytes("\xFE\xFF\xD8", 3), bytes(text_file_buffer_size + 1, '\xC3')};
  for (int k = 0; k < 12; ++k) {
    bytes b(static_cast<size_t>(random() % 50000), '\0');
    for (char& c : b) c = static_cast<char>(random());
    static const bytes marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    inputs.push_back(marks[k % 4] + b);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string path = dir / "bad";
    write_file(path, inputs[i]);
    int end = 0;
    std::u16string text = read_all(path, nullptr, false, &end);
    EXPECT_EQ(end, TEXT_FILE_END) << i;
    EXPECT_LE(text.size(), inputs[i].size()) << i;
  }
}

}  // namespace
