// inotify on /proc/self/fd/N, so that the watch follows the inode we have
// open whatever its name is now. A queue overflow, or the watch going away,
// counts as a write for good.
#include "platform/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>

file_write_watch::~file_write_watch() {
  if (fd_ >= 0) close(fd_);
}

bool file_write_watch::watch(const os_file& f) {
  if (fd_ >= 0) return !broken_;
  if (broken_ || !f.is_open()) return false;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    broken_ = true;
    return false;
  }
  std::string path = "/proc/self/fd/" + std::to_string(f.fd);
  if (inotify_add_watch(fd_, path.c_str(), IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) <
      0) {
    broken_ = true;
    return false;
  }
  seen_ = true;
  return true;
}

bool file_write_watch::drain() {
  if (fd_ < 0 || broken_) return true;
  alignas(inotify_event) char buffer[4096];
  bool any = false;
  for (;;) {
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN) broken_ = true;
      return any || broken_;
    }
    any = true;
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED)) broken_ = true;
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
}

void file_write_watch::settle() {
  drain();
  seen_ = broken_;
}

bool file_write_watch::written() {
  if (drain()) seen_ = true;
  return seen_ || broken_;
}
