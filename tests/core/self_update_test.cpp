// The self-update's names and its start-up sequence in a normal start: a
// leftover new-version file is removed once the process that started us
// has ended, and the start reports that it follows an update.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/self_update.h"
#include "platform/program_path.h"

namespace {

TEST(SelfUpdate, TheNewVersionNameIsRecognisedInAnyCase) {
  EXPECT_EQ(new_version_name("/opt/k/kerova_server"), "/opt/k/kerova_server.NEW-VERSION.EXE");
  struct row {
    const char* path;
    bool is_new;
  } cases[] = {
      {"/opt/k/kerova.exe.new-version.exe", true},
      {"/opt/k/kerova_server.NEW-VERSION.EXE", true},
      {"kerova.New-Version.Exe", true},
      {".NEW-VERSION.EXE", false},  // nothing before the suffix
      {"/opt/k/kerova_server", false},
      {"/opt/k/kerova.NEW-VERSION.EXE.old", false},
  };
  for (const row& c : cases) EXPECT_EQ(is_new_version_name(c.path), c.is_new) << c.path;
}

TEST(SelfUpdate, ALeftoverNewVersionIsRemovedAfterThePredecessorEnds) {
  const std::string leftover = new_version_name(get_program_path());
  set_self_update_pause_for_tests([](int) { usleep(2000); });
  EXPECT_FALSE(program_self_update());  // nothing left over: a normal start
  std::ofstream(leftover) << "new";
  // The predecessor is a child that ends on its own; until then the file stays.
  const std::string ended = leftover + ".child-ended";
  std::filesystem::remove(ended);
  pid_t child = fork();
  if (child == 0) {
    usleep(200000);
    int fd = open(ended.c_str(), O_CREAT | O_WRONLY, 0600);  // its last act
    if (fd >= 0) close(fd);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  setenv("KEROVA_PREDECESSOR_PID", std::to_string(child).c_str(), 1);
  EXPECT_TRUE(program_self_update());
  EXPECT_FALSE(std::filesystem::exists(leftover));
  // The pid was waited for (a zombie counts as ended) and is not passed on.
  EXPECT_TRUE(std::filesystem::exists(ended));
  EXPECT_EQ(std::getenv("KEROVA_PREDECESSOR_PID"), nullptr);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  std::filesystem::remove(ended);
  set_self_update_pause_for_tests(nullptr);
}

TEST(SelfUpdate, StartProcessGivesTheSystemsErrorForAMissingProgram) {
  EXPECT_LT(start_process("/nonexistent/kerova", ""), 0);
  EXPECT_EQ(start_process("/bin/true", std::string(600, 'x')), -E2BIG);
  EXPECT_EQ(start_process("/bin/true", "a b"), 0);
}

}  // namespace
