// The server's folder of clients' crash reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/crash.h"
#include "tests/platform/temp_folder.h"

namespace {

std::vector<uint8_t> report_job(const std::string& text, int64_t length_adjust = 0) {
  std::vector<uint8_t> job(8 + text.size());
  uint32_t type = 6000001;  // the job type field is not checked here
  uint32_t n = static_cast<uint32_t>(text.size() + length_adjust);
  for (int i = 0; i < 4; ++i) {
    job[i] = static_cast<uint8_t>(type >> (8 * i));
    job[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  }
  std::copy(text.begin(), text.end(), job.begin() + 8);
  return job;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs each test inside a fresh current folder.
class CrashStore : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path);
    reset_crash_reports_for_tests();
  }
  void TearDown() override {
    reset_crash_reports_for_tests();
    std::filesystem::current_path(previous);
  }
  std::vector<std::filesystem::path> stored() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(folder / "CRASH-REPORTS", ec))
      files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }
  temp_folder folder;
  std::filesystem::path previous;
};

TEST_F(CrashStore, MalformedJobsAreRejected) {
  create_crash_reports_folder();
  struct {
    std::vector<uint8_t> job;
    const char* why;
  } cases[] = {
      {{}, "empty"},
      {{1, 2, 3, 4, 0, 0, 0}, "seven bytes"},
      {report_job("abc", 1), "length one byte more than the job"},
      {report_job("abc", -1), "length one byte short of the job"},
      {report_job("", 0x7fffffff), "length far past the job"},
      {report_job("abc", -4), "length wrapping below zero"},
  };
  for (auto& c : cases) EXPECT_EQ(save_crash_report_file(c.job, u"someone"), -1) << c.why;
  EXPECT_TRUE(stored().empty());
}

TEST_F(CrashStore, IgnoredWhileKeepingIsOff) {
  EXPECT_EQ(save_crash_report_file(report_job("report"), u"someone"), 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "CRASH-REPORTS"));
}

TEST_F(CrashStore, StoresOneFilePerReportWithTheUserLine) {
  create_crash_reports_folder();
  ASSERT_TRUE(std::filesystem::is_directory(folder / "CRASH-REPORTS"));
  create_crash_reports_folder();  // an existing folder is fine
  EXPECT_EQ(save_crash_report_file(report_job("first report\r\n"), u"Bob7 (Al\u00e93)"), 0);
  EXPECT_EQ(save_crash_report_file(report_job(""), u"Eve"), 0);
  std::vector<std::filesystem::path> files = stored();
  ASSERT_EQ(files.size(), 2u);
  std::regex name(R"(\d{8}\.\d{6}\.(\d+)\.txt)");
  std::vector<std::string> counters;
  for (auto& f : files) {
    std::smatch m;
    std::string base = f.filename().string();
    ASSERT_TRUE(std::regex_match(base, m, name)) << base;
    counters.push_back(m[1].str());
  }
  std::sort(counters.begin(), counters.end());
  EXPECT_EQ(counters, (std::vector<std::string>{"0", "1"}));
  for (auto& f : files) {
    std::string content = read_file(f);
    if (f.filename().string().find(".0.txt") != std::string::npos)
      EXPECT_EQ(content,
                "userid=Bob7 (Al\xc3\xa9"
                "3)\r\nfirst report\r\n");
    else
      EXPECT_EQ(content, "userid=Eve\r\n");
  }
}

TEST_F(CrashStore, LongReportsAreCutAtOneMebibyte) {
  create_crash_reports_folder();
  std::string text(crash_report_max_text + 100, 'x');
  EXPECT_EQ(save_crash_report_file(report_job(text), u"u"), 0);
  std::vector<std::filesystem::path> files = stored();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(files[0]),
            std::string("userid=u\r\n").size() + crash_report_max_text);
}

TEST_F(CrashStore, AFileThatCannotBeCreatedIsSkipped) {
  create_crash_reports_folder();
  std::filesystem::remove(folder / "CRASH-REPORTS");
  std::ofstream(folder / "CRASH-REPORTS") << "a file where the folder should be";
  EXPECT_EQ(save_crash_report_file(report_job("lost"), u"u"), 0);
}

}  // namespace
