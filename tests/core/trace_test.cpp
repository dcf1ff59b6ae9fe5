#include "core/trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace fs = std::filesystem;

namespace {

// 2026-12-11 04:32:54.123 UTC as 100-ns units since 1601 (from Python's datetime).
constexpr int64_t sample_stamp = 134414371741230000LL;
const std::string sample_prefix = "26/12/11 04:32:54.123 : ";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "trace_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    trace_reset_for_tests();
    use_manual_clock(sample_stamp, 1000, 0);
  }
  void TearDown() override {
    trace_reset_for_tests();
    set_clock_source(nullptr);
    fs::remove_all(dir);
  }
  std::string path(const char* name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(Trace, WritesNothingBeforeOpening) {
  EXPECT_FALSE(trace_switched_on.load());
  trace_printf("info: nobody hears this %d\n", 1);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Trace, PrefixIsLocalDateAndTime) {
  trace_open(path("kerova.tra").c_str(), trace_size_limit, true, true, true);
  EXPECT_TRUE(trace_switched_on.load());
  trace_printf("info: listening on udp %u\n", 13000u);
  manual_clock_set_stamp(sample_stamp + 36000000000LL + 7770000);  // one hour and 777 ms later
  trace_printf("error: %s failed %d\n", "open", -2);
  EXPECT_EQ(read_file(path("kerova.tra")), sample_prefix + "info: listening on udp 13000\r\n" +
                                               "26/12/11 05:32:54.900 : error: open failed -2\r\n");
}

TEST_F(Trace, PrefixUsesTheLocalOffset) {
  use_manual_clock(sample_stamp, 0, -300);  // five hours behind UTC: the day before
  trace_open(path("t.tra").c_str(), trace_size_limit, true, true, true);
  trace_printf("x\n");
  EXPECT_EQ(read_file(path("t.tra")), "26/12/10 23:32:54.123 : x\r\n");
}

TEST_F(Trace, SwitchesChooseThePrefixParts) {
  struct row {
    bool date, time, ms;
    const char* expected;
  } rows[] = {
      {true, false, false, "26/12/11  : m\r\n"},
      {false, true, false, "04:32:54 : m\r\n"},
      {false, false, true, ".123 : m\r\n"},
      {true, true, false, "26/12/11 04:32:54 : m\r\n"},
      {false, false, false, "m\r\n"},
  };
  int i = 0;
  for (const row& r : rows) {
    trace_reset_for_tests();
    std::string name = path(("s" + std::to_string(i++) + ".tra").c_str());
    trace_open(name.c_str(), trace_size_limit, r.date, r.time, r.ms);
    trace_printf("m\n");
    EXPECT_EQ(read_file(name), r.expected) << name;
  }
}

TEST_F(Trace, LineStartFollowsTheFormatNotTheOutput) {
  struct row {
    std::vector<std::pair<const char*, const char*>> writes;  // format, %s argument
    std::string expected;
  } rows[] = {
      {{{"abc", nullptr}, {"def\n", nullptr}}, sample_prefix + "abcdef\r\n"},
      {{{"%s", "x\n"}, {"y\n", nullptr}}, sample_prefix + "x\r\ny\r\n"},
      {{{"a\nb\n", nullptr}}, sample_prefix + "a\r\nb\r\n"},
      {{{"one\n", nullptr}, {"two\n", nullptr}},
       sample_prefix + "one\r\n" + sample_prefix + "two\r\n"},
      {{{"", nullptr}, {"z\n", nullptr}}, sample_prefix + "z\r\n"},
  };
  int i = 0;
  for (const row& r : rows) {
    trace_reset_for_tests();
    std::string name = path(("l" + std::to_string(i++) + ".tra").c_str());
    trace_open(name.c_str(), trace_size_limit, true, true, true);
    for (auto& [format, argument] : r.writes) {
      if (argument)
        trace_printf(format, argument);
      else
        trace_printf(format);
    }
    EXPECT_EQ(read_file(name), r.expected) << name;
  }
}

TEST_F(Trace, LongMessagesCrossTheChunkIntact) {
  trace_open(path("long.tra").c_str(), trace_size_limit, true, true, true);
  std::string text;
  std::string expected = sample_prefix;
  for (int i = 0; i < 900; ++i) {
    char c = static_cast<char>('a' + i % 26);
    text += c;
    expected += c;
    if (i % 7 == 0) {
      text += '\n';
      expected += "\r\n";
    }
  }
  trace_printf("%s|%S\n", text.c_str(), u"\u00e9\U0001F600");
  expected += "|\xC3\xA9\xF0\x9F\x98\x80\r\n";
  EXPECT_EQ(read_file(path("long.tra")), expected);
}

// Lines of one day share the date worked out once; the day, month and year
// change at local midnight, with the offset, and back again.
TEST_F(Trace, DateFollowsTheClockAcrossMidnights) {
  trace_open(path("days.tra").c_str(), trace_size_limit, true, true, true);
  const int64_t hour = 36000000000LL;
  struct step {
    int64_t stamp;
    int32_t offset;
    const char* prefix;
  };
  const step steps[] = {
      {sample_stamp, 0, "26/12/11 04:32:54.123 : "},
      {sample_stamp + 19 * hour, 0, "26/12/11 23:32:54.123 : "},
      {sample_stamp + 20 * hour, 0, "26/12/12 00:32:54.123 : "},
      {sample_stamp + 20 * hour, -60, "26/12/11 23:32:54.123 : "},
      {sample_stamp + 20 * hour, 0, "26/12/12 00:32:54.123 : "},
      {sample_stamp + 20 * 24 * hour, 0, "26/12/31 04:32:54.123 : "},
      {sample_stamp + 21 * 24 * hour, 0, "27/01/01 04:32:54.123 : "},
      {sample_stamp + 21 * 24 * hour + 9990, 0, "27/01/01 04:32:54.123 : "},
      {sample_stamp + 21 * 24 * hour + 8770000, 0, "27/01/01 04:32:55.000 : "},
  };
  std::string expected;
  for (const step& s : steps) {
    use_manual_clock(s.stamp, 0, s.offset);
    trace_printf("n\n");
    expected += std::string(s.prefix) + "n\r\n";
  }
  EXPECT_EQ(read_file(path("days.tra")), expected);
}

// Line feeds at and around the 1024-byte buffer's edge, and runs longer
// than the buffer, come out whole with every line feed as CR LF.
TEST_F(Trace, LineFeedsAtTheBufferEdge) {
  for (size_t first : {size_t(990), size_t(997), size_t(998), size_t(999), size_t(1000), size_t(2100)}) {
    std::string name = path(("edge" + std::to_string(first) + ".tra").c_str());
    trace_reset_for_tests();
    trace_open(name.c_str(), trace_size_limit, true, true, true);
    std::string text(first, 'x');
    text += "\n\n";
    text += std::string(1030, 'y');
    text += '\n';
    trace_printf("%s", text.c_str());
    trace_printf("z%s\n", "");
    std::string expected = sample_prefix + std::string(first, 'x') + "\r\n\r\n" +
                           std::string(1030, 'y') + "\r\nz\r\n";  // "%s" left the line open
    EXPECT_EQ(read_file(name), expected) << first;
  }
}

TEST_F(Trace, AppendsToAnExistingFile) {
  { std::ofstream(path("old.tra"), std::ios::binary) << "before\r\n"; }
  trace_open(path("old.tra").c_str(), trace_size_limit, false, false, false);
  trace_printf("after\n");
  EXPECT_EQ(read_file(path("old.tra")), "before\r\nafter\r\n");
}

TEST_F(Trace, RotationCountsWhatTheFileHeldBefore) {
  { std::ofstream(path("grown.tra"), std::ios::binary) << std::string(95, 'o'); }
  trace_open(path("grown.tra").c_str(), 100, false, false, false);
  trace_printf("abc\n");  // 95 + 5 = 100: at the limit
  EXPECT_EQ(read_file(path("grown.old")), std::string(95, 'o') + "abc\r\n");
  EXPECT_EQ(fs::file_size(path("grown.tra")), 0u);
}

TEST_F(Trace, SecondOpenChangesNothing) {
  trace_open(path("first.tra").c_str(), trace_size_limit, false, false, false);
  trace_open(path("second.tra").c_str(), trace_size_limit, true, true, true);
  trace_printf("m\n");
  EXPECT_EQ(read_file(path("first.tra")), "m\r\n");
  EXPECT_FALSE(fs::exists(path("second.tra")));
}

TEST_F(Trace, UnopenableFileSwitchesOnButWritesNothing) {
  trace_open(path("missing-folder/x.tra").c_str(), trace_size_limit, true, true, true);
  EXPECT_TRUE(trace_switched_on.load());
  trace_printf("info: lost\n");
  EXPECT_FALSE(fs::exists(path("missing-folder")));
}

TEST(TraceName, RotationNames) {
  struct row {
    const char* name;
    const char* rotation;
  } rows[] = {
      {"kerova.tra", "kerova.old"},
      {"kerova_server.tra", "kerova_server.old"},
      {"trace", "trace.old"},
      {"dir.d/trace", "dir.d/trace.old"},
      {"dir.d\\trace", "dir.d\\trace.old"},
      {"a.b.c", "a.b.old"},
      {"/x/y.tra", "/x/y.old"},
      {"", ".old"},
  };
  for (const row& r : rows) EXPECT_EQ(trace_rotation_name(r.name), r.rotation) << r.name;
}

TEST_F(Trace, RotationKeepsTheCrossingMessageInTheOldFile) {
  { std::ofstream(path("r.old"), std::ios::binary) << "stale generation"; }
  const uint64_t limit = 100;
  trace_open(path("r.tra").c_str(), limit, true, true, true);
  trace_printf("info: %s\n", std::string(40, 'x').c_str());  // 24 + 46 + 2 bytes on disk: 72
  EXPECT_EQ(read_file(path("r.old")), "stale generation");
  trace_printf("crossing\n");  // 72 + 24 + 10 = 106 >= 100: moves aside after this write
  std::string expected_old =
      sample_prefix + "info: " + std::string(40, 'x') + "\r\n" + sample_prefix + "crossing\r\n";
  EXPECT_EQ(read_file(path("r.old")), expected_old);
  EXPECT_EQ(fs::file_size(path("r.tra")), 0u);
  trace_printf("next\n");
  EXPECT_EQ(read_file(path("r.tra")), sample_prefix + "next\r\n");
  EXPECT_EQ(read_file(path("r.old")), expected_old);
}

TEST_F(Trace, RotationAtExactlyTheLimit) {
  trace_open(path("exact").c_str(), 10, false, false, false);
  trace_printf("12345678\n");  // 10 bytes with CR LF
  EXPECT_EQ(read_file(path("exact.old")), "12345678\r\n");
  EXPECT_EQ(fs::file_size(path("exact")), 0u);
  trace_printf("123456\n");  // 8 bytes: below the limit
  EXPECT_EQ(read_file(path("exact")), "123456\r\n");
}

TEST_F(Trace, FailedMoveAsideLosesNothing) {
  // A non-empty folder under the rotation name: it can be neither deleted
  // nor replaced, so the trace file keeps its lines and goes on growing.
  fs::create_directories(dir / "stuck.old" / "inside");
  trace_open(path("stuck.tra").c_str(), 10, false, false, false);
  trace_printf("first line\n");
  trace_printf("second\n");
  EXPECT_EQ(read_file(path("stuck.tra")), "first line\r\nsecond\r\n");
  fs::remove_all(dir / "stuck.old");  // the next write moves it aside
  trace_printf("third\n");
  EXPECT_EQ(read_file(path("stuck.old")), "first line\r\nsecond\r\nthird\r\n");
  EXPECT_EQ(fs::file_size(path("stuck.tra")), 0u);
}

TEST_F(Trace, ConcurrentWritersKeepLinesWhole) {
  trace_open(path("threads.tra").c_str(), trace_size_limit, true, true, true);
  constexpr int threads = 8, lines = 200;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([t] {
      for (int i = 0; i < lines; ++i) trace_printf("info: thread %d line %d %s\n", t, i, "payload");
    });
  for (auto& th : pool) th.join();
  std::istringstream in(read_file(path("threads.tra")));
  std::vector<int> next(threads, 0);
  std::string l;
  int count = 0;
  while (std::getline(in, l)) {
    ASSERT_EQ(l.back(), '\r');
    ASSERT_EQ(l.rfind(sample_prefix, 0), 0u) << l;
    int t = -1, i = -1;
    ASSERT_EQ(
        std::sscanf(l.c_str() + sample_prefix.size(), "info: thread %d line %d payload", &t, &i), 2)
        << l;
    ASSERT_EQ(i, next[t]++);  // each thread's lines in its own order
    ++count;
  }
  EXPECT_EQ(count, threads * lines);
}

}  // namespace
