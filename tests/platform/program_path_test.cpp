#include "platform/program_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/platform/temp_folder.h"

TEST(ProgramPath, AbsoluteWithoutResolvingLinks) {
  temp_folder dir;
  ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
  { std::ofstream(dir / "bin/real") << "#!/bin/sh\n"; }
  chmod((dir / "bin/real").c_str(), 0755);
  ASSERT_EQ(symlink((dir / "bin/real").c_str(), (dir / "world-link").c_str()), 0);
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  std::string here = getcwd(old + 2048, 2048);

  set_program_path("/abs/kerova");
  EXPECT_EQ(get_program_path(), "/abs/kerova");
  set_program_path("./world-link");
  EXPECT_EQ(get_program_path(), here + "/world-link");  // the link, not its target
  set_program_path("bin/real");
  EXPECT_EQ(get_program_path(), here + "/bin/real");
  {
    env_override path("PATH", (dir.path + "/bin").c_str());
    set_program_path("real");
    EXPECT_EQ(get_program_path(), dir.path + "/bin/real");
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(n, 0);
  set_program_path("");
  EXPECT_EQ(get_program_path(), std::string(self, static_cast<size_t>(n)));
  set_program_path(nullptr);
  EXPECT_EQ(get_program_path(), std::string(self, static_cast<size_t>(n)));
  ASSERT_EQ(chdir(old), 0);
}

TEST(ProgramPath, OwnBytesReadThroughTheKernel) {
  std::ifstream self(own_program_file_name(), std::ios::binary);
  char magic[4] = {};
  self.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4),
            "\x7f"
            "ELF");
}
