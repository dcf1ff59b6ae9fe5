// Crash reports of a real process: the victim program crashes on purpose in
// a folder of its own (with its listing beside it) and the tests read the
// CRASH-REPORT.TXT it leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/temp_folder.h"

extern char** environ;

namespace {

const std::string victim_dir = std::string(KEROVA_BINARY_DIR) + "/tests/core";
const std::string victim_source = std::string(KEROVA_SOURCE_DIR) + "/tests/core/crash_victim.cpp";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Line numbers of the "crash-line: NAME" markers in the victim's source.
const std::map<std::string, int>& marker_lines() {
  static const std::map<std::string, int> lines = [] {
    std::map<std::string, int> m;
    std::istringstream in(read_file(victim_source));
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      size_t at = line.find("// crash-line: ");
      if (at != std::string::npos) m[line.substr(at + 15)] = n;
    }
    return m;
  }();
  return lines;
}

std::string victim_location(const std::string& marker) {
  return "tests/core/crash_victim.cpp line " + std::to_string(marker_lines().at(marker));
}

struct victim_run {
  bool exited = false;
  int status = -1;  // exit status, or the signal when it did not exit
  std::string report;
  bool has_report = false;
  std::string error_output;
  std::string program;
  std::string module_path;  // the module list's name of the program, when not the path it ran by
};

// Copies the victim (and, unless told otherwise, its listing) into folder and runs it there.
struct victim_setup {
  bool with_listing = true;
  std::string listing_content;  // when set, written as the listing instead
};

void copy_victim(const temp_folder& folder, const victim_setup& setup) {
  namespace fs = std::filesystem;
  fs::copy_file(victim_dir + "/crash_victim", folder / "crash_victim",
                fs::copy_options::overwrite_existing);
  if (!setup.listing_content.empty()) {
    std::ofstream(folder / "crash_victim.dbg", std::ios::binary) << setup.listing_content;
  } else if (setup.with_listing) {
    fs::copy_file(victim_dir + "/crash_victim.dbg", folder / "crash_victim.dbg",
                  fs::copy_options::overwrite_existing);
  }
}

victim_run run_in(const temp_folder& folder, const std::vector<std::string>& args) {
  victim_run run;
  run.program = folder / "crash_victim";
  std::vector<std::string> words{run.program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string err_path = folder / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.path.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid;
  int rc = posix_spawn(&pid, run.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.exited = WIFEXITED(wstatus);
  run.status = run.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
  run.has_report = std::filesystem::exists(folder / "CRASH-REPORT.TXT");
  run.report = read_file(folder / "CRASH-REPORT.TXT");
  run.error_output = read_file(err_path);
  return run;
}

victim_run run_victim(const std::vector<std::string>& args, const victim_setup& setup = {}) {
  temp_folder folder;
  copy_victim(folder, setup);
  return run_in(folder, args);
}

// The report split at CR LF; a lone line feed would show as part of a line.
std::vector<std::string> report_lines(const std::string& report) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = report.find("\r\n", start);
    if (end == std::string::npos) {
      if (start < report.size()) lines.push_back(report.substr(start));
      return lines;
    }
    lines.push_back(report.substr(start, end - start));
    start = end + 2;
  }
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Checks every section of one report in order; gives the call stack lines.
std::vector<std::string> check_sections(const std::vector<std::string>& lines,
                                        const victim_run& run, const std::string& kind,
                                        const std::string& exception_line) {
  std::vector<std::string> stack;
  size_t i = 0;
  auto next = [&]() -> std::string {
    return i < lines.size() ? lines[i++] : std::string("<missing>");
  };
  EXPECT_TRUE(std::regex_match(
      next(), std::regex(R"(crash date   : \d\d/\d\d/\d{4} \d\d:\d\d:\d\d \(gmt\))")));
  EXPECT_EQ(next(), "application  : " + run.program);
  EXPECT_EQ(next(), "command line : " + run.program + " " + kind);
  EXPECT_TRUE(
      std::regex_match(next(), std::regex(R"(compile date : \d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")));
  EXPECT_EQ(next(), "");
  EXPECT_EQ(next(), exception_line);
  if (exception_line.rfind("ACCESS_VIOLATION", 0) == 0) {
    EXPECT_EQ(next(), "");
  }
  EXPECT_EQ(next(), "Call stack:");
  while (i < lines.size() && !lines[i].empty()) {
    EXPECT_LE(lines[i].size(), 80u) << lines[i];
    stack.push_back(lines[i++]);
  }
  EXPECT_EQ(next(), "");
  EXPECT_EQ(next(), "Registers:");
  static const char* const names[8][2] = {{"RAX", "R8"},  {"RBX", "R9"},  {"RCX", "R10"},
                                          {"RDX", "R11"}, {"RSI", "R12"}, {"RDI", "R13"},
                                          {"RBP", "R14"}, {"RSP", "R15"}};
  for (auto& pair : names) {
    std::string line = next();
    EXPECT_EQ(line.size(), 104u) << line;
    std::string entry = R"(([0-9a-f ]{16})(   \(= -?\d+\))?\s*)";
    EXPECT_TRUE(std::regex_match(line, std::regex("    " + std::string(pair[0]) + "=" + entry +
                                                  "    " + pair[1] + "=" + entry)))
        << line;
  }
  EXPECT_EQ(next(), "");
  EXPECT_EQ(next(), "Memory modules:");
  bool program_listed = false;
  while (i < lines.size() && lines[i].find("----") != 0) {
    std::smatch m;
    std::string line = lines[i++];
    EXPECT_TRUE(std::regex_match(line, m, std::regex(R"(([ 0-9a-f]{16}) to ([ 0-9a-f]{16}) (.+))")))
        << line;
    if (m.size() == 4) {
      EXPECT_LT(std::stoull(m[1].str(), nullptr, 16), std::stoull(m[2].str(), nullptr, 16));
      if (m[3].str() == (run.module_path.empty() ? run.program : run.module_path))
        program_listed = true;
    }
  }
  EXPECT_TRUE(program_listed);
  EXPECT_EQ(next(), std::string(100, '-'));
  EXPECT_EQ(i, lines.size());
  return stack;
}

struct crash_case {
  std::string kind;
  std::string exception_line;
  std::string first_marker;  // where the failing line points
  std::string message_start;
};

class CrashReportKinds : public ::testing::TestWithParam<crash_case> {};

TEST_P(CrashReportKinds, WritesEverySectionAndEndsWith255) {
  const crash_case& c = GetParam();
  victim_run run = run_victim({c.kind});
  ASSERT_TRUE(run.exited) << "killed by signal " << run.status;
  EXPECT_EQ(run.status, 255);
  ASSERT_TRUE(run.has_report);
  EXPECT_EQ(run.report.find('\n'), run.report.find("\r\n") + 1);  // every line ends with CR LF
  EXPECT_EQ(count_of(run.report, "\n"), count_of(run.report, "\r\n"));
  std::vector<std::string> stack =
      check_sections(report_lines(run.report), run, c.kind, c.exception_line);
  ASSERT_FALSE(stack.empty());
  // A marker list "a|b": the crash may stop at either line (a stack overflow
  // faults in the prologue or at the call, wherever the stack's end falls).
  bool matched = false;
  std::istringstream markers(c.first_marker);
  for (std::string marker; std::getline(markers, marker, '|');) {
    std::string message = "kerova: " + c.message_start + " at tests/core/crash_victim.cpp:" +
                          std::to_string(marker_lines().at(marker));
    if (std::regex_match(stack[0], std::regex("[ 0-9a-f]{16}  " + victim_location(marker)))) {
      matched = true;
      EXPECT_EQ(run.error_output.rfind(message, 0), 0u) << run.error_output;
    }
  }
  EXPECT_TRUE(matched) << stack[0];
  EXPECT_LT(run.error_output.size(), 128u + 9);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CrashReportKinds,
    ::testing::Values(
        crash_case{"write", "ACCESS_VIOLATION attempted WRITE at address 10", "write",
                   "ACCESS_VIOLATION"},
        crash_case{"read", "ACCESS_VIOLATION attempted READ at address 10", "read",
                   "ACCESS_VIOLATION"},
        crash_case{"divide", "DIVIDE_BY_ZERO", "divide", "DIVIDE_BY_ZERO"},
        crash_case{"illegal", "ILLEGAL_INSTRUCTION", "illegal", "ILLEGAL_INSTRUCTION"},
        crash_case{"overflow", "STACK_OVERFLOW", "overflow-entry|overflow", "STACK_OVERFLOW"},
        crash_case{"thread", "DIVIDE_BY_ZERO", "divide", "DIVIDE_BY_ZERO"},
        crash_case{"thread-overflow", "STACK_OVERFLOW", "overflow-entry|overflow",
                   "STACK_OVERFLOW"},
        crash_case{"two-threads", "ACCESS_VIOLATION attempted WRITE at address 10", "write",
                   "ACCESS_VIOLATION"}),
    [](const ::testing::TestParamInfo<crash_case>& info) {
      std::string name = info.param.kind;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

TEST(CrashReport, CallersFollowTheFailingLine) {
  victim_run run = run_victim({"divide"});
  std::vector<std::string> lines = report_lines(run.report);
  std::vector<std::string> stack = check_sections(lines, run, "divide", "DIVIDE_BY_ZERO");
  ASSERT_GE(stack.size(), 2u);
  // The second line is main's call of the crashing function.
  EXPECT_NE(stack[1].find("tests/core/crash_victim.cpp line "), std::string::npos) << stack[1];
  // The message lists the callers too, each after ", ".
  EXPECT_NE(run.error_output.find(", tests/core/crash_victim.cpp:"), std::string::npos)
      << run.error_output;
}

TEST(CrashReport, DeepRecursionFoldsIntoOneLine) {
  victim_run run = run_victim({"recursion"});
  std::vector<std::string> stack = check_sections(report_lines(run.report), run, "recursion",
                                                  "ACCESS_VIOLATION attempted WRITE at address 10");
  std::string recursion = victim_location("recursion");
  size_t at = 0;
  while (at < stack.size() && stack[at].find(recursion) == std::string::npos) ++at;
  ASSERT_LT(at + 1, stack.size()) << run.report;
  // 500 calls from inside the recursion at one address: the first written, 499 folded.
  EXPECT_EQ(stack[at + 1], "    (previous line repeated 499 times)");
  EXPECT_EQ(count_of(run.report, recursion), 1u);
}

TEST(CrashReport, StackOverflowStillWalksTheRecursion) {
  victim_run run = run_victim({"overflow"});
  std::vector<std::string> stack =
      check_sections(report_lines(run.report), run, "overflow", "STACK_OVERFLOW");
  ASSERT_GE(stack.size(), 4u);
  // Whether it stopped at the call or before, the recursion's line folds.
  std::string recursion = victim_location("overflow");
  std::regex fold(R"(    \(previous line repeated \d+ times\))");
  size_t f = 1;
  while (f < stack.size() && !std::regex_match(stack[f], fold)) ++f;
  ASSERT_LT(f + 1, stack.size()) << run.report;
  EXPECT_NE(stack[f - 1].find(recursion), std::string::npos) << run.report;
  // The walk crosses the whole recursion and reaches main's call.
  EXPECT_NE(stack[f + 1].find("tests/core/crash_victim.cpp line "), std::string::npos)
      << run.report;
  EXPECT_LE(count_of(run.report, recursion), 2u);
}

TEST(CrashReport, TwoThreadsCrashingAtOnceGiveOneReport) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    victim_run run = run_victim({"two-threads"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(count_of(run.report, "crash date   : "), 1u);
    EXPECT_EQ(count_of(run.report, std::string(100, '-')), 1u);
    EXPECT_EQ(count_of(run.error_output, "kerova: "), 1u);
  }
}

TEST(CrashReport, AbortGuessesReturnAddressesFromTheLibrary) {
  victim_run run = run_victim({"abort"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 255);
  std::vector<std::string> stack = check_sections(report_lines(run.report), run, "abort", "ABORT");
  ASSERT_GE(stack.size(), 3u);
  EXPECT_NE(stack[0].find("(libc.so.6)"), std::string::npos) << stack[0];
  EXPECT_EQ(stack[1], "    --- begin guessed ips ---");
  auto end = std::find(stack.begin(), stack.end(), "    --- end guessed ips ---");
  ASSERT_NE(end, stack.end());
  std::string abort_line = victim_location("abort");
  EXPECT_TRUE(std::any_of(stack.begin() + 2, end, [&](const std::string& l) {
    return l.find(abort_line) != std::string::npos;
  })) << run.report;
}

TEST(CrashReport, FailedCheckEndsThroughTheReport) {
  victim_run run = run_victim({"check"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 255);
  std::vector<std::string> stack =
      check_sections(report_lines(run.report), run, "check", "FAILED_CHECK: victim invariant");
  ASSERT_GE(stack.size(), 3u);
  // Through fatal_check_failed to the line of the check.
  EXPECT_NE(stack[1].find("core/fatal.cpp line "), std::string::npos) << run.report;
  EXPECT_NE(stack[2].find(victim_location("check")), std::string::npos) << run.report;
  EXPECT_EQ(run.error_output.rfind("kerova: FAILED_CHECK at ", 0), 0u);
}

TEST(CrashReport, ReportsAppendAndOthersTextComesFirst) {
  temp_folder folder;
  copy_victim(folder, {});
  victim_run first = run_in(folder, {"append"});
  EXPECT_EQ(first.report.rfind("victim note 7\r\ncrash date   : ", 0), 0u) << first.report;
  victim_run second = run_in(folder, {"divide"});
  EXPECT_EQ(second.report.rfind(first.report, 0), 0u);
  EXPECT_EQ(count_of(second.report, "crash date   : "), 2u);
  EXPECT_EQ(count_of(second.report, std::string(100, '-')), 2u);
  std::string rest = second.report.substr(first.report.size());
  check_sections(report_lines(rest), second, "divide", "DIVIDE_BY_ZERO");
}

TEST(CrashReport, WithoutTheWriteSwitchOnlyTheMessage) {
  victim_run run = run_victim({"divide", "no-report"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 255);
  EXPECT_FALSE(run.has_report);
  EXPECT_EQ(run.error_output.rfind("kerova: DIVIDE_BY_ZERO at tests/core/crash_victim.cpp:", 0), 0u)
      << run.error_output;
}

TEST(CrashReport, MissingOrForeignListingGivesModuleNames) {
  victim_setup no_listing;
  no_listing.with_listing = false;
  victim_setup foreign;
  foreign.listing_content = std::string("\x87\x12\x76\xf2\x00\x00\x00\x00 not a listing", 22);
  for (const victim_setup& setup : {no_listing, foreign}) {
    victim_run run = run_victim({"divide"}, setup);
    ASSERT_EQ(run.status, 255);
    std::vector<std::string> stack =
        check_sections(report_lines(run.report), run, "divide", "DIVIDE_BY_ZERO");
    ASSERT_FALSE(stack.empty());
    EXPECT_TRUE(std::regex_match(stack[0], std::regex(R"([ 0-9a-f]{16}  \(crash_victim\))")))
        << stack[0];
    EXPECT_TRUE(
        std::regex_match(run.error_output,
                         std::regex(R"(kerova: DIVIDE_BY_ZERO at [0-9a-f]+ \(crash_victim\).*\n)")))
        << run.error_output;
  }
}

TEST(CrashReport, CompileDateIsTheProgramFilesTime) {
  temp_folder folder;
  copy_victim(folder, {});
  // 2021-03-04 05:06:07 UTC
  timespec times[2] = {{1614834367, 0}, {1614834367, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder / "crash_victim").c_str(), times, 0), 0);
  victim_run run = run_in(folder, {"divide"});
  std::vector<std::string> lines = report_lines(run.report);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "compile date : 04/03/2021 05:06:07");
}

TEST(CrashReport, CrashDateIsNowInUtc) {
  time_t before = time(nullptr);
  victim_run run = run_victim({"divide"});
  time_t after = time(nullptr);
  std::smatch m;
  std::string first = report_lines(run.report).at(0);
  ASSERT_TRUE(std::regex_match(
      first, m,
      std::regex(R"(crash date   : (\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d) \(gmt\))")));
  tm t{};
  t.tm_mday = std::stoi(m[1]);
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_year = std::stoi(m[3]) - 1900;
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  time_t stamp = timegm(&t);
  EXPECT_GE(stamp, before - 1);
  EXPECT_LE(stamp, after + 1);
}

}  // namespace

namespace {

TEST(CrashReport, StartedThroughALinkTheReportGoesBesideTheLink) {
  temp_folder installed, world;
  copy_victim(installed, {});
  ASSERT_EQ(symlink((installed / "crash_victim").c_str(), (world / "crash_victim").c_str()), 0);
  victim_run run = run_in(world, {"divide"});
  ASSERT_EQ(run.status, 255);
  ASSERT_TRUE(run.has_report);
  EXPECT_FALSE(std::filesystem::exists(installed / "CRASH-REPORT.TXT"));
  run.module_path = installed / "crash_victim";  // the kernel names the file itself
  // The listing is found beside the file that runs, the link has none.
  std::vector<std::string> stack =
      check_sections(report_lines(run.report), run, "divide", "DIVIDE_BY_ZERO");
  ASSERT_FALSE(stack.empty());
  EXPECT_NE(stack[0].find(victim_location("divide")), std::string::npos) << stack[0];
}

}  // namespace
