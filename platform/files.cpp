// Files over the Linux kernel: open/pread/pwrite/fstat/fsync, share modes and
// byte-range locks on open-file-description (OFD) locks.
//
// Share modes. Four sentinel bytes far past any data stand for "an open has
// read access", "an open refuses readers", "an open has write access" and
// "an open refuses writers". An open takes a shared lock on each byte that
// describes it, then asks the kernel (F_OFD_GETLK) whether another open holds
// the opposite byte of each pair; if so it lets go and reports -32. Setting
// before testing means two clashing opens never both succeed (at worst both
// fail and their callers retry). Only shared locks are used, so read-only
// opens take part too.
//
// Byte-range locks. OFD locks of one open merge instead of clashing, so each
// open keeps its own table of the ranges it holds: an exclusive range that
// overlaps any lock of the same open, or a shared one over an exclusive one,
// is refused (-33) or waits for the other thread to release it, as the
// database's table marks expect. Unlocking needs the exact range.
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// First sentinel byte; data never reaches this far (off_t tops out at 2^63 - 1).
constexpr off_t SHARE_BASE = INT64_MAX - 16;
constexpr off_t SENTINEL_HAS_READ = SHARE_BASE + 0;
constexpr off_t SENTINEL_DENIES_READ = SHARE_BASE + 1;
constexpr off_t SENTINEL_HAS_WRITE = SHARE_BASE + 2;
constexpr off_t SENTINEL_DENIES_WRITE = SHARE_BASE + 3;

// Largest single read or write handed to the kernel.
constexpr size_t MAX_IO_CHUNK = 1u << 30;

std::atomic<int> fault_countdown[3];

// True when an injected failure of this kind is due now.
bool fault_due(file_fault kind) {
  std::atomic<int>& c = fault_countdown[static_cast<int>(kind)];
  int n = c.load(std::memory_order_relaxed);
  while (n > 0) {
    if (c.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
  }
  return false;
}

// A NUL-terminated copy of a name; false for names the kernel cannot take.
bool make_path(std::string_view name, std::string& path) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  path.assign(name);
  return true;
}

int ofd_lock(int fd, int cmd, short type, off_t start, off_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  for (;;) {
    if (fcntl(fd, cmd, &fl) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// True when an open other than fd's holds a lock on the byte at start.
bool other_holds(int fd, off_t start) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: be safe
  return fl.l_type != F_UNLCK;
}

// Takes the sentinel locks describing this open and checks them against others.
int take_share_locks(int fd, unsigned access, unsigned share) {
  const bool has_read = access & FILE_READ, has_write = access & FILE_WRITE;
  const bool denies_read = !(share & FILE_SHARE_READ_ACCESS);
  const bool denies_write = !(share & FILE_SHARE_WRITE_ACCESS);
  const struct {
    bool mine;
    off_t byte;
    off_t opposite;
  } marks[4] = {
      {has_read, SENTINEL_HAS_READ, SENTINEL_DENIES_READ},
      {denies_read, SENTINEL_DENIES_READ, SENTINEL_HAS_READ},
      {has_write, SENTINEL_HAS_WRITE, SENTINEL_DENIES_WRITE},
      {denies_write, SENTINEL_DENIES_WRITE, SENTINEL_HAS_WRITE},
  };
  for (const auto& m : marks) {
    if (m.mine && ofd_lock(fd, F_OFD_SETLK, F_RDLCK, m.byte, 1) != 0)
      return file_code_from_errno(errno);
  }
  for (const auto& m : marks) {
    if (m.mine && other_holds(fd, m.opposite)) return FILE_SHARING_VIOLATION;
  }
  return 0;
}

int64_t io_failure() { return file_code_from_errno(errno); }

}  // namespace

// One held range of an open; pending while its kernel lock is being taken.
struct file_lock_entry {
  uint64_t offset;
  uint64_t length;
  bool exclusive;
};

struct file_lock_table {
  std::mutex lock;  // guards ranges; a leaf lock
  std::condition_variable released;
  std::vector<file_lock_entry> ranges;
};

os_file::os_file() = default;
os_file::~os_file() { file_close(*this); }
os_file::os_file(os_file&& other) noexcept : fd(other.fd), locks(std::move(other.locks)) {
  other.fd = -1;
}
os_file& os_file::operator=(os_file&& other) noexcept {
  if (this != &other) {
    file_close(*this);
    fd = other.fd;
    locks = std::move(other.locks);
    other.fd = -1;
  }
  return *this;
}

int file_code_from_errno(int err) {
  switch (err) {
    case ENOENT:
      return FILE_NOT_FOUND;
    case ENOTDIR:
      return FILE_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return FILE_ACCESS_DENIED;
    case EEXIST:
      return FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return FILE_DISK_FULL;
    case ENAMETOOLONG:
      return FILE_INVALID_NAME;
    default:
      return FILE_ERROR;
  }
}

int file_open(std::string_view name, unsigned access, unsigned share, file_disposition how,
              os_file& out) {
  file_close(out);
  std::string path;
  if (!make_path(name, path) || (access & (FILE_READ | FILE_WRITE)) == 0) return FILE_INVALID_NAME;
  int flags = O_CLOEXEC;
  // Write access opens for reading too: the share marks are read locks, which
  // need a readable descriptor.
  flags |= (access & FILE_WRITE) ? O_RDWR : O_RDONLY;
  switch (how) {
    case file_disposition::open_existing:
      break;
    case file_disposition::create_always:
    case file_disposition::open_always:
      flags |= O_CREAT;
      break;
    case file_disposition::create_new:
      flags |= O_CREAT | O_EXCL;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return file_code_from_errno(errno);
  os_file f;
  f.fd = fd;
  f.locks = std::make_unique<file_lock_table>();
  struct stat st;
  if (fstat(fd, &st) != 0) return file_code_from_errno(errno);
  // Folders are not files here: opening one is refused like a denied access.
  if (S_ISDIR(st.st_mode)) return FILE_ACCESS_DENIED;
  if (int rc = take_share_locks(fd, access, share); rc < 0) return rc;
  // Emptied only now, so that a refused open leaves another's file alone.
  if (how == file_disposition::create_always && S_ISREG(st.st_mode) && st.st_size != 0) {
    if (ftruncate(fd, 0) != 0) return file_code_from_errno(errno);
  }
  out = std::move(f);
  return 0;
}

int file_open_read(std::string_view name, os_file& out) {
  return file_open(name, FILE_READ, FILE_SHARE_READ_ACCESS, file_disposition::open_existing, out);
}

int file_open_read_write(std::string_view name, unsigned share, os_file& out) {
  return file_open(name, FILE_READ | FILE_WRITE, share, file_disposition::open_existing, out);
}

int file_create(std::string_view name, unsigned share, os_file& out) {
  return file_open(name, FILE_READ | FILE_WRITE, share, file_disposition::create_always, out);
}

// Reads or writes in a loop until done, the end of the file, or an error.
template <bool Write, class Byte>
static int64_t transfer(int fd, bool positioned, uint64_t offset, std::span<Byte> buf) {
  if (positioned && offset > static_cast<uint64_t>(INT64_MAX)) return FILE_ERROR;
  uint64_t done = 0;
  while (done < buf.size()) {
    size_t chunk = buf.size() - done;
    if (chunk > MAX_IO_CHUNK) chunk = MAX_IO_CHUNK;
    ssize_t n;
    off_t at = static_cast<off_t>(offset + done);
    if constexpr (Write) {
      n = positioned ? ::pwrite(fd, buf.data() + done, chunk, at)
                     : ::write(fd, buf.data() + done, chunk);
    } else {
      n = positioned ? ::pread(fd, buf.data() + done, chunk, at)
                     : ::read(fd, buf.data() + done, chunk);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure();
    }
    if (n == 0) {
      if constexpr (Write) return FILE_ERROR;  // the kernel took nothing and gave no reason
      break;
    }
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

static int64_t read_common(os_file& f, bool positioned, uint64_t offset, std::span<uint8_t> buf) {
  if (f.fd < 0) return FILE_ERROR;
  if (fault_due(file_fault::read_error)) return FILE_ERROR;
  return transfer<false>(f.fd, positioned, offset, buf);
}

static int64_t write_common(os_file& f, bool positioned, uint64_t offset,
                            std::span<const uint8_t> data) {
  if (f.fd < 0) return FILE_ERROR;
  if (fault_due(file_fault::short_write)) data = data.first(data.size() / 2);
  return transfer<true>(f.fd, positioned, offset, data);
}

int64_t file_read(os_file& f, std::span<uint8_t> buf) { return read_common(f, false, 0, buf); }
int64_t file_write(os_file& f, std::span<const uint8_t> data) {
  return write_common(f, false, 0, data);
}
int64_t file_read_at(os_file& f, uint64_t offset, std::span<uint8_t> buf) {
  return read_common(f, true, offset, buf);
}
int64_t file_write_at(os_file& f, uint64_t offset, std::span<const uint8_t> data) {
  return write_common(f, true, offset, data);
}

int64_t file_seek(os_file& f, int64_t offset, file_origin origin) {
  if (f.fd < 0) return FILE_ERROR;
  int whence = origin == file_origin::begin     ? SEEK_SET
               : origin == file_origin::current ? SEEK_CUR
                                                : SEEK_END;
  off_t at = ::lseek(f.fd, offset, whence);
  return at < 0 ? io_failure() : static_cast<int64_t>(at);
}

int64_t file_size(os_file& f) {
  if (f.fd < 0) return FILE_ERROR;
  struct stat st;
  if (fstat(f.fd, &st) != 0) return io_failure();
  return static_cast<int64_t>(st.st_size);
}

int file_set_size(os_file& f, uint64_t size) {
  if (f.fd < 0 || size > static_cast<uint64_t>(SHARE_BASE)) return FILE_ERROR;
  while (ftruncate(f.fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return file_code_from_errno(errno);
  }
  return 0;
}

int file_extend(os_file& f, uint64_t size) {
  if (f.fd < 0 || size > static_cast<uint64_t>(SHARE_BASE)) return FILE_ERROR;
  int64_t now = file_size(f);
  if (now < 0) return static_cast<int>(now);
  if (static_cast<uint64_t>(now) >= size) return 0;
  int rc = posix_fallocate(f.fd, now, static_cast<off_t>(size - now));
  if (rc == EOPNOTSUPP || rc == EINVAL)
    return file_set_size(f, size);  // filesystems without reservation
  return rc == 0 ? 0 : file_code_from_errno(rc);
}

int file_flush(os_file& f) {
  if (f.fd < 0) return FILE_ERROR;
  if (fault_due(file_fault::flush_error)) return FILE_ERROR;
  return fsync(f.fd) == 0 ? 0 : file_code_from_errno(errno);
}

int file_flush_data(os_file& f) {
  if (f.fd < 0) return FILE_ERROR;
  if (fault_due(file_fault::flush_error)) return FILE_ERROR;
  return fdatasync(f.fd) == 0 ? 0 : file_code_from_errno(errno);
}

int file_close(os_file& f) {
  if (f.fd < 0) return 0;
  int fd = f.fd;
  f.fd = -1;
  f.locks.reset();
  // Linux releases the descriptor even when close reports an error: never retry it.
  return ::close(fd) == 0 || errno == EINTR ? 0 : file_code_from_errno(errno);
}

static bool overlaps(const file_lock_entry& e, uint64_t offset, uint64_t length) {
  return offset < e.offset + e.length && e.offset < offset + length;
}

int file_lock(os_file& f, uint64_t offset, uint64_t length, bool exclusive, bool try_only) {
  if (f.fd < 0 || !f.locks) return FILE_ERROR;
  if (length == 0 || offset >= static_cast<uint64_t>(SHARE_BASE) ||
      length > static_cast<uint64_t>(SHARE_BASE) - offset)
    return FILE_ERROR;
  file_lock_table& t = *f.locks;
  std::unique_lock<std::mutex> guard(t.lock);
  // Clashes with this open's own locks, checked here because the kernel would merge them.
  auto clashes_with_own = [&] {
    for (const file_lock_entry& e : t.ranges)
      if (overlaps(e, offset, length) && (exclusive || e.exclusive)) return true;
    return false;
  };
  while (clashes_with_own()) {
    if (try_only) return FILE_LOCK_VIOLATION;
    t.released.wait(guard);
  }
  // Claimed before the kernel call so that other threads of this open see it.
  t.ranges.push_back({offset, length, exclusive});
  guard.unlock();
  int rc = ofd_lock(f.fd, try_only ? F_OFD_SETLK : F_OFD_SETLKW, exclusive ? F_WRLCK : F_RDLCK,
                    static_cast<off_t>(offset), static_cast<off_t>(length));
  if (rc == 0) return 0;
  int err = errno;
  guard.lock();
  for (size_t i = t.ranges.size(); i-- > 0;) {
    const file_lock_entry& e = t.ranges[i];
    if (e.offset == offset && e.length == length && e.exclusive == exclusive) {
      t.ranges.erase(t.ranges.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  t.released.notify_all();
  if (err == EAGAIN || err == EACCES || err == EDEADLK) return FILE_LOCK_VIOLATION;
  if (err == EBADF) return FILE_ACCESS_DENIED;  // an exclusive lock needs write access
  return file_code_from_errno(err);
}

int file_unlock(os_file& f, uint64_t offset, uint64_t length) {
  if (f.fd < 0 || !f.locks) return FILE_ERROR;
  file_lock_table& t = *f.locks;
  std::lock_guard<std::mutex> guard(t.lock);
  size_t found = t.ranges.size();
  for (size_t i = 0; i < t.ranges.size(); ++i) {
    if (t.ranges[i].offset == offset && t.ranges[i].length == length) {
      found = i;
      if (t.ranges[i].exclusive) break;
    }
  }
  if (found == t.ranges.size()) return FILE_NOT_LOCKED;
  t.ranges.erase(t.ranges.begin() + static_cast<ptrdiff_t>(found));
  // Release only the bytes no other shared lock of this open still covers, so
  // that no other process can slip in between.
  std::vector<std::pair<uint64_t, uint64_t>> free_parts{{offset, offset + length}};
  for (const file_lock_entry& e : t.ranges) {
    std::vector<std::pair<uint64_t, uint64_t>> next;
    for (auto [lo, hi] : free_parts) {
      uint64_t elo = e.offset, ehi = e.offset + e.length;
      if (ehi <= lo || hi <= elo) {
        next.push_back({lo, hi});
        continue;
      }
      if (lo < elo) next.push_back({lo, elo});
      if (ehi < hi) next.push_back({ehi, hi});
    }
    free_parts.swap(next);
  }
  int rc = 0;
  for (auto [lo, hi] : free_parts) {
    if (ofd_lock(f.fd, F_OFD_SETLK, F_UNLCK, static_cast<off_t>(lo), static_cast<off_t>(hi - lo)) !=
        0)
      rc = file_code_from_errno(errno);
  }
  t.released.notify_all();
  return rc;
}

int file_delete(std::string_view name) {
  std::string path;
  if (!make_path(name, path)) return FILE_INVALID_NAME;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FILE_ACCESS_DENIED;
  return ::unlink(path.c_str()) == 0 ? 0 : file_code_from_errno(errno);
}

int file_rename(std::string_view from, std::string_view to) {
  std::string a, b;
  if (!make_path(from, a) || !make_path(to, b)) return FILE_INVALID_NAME;
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return FILE_ALREADY_EXISTS;
  if (errno != EINVAL && errno != ENOSYS) return file_code_from_errno(errno);
  // Filesystems without no-replace renames: check first, then rename.
  struct stat st;
  if (lstat(b.c_str(), &st) == 0) return FILE_ALREADY_EXISTS;
  return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : file_code_from_errno(errno);
}

int file_replace(std::string_view from, std::string_view to) {
  std::string a, b;
  if (!make_path(from, a) || !make_path(to, b)) return FILE_INVALID_NAME;
  return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : file_code_from_errno(errno);
}

int file_create_directory(std::string_view name) {
  std::string path;
  if (!make_path(name, path)) return FILE_INVALID_NAME;
  if (::mkdir(path.c_str(), 0755) == 0) return 0;
  return errno == EEXIST ? FILE_ALREADY_EXISTS : file_code_from_errno(errno);
}

int file_free_disk_space(std::string_view path_name, uint64_t& free_bytes) {
  free_bytes = 0;
  std::string path;
  if (!make_path(path_name, path)) return FILE_INVALID_NAME;
  struct statvfs vs;
  if (statvfs(path.c_str(), &vs) != 0) return file_code_from_errno(errno);
  free_bytes = static_cast<uint64_t>(vs.f_bavail) * static_cast<uint64_t>(vs.f_frsize);
  return 0;
}

std::string file_name_from_utf16(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

void file_inject_fault(file_fault kind, int nth) {
  fault_countdown[static_cast<int>(kind)].store(nth < 0 ? 0 : nth, std::memory_order_relaxed);
}

void file_clear_faults() {
  for (auto& c : fault_countdown) c.store(0, std::memory_order_relaxed);
}

int file_write_replace(std::string_view name, std::span<const uint8_t> data, unsigned mode) {
  std::string path;
  if (!make_path(name, path)) return FILE_INVALID_NAME;
  static std::atomic<unsigned> serial{0};
  std::string temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return file_code_from_errno(errno);
  os_file f;
  f.fd = fd;
  f.locks = std::make_unique<file_lock_table>();
  int rc = 0;
  int64_t n = file_write(f, data);
  if (n < 0)
    rc = static_cast<int>(n);
  else if (n != static_cast<int64_t>(data.size()))
    rc = FILE_ERROR;
  if (rc == 0) rc = file_flush(f);
  if (int c = file_close(f); rc == 0) rc = c;
  if (rc == 0) rc = file_replace(temp, path);
  if (rc != 0) ::unlink(temp.c_str());
  return rc;
}

int file_create_directories(std::string_view name, unsigned mode) {
  std::string path;
  if (!make_path(name, path)) return FILE_INVALID_NAME;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return file_code_from_errno(errno);
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return file_code_from_errno(errno);
  return S_ISDIR(st.st_mode) ? 0 : FILE_PATH_NOT_FOUND;
}
