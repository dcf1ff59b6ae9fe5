#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"

TEST(Process, ArgumentsArriveUnchangedWithoutAShell) {
  // Characters a shell would act on reach the program as they are.
  std::vector<std::string> args = {"python3",
                                   "-c",
                                   "import sys; print('\\x1f'.join(sys.argv[1:]), end='')",
                                   "a b",
                                   "$(touch /tmp/kerova-never)",
                                   "\"q\"",
                                   "*",
                                   ";exit 3",
                                   ""};
  std::string out;
  EXPECT_EQ(process_run_capture("python3", args, true, out), 0);
  std::string expect = "a b\x1f$(touch /tmp/kerova-never)\x1f\"q\"\x1f*\x1f;exit 3\x1f";
  EXPECT_EQ(out, expect);
}

TEST(Process, ExitCodesAreEightBit) {
  const struct {
    const char* code;
    int expect;
  } cases[] = {{"0", 0}, {"7", 7}, {"255", 255}, {"-1", 255}, {"256", 0}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"python3", "-c",
                                     std::string("import sys; sys.exit(") + c.code + ")"};
    int pid = -1;
    ASSERT_EQ(process_spawn("python3", args, true, pid), 0);
    EXPECT_EQ(process_wait(pid), c.expect) << c.code;
  }
  EXPECT_EQ(process_exit_code(-1), 255);
  EXPECT_EQ(process_exit_code(300), 44);
}

TEST(Process, SignalledChildAndMissingProgram) {
  std::vector<std::string> args = {"python3", "-c",
                                   "import os, signal; os.kill(os.getpid(), signal.SIGTERM)"};
  int pid = -1;
  ASSERT_EQ(process_spawn("python3", args, true, pid), 0);
  EXPECT_EQ(process_wait(pid), 128 + 15);
  std::vector<std::string> none = {"x"};
  EXPECT_EQ(process_spawn("/nonexistent/program", none, false, pid), FILE_NOT_FOUND);
  EXPECT_EQ(pid, -1);
  EXPECT_EQ(process_spawn("python3", none, false, pid), FILE_NOT_FOUND);  // no PATH search asked
  std::vector<std::string> bad = {"true", std::string("a\0b", 3)};
  EXPECT_EQ(process_spawn("true", bad, true, pid), FILE_INVALID_NAME);
}
