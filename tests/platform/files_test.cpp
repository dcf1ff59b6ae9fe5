#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <atomic>

#include "tests/platform/temp_folder.h"

namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

void put_file(const std::string& name, std::string_view text) {
  os_file f;
  ASSERT_EQ(file_create(name, FILE_SHARE_READ_ACCESS, f), 0);
  auto b = bytes(text);
  ASSERT_EQ(file_write(f, b), static_cast<int64_t>(b.size()));
}

std::string get_file(const std::string& name) {
  os_file f;
  if (file_open_read(name, f) != 0) return "<missing>";
  std::string s(static_cast<size_t>(file_size(f)), '\0');
  file_read(f, {reinterpret_cast<uint8_t*>(s.data()), s.size()});
  return s;
}

class Files : public ::testing::Test {
 protected:
  temp_folder dir;
  void TearDown() override { file_clear_faults(); }
};

TEST(FileCodes, ErrnoMapping) {
  const struct {
    int err, code;
  } cases[] = {{ENOENT, -2},  {ENOTDIR, -3},  {EACCES, -5}, {EPERM, -5},  {EISDIR, -5},
               {EEXIST, -80}, {ENOSPC, -112}, {EIO, -1},    {EINVAL, -1}, {0, -1}};
  for (const auto& c : cases) EXPECT_EQ(file_code_from_errno(c.err), c.code) << c.err;
}

TEST_F(Files, OpenFailuresGiveTheSystemCodes) {
  put_file(dir / "plain", "x");
  os_file f;
  EXPECT_EQ(file_open_read(dir / "missing", f), FILE_NOT_FOUND);
  EXPECT_EQ(file_open_read(dir / "no-folder/x", f), FILE_NOT_FOUND);
  EXPECT_EQ(file_open_read(dir / "plain/x", f), FILE_PATH_NOT_FOUND);
  EXPECT_EQ(file_open_read(dir.path, f), FILE_ACCESS_DENIED);
  EXPECT_EQ(file_open_read("", f), FILE_INVALID_NAME);
  EXPECT_EQ(file_open_read(std::string_view("a\0b", 3), f), FILE_INVALID_NAME);
  EXPECT_FALSE(f.is_open());
}

TEST_F(Files, DeniedAccessIsMinusFive) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  put_file(dir / "secret", "x");
  ASSERT_EQ(chmod((dir / "secret").c_str(), 0), 0);
  os_file f;
  EXPECT_EQ(file_open_read(dir / "secret", f), FILE_ACCESS_DENIED);
}

TEST_F(Files, WriteReadSeekSize) {
  os_file f;
  ASSERT_EQ(file_create(dir / "a", FILE_SHARE_NONE, f), 0);
  auto hello = bytes("hello world");
  EXPECT_EQ(file_write(f, hello), 11);
  EXPECT_EQ(file_size(f), 11);
  EXPECT_EQ(file_seek(f, 0, file_origin::current), 11);
  EXPECT_EQ(file_seek(f, -5, file_origin::end), 6);
  uint8_t buf[16] = {};
  EXPECT_EQ(file_read(f, {buf, 16}), 5);  // short only at the end
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "world");
  EXPECT_EQ(file_read(f, {buf, 16}), 0);
  EXPECT_EQ(file_seek(f, 0, file_origin::begin), 0);
  EXPECT_EQ(file_read(f, {buf, 5}), 5);
  EXPECT_EQ(file_seek(f, -100, file_origin::current), FILE_ERROR);
  EXPECT_EQ(file_flush(f), 0);
  EXPECT_EQ(file_close(f), 0);
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(get_file(dir / "a"), "hello world");
}

TEST_F(Files, PositionedIoAtLargeOffsets) {
  os_file f;
  ASSERT_EQ(file_create(dir / "big", FILE_SHARE_NONE, f), 0);
  const uint64_t far = 5ull << 30;  // past 32 bits, sparse
  auto tail = bytes("TAIL");
  EXPECT_EQ(file_write_at(f, far, tail), 4);
  EXPECT_EQ(file_size(f), static_cast<int64_t>(far + 4));
  EXPECT_EQ(file_seek(f, 0, file_origin::current), 0);  // position untouched
  uint8_t buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(file_read_at(f, far - 4, {buf, 8}), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), std::string("\0\0\0\0TAIL", 8));
  EXPECT_EQ(file_read_at(f, far + 2, {buf, 8}), 2);
}

TEST_F(Files, SetSizeAndExtend) {
  os_file f;
  ASSERT_EQ(file_create(dir / "s", FILE_SHARE_NONE, f), 0);
  EXPECT_EQ(file_set_size(f, 4096), 0);
  EXPECT_EQ(file_size(f), 4096);
  EXPECT_EQ(file_set_size(f, 10), 0);
  EXPECT_EQ(file_size(f), 10);
  EXPECT_EQ(file_extend(f, 1 << 20), 0);
  EXPECT_EQ(file_size(f), 1 << 20);
  EXPECT_EQ(file_extend(f, 100), 0);  // never shrinks
  EXPECT_EQ(file_size(f), 1 << 20);
  uint8_t b[4] = {9, 9, 9, 9};
  EXPECT_EQ(file_read_at(f, 500000, {b, 4}), 4);
  EXPECT_EQ(b[0] | b[1] | b[2] | b[3], 0);
}

TEST_F(Files, Dispositions) {
  os_file f;
  EXPECT_EQ(file_open(dir / "d", FILE_READ | FILE_WRITE, 0, file_disposition::open_existing, f),
            FILE_NOT_FOUND);
  EXPECT_EQ(file_open(dir / "d", FILE_READ | FILE_WRITE, 0, file_disposition::open_always, f), 0);
  auto data = bytes("abc");
  file_write(f, data);
  file_close(f);
  EXPECT_EQ(file_open(dir / "d", FILE_READ | FILE_WRITE, 0, file_disposition::open_always, f), 0);
  EXPECT_EQ(file_size(f), 3);  // kept
  file_close(f);
  EXPECT_EQ(file_open(dir / "d", FILE_READ, 0, file_disposition::create_new, f), FILE_EXISTS);
  EXPECT_EQ(file_create(dir / "d", 0, f), 0);
  EXPECT_EQ(file_size(f), 0);  // replaced
}

// Each row: the first open's access and share, then the second's, and what the second gets.
TEST_F(Files, ShareModesFollowBothSides) {
  const unsigned R = FILE_READ, W = FILE_WRITE, SR = FILE_SHARE_READ_ACCESS,
                 SW = FILE_SHARE_WRITE_ACCESS;
  const struct {
    unsigned a1, s1, a2, s2;
    int expect;
  } cases[] = {
      {R, SR, R, SR, 0},                    // two readers
      {R, SR, R | W, SR, -32},              // reader refuses writers
      {R | W, SR, R, SR, -32},              // reader refuses the writer already there
      {R | W, SR, R, SR | SW, 0},           // reader that lets writers in
      {R | W, SR | SW, R | W, SR | SW, 0},  // shared database opens
      {R | W, 0, R, SR | SW, -32},          // exclusive open keeps everyone out
      {R, SR | SW, R | W, 0, -32},          // exclusive open finds a reader
      {R | W, SR | SW, R | W, SR, -32},     // second refuses the writer already there
      {W, SR, R, SR | SW, 0},               // write-only opener lets readers in
      {W, SR, W, SR, -32},                  // write-only opener refuses other writers
      {R, 0, R, SR, -32},                   // read-only exclusive refuses readers
  };
  put_file(dir / "f", "data");
  for (const auto& c : cases) {
    os_file a, b;
    ASSERT_EQ(file_open(dir / "f", c.a1, c.s1, file_disposition::open_existing, a), 0);
    EXPECT_EQ(file_open(dir / "f", c.a2, c.s2, file_disposition::open_existing, b), c.expect)
        << c.a1 << " " << c.s1 << " then " << c.a2 << " " << c.s2;
    EXPECT_EQ(b.is_open(), c.expect == 0);
  }
}

TEST_F(Files, RefusedReplaceLeavesTheFileAlone) {
  put_file(dir / "keep", "precious");
  os_file holder, other;
  ASSERT_EQ(file_open_read_write(dir / "keep", FILE_SHARE_NONE, holder), 0);
  EXPECT_EQ(file_create(dir / "keep", FILE_SHARE_NONE, other), FILE_SHARING_VIOLATION);
  EXPECT_EQ(file_size(holder), 8);
  file_close(holder);
  EXPECT_EQ(get_file(dir / "keep"), "precious");
}

TEST_F(Files, ClosingEndsTheShareMode) {
  put_file(dir / "f", "x");
  os_file a, b;
  ASSERT_EQ(file_open_read_write(dir / "f", FILE_SHARE_NONE, a), 0);
  EXPECT_EQ(file_open_read(dir / "f", b), FILE_SHARING_VIOLATION);
  os_file moved = std::move(a);  // moving keeps the open
  EXPECT_EQ(file_open_read(dir / "f", b), FILE_SHARING_VIOLATION);
  file_close(moved);
  EXPECT_EQ(file_open_read(dir / "f", b), 0);
}

TEST_F(Files, ShareModeHoldsAcrossProcesses) {
  put_file(dir / "f", "x");
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    os_file f;
    char c = file_open_read_write(dir / "f", FILE_SHARE_NONE, f) == 0 ? 'y' : 'n';
    (void)!write(to_parent[1], &c, 1);
    (void)!read(to_child[0], &c, 1);  // hold until told
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  os_file f;
  EXPECT_EQ(file_open_read(dir / "f", f), FILE_SHARING_VIOLATION);
  (void)!write(to_child[1], &c, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(file_open_read(dir / "f", f), 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

TEST_F(Files, RangeLocksBetweenOpens) {
  put_file(dir / "db", "");
  os_file a, b;
  const unsigned share = FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS;
  ASSERT_EQ(file_open_read_write(dir / "db", share, a), 0);
  ASSERT_EQ(file_open_read_write(dir / "db", share, b), 0);
  EXPECT_EQ(file_lock(a, 512, 512, true, true), 0);
  EXPECT_EQ(file_lock(b, 1000, 100, true, true), FILE_LOCK_VIOLATION);
  EXPECT_EQ(file_lock(b, 1000, 100, false, true), FILE_LOCK_VIOLATION);
  EXPECT_EQ(file_lock(b, 1024, 512, true, true), 0);  // adjacent is free
  EXPECT_EQ(file_unlock(a, 512, 100), FILE_NOT_LOCKED);
  EXPECT_EQ(file_unlock(a, 512, 512), 0);
  EXPECT_EQ(file_unlock(a, 512, 512), FILE_NOT_LOCKED);
  EXPECT_EQ(file_lock(b, 512, 1, false, true), 0);
  EXPECT_EQ(file_lock(a, 512, 1, false, true), 0);  // shared with shared
  EXPECT_EQ(file_lock(a, 512, 1, true, true), FILE_LOCK_VIOLATION);
  // Closing releases every lock of the open.
  file_close(b);
  EXPECT_EQ(file_lock(a, 1024, 512, true, true), 0);
  EXPECT_EQ(file_lock(a, 0, 0, true, true), FILE_ERROR);
}

TEST_F(Files, RangeLocksOfOneOpenDoNotMerge) {
  put_file(dir / "db", "");
  os_file a, b;
  const unsigned share = FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS;
  ASSERT_EQ(file_open_read_write(dir / "db", share, a), 0);
  ASSERT_EQ(file_open_read_write(dir / "db", share, b), 0);
  // The table marks: the same open gets the next free byte, not the one it holds.
  EXPECT_EQ(file_lock(a, 513, 1, true, true), 0);
  EXPECT_EQ(file_lock(a, 513, 1, true, true), FILE_LOCK_VIOLATION);
  EXPECT_EQ(file_lock(a, 512, 512, true, true), FILE_LOCK_VIOLATION);
  EXPECT_EQ(file_lock(a, 514, 1, true, true), 0);
  // Two shared locks of one open over one range: releasing one keeps the other.
  EXPECT_EQ(file_lock(a, 2048, 100, false, true), 0);
  EXPECT_EQ(file_lock(a, 2000, 100, false, true), 0);
  EXPECT_EQ(file_unlock(a, 2048, 100), 0);
  EXPECT_EQ(file_lock(b, 2090, 10, true, true), FILE_LOCK_VIOLATION);  // still under 2000..2099
  EXPECT_EQ(file_lock(b, 2100, 48, true, true), 0);                    // freed part
  EXPECT_EQ(file_unlock(a, 2000, 100), 0);
  EXPECT_EQ(file_lock(b, 2000, 100, true, true), 0);
}

TEST_F(Files, WaitingLockTakesOverWhenReleased) {
  put_file(dir / "db", "");
  os_file a, b;
  const unsigned share = FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS;
  ASSERT_EQ(file_open_read_write(dir / "db", share, a), 0);
  ASSERT_EQ(file_open_read_write(dir / "db", share, b), 0);
  ASSERT_EQ(file_lock(a, 0, 512, true, true), 0);
  std::atomic<bool> released{false};
  bool saw_release = false;
  int rc = 1;
  std::thread waiter([&] {
    rc = file_lock(b, 0, 512, true, false);
    saw_release = released.load();
  });
  released = true;
  EXPECT_EQ(file_unlock(a, 0, 512), 0);
  waiter.join();
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(saw_release);
  EXPECT_EQ(file_lock(a, 0, 1, false, true), FILE_LOCK_VIOLATION);
}

TEST_F(Files, WaitingLockOnTheSameOpenWaitsForTheOtherThread) {
  put_file(dir / "db", "");
  os_file a;
  ASSERT_EQ(file_open_read_write(dir / "db", FILE_SHARE_NONE, a), 0);
  ASSERT_EQ(file_lock(a, 0, 512, true, true), 0);
  std::atomic<bool> released{false};
  bool saw_release = false;
  std::thread waiter([&] {
    EXPECT_EQ(file_lock(a, 100, 1, true, false), 0);
    saw_release = released.load();
  });
  released = true;
  EXPECT_EQ(file_unlock(a, 0, 512), 0);
  waiter.join();
  EXPECT_TRUE(saw_release);
}

TEST_F(Files, DeleteRenameReplace) {
  put_file(dir / "a", "A");
  put_file(dir / "b", "B");
  EXPECT_EQ(file_rename(dir / "a", dir / "b"), FILE_ALREADY_EXISTS);
  EXPECT_EQ(get_file(dir / "b"), "B");
  EXPECT_EQ(file_rename(dir / "a", dir / "c"), 0);
  EXPECT_EQ(get_file(dir / "c"), "A");
  EXPECT_EQ(file_rename(dir / "a", dir / "d"), FILE_NOT_FOUND);
  EXPECT_EQ(file_replace(dir / "c", dir / "b"), 0);
  EXPECT_EQ(get_file(dir / "b"), "A");
  EXPECT_EQ(file_delete(dir / "b"), 0);
  EXPECT_EQ(file_delete(dir / "b"), FILE_NOT_FOUND);
  EXPECT_EQ(file_delete(dir.path), FILE_ACCESS_DENIED);
}

TEST_F(Files, DirectoriesAndFreeSpace) {
  EXPECT_EQ(file_create_directory(dir / "sub"), 0);
  EXPECT_EQ(file_create_directory(dir / "sub"), FILE_ALREADY_EXISTS);
  EXPECT_EQ(file_create_directory(dir / "none/sub"), FILE_NOT_FOUND);
  put_file(dir / "sub/x", "1");
  EXPECT_EQ(get_file(dir / "sub/x"), "1");
  uint64_t free_bytes = 0;
  EXPECT_EQ(file_free_disk_space(dir.path, free_bytes), 0);
  EXPECT_GT(free_bytes, 0u);
  EXPECT_EQ(file_free_disk_space(dir / "none", free_bytes), FILE_NOT_FOUND);
  EXPECT_EQ(free_bytes, 0u);
}

TEST_F(Files, InjectedShortWriteReadErrorAndFlushError) {
  os_file f;
  ASSERT_EQ(file_create(dir / "f", FILE_SHARE_NONE, f), 0);
  auto ten = bytes("0123456789");
  file_inject_fault(file_fault::short_write, 2);
  EXPECT_EQ(file_write(f, ten), 10);         // first write whole
  EXPECT_EQ(file_write_at(f, 10, ten), 5);   // second short
  EXPECT_EQ(file_write_at(f, 15, ten), 10);  // then whole again
  EXPECT_EQ(file_size(f), 25);
  uint8_t buf[4];
  file_inject_fault(file_fault::read_error, 1);
  EXPECT_EQ(file_read_at(f, 0, {buf, 4}), FILE_ERROR);
  EXPECT_EQ(file_read_at(f, 0, {buf, 4}), 4);
  file_inject_fault(file_fault::flush_error, 1);
  EXPECT_EQ(file_flush(f), FILE_ERROR);
  EXPECT_EQ(file_flush(f), 0);
  file_inject_fault(file_fault::read_error, 1);
  file_clear_faults();
  EXPECT_EQ(file_read(f, {buf, 4}), 4);  // cleared: the read goes through
}

TEST(FileNames, Utf16ToKernelNames) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"plain.txt", "plain.txt"},
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\xd83d\xde00", "\xf0\x9f\x98\x80"},
      {std::u16string(1, char16_t(0xd800)), "\xef\xbf\xbd"},
      {std::u16string(1, char16_t(0xdc00)) + u"x", "\xef\xbf\xbdx"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_from_utf16(c.in), c.out);
}

}  // namespace
