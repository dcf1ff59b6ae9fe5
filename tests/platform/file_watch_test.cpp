#include "platform/file_watch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

struct watched_file {
  std::string name = "watch_" + std::to_string(getpid()) + ".bin";
  os_file f;
  watched_file() {
    file_create(name, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, f);
    uint8_t zero[64] = {};
    file_write_at(f, 0, zero);
  }
  ~watched_file() { file_delete(name); }
};

TEST(FileWriteWatch, SeesWritesOfAnyOpenerSinceTheLastSettle) {
  watched_file w;
  file_write_watch watch;
  EXPECT_TRUE(watch.written());  // nothing settled yet
  ASSERT_TRUE(watch.watch(w.f));
  watch.settle();
  EXPECT_FALSE(watch.written());
  uint8_t buf[8] = {};
  EXPECT_EQ(file_read_at(w.f, 0, buf), 8);
  EXPECT_FALSE(watch.written());  // reads are not writes

  // Our own write counts until the next settle.
  EXPECT_EQ(file_write_at(w.f, 8, std::span<const uint8_t>(buf, 8)), 8);
  EXPECT_TRUE(watch.written());
  EXPECT_TRUE(watch.written());
  watch.settle();
  EXPECT_FALSE(watch.written());

  // Another opening, and another process.
  os_file other;
  ASSERT_EQ(file_open_read_write(w.name, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, other),
            0);
  EXPECT_EQ(file_write_at(other, 0, std::span<const uint8_t>(buf, 1)), 1);
  EXPECT_TRUE(watch.written());
  watch.settle();
  pid_t pid = fork();
  if (pid == 0) {
    os_file child;
    if (file_open_read_write(w.name, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, child) < 0)
      _exit(2);
    _exit(file_set_size(child, 32) == 0 ? 0 : 3);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(watch.written());
  watch.settle();

  // Renamed and unlinked: the watch follows the inode and reports both.
  std::string moved = w.name + ".moved";
  ASSERT_EQ(file_rename(w.name, moved), 0);
  EXPECT_TRUE(watch.written());
  watch.settle();
  EXPECT_FALSE(watch.written());
  file_delete(moved);
  EXPECT_TRUE(watch.written());
}

}  // namespace
