// The eventfd behind the descriptor form of locked_queue.
#include "core/locked_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

queue_wake_descriptor::~queue_wake_descriptor() {
  if (fd_ >= 0) close(fd_);
}

void queue_wake_descriptor::open() {
  if (fd_ < 0) fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void queue_wake_descriptor::signal() const {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // Only a count at its limit refuses the write, and that is readable anyway.
  if (write(fd_, &one, sizeof one) < 0) {
  }
}

void queue_wake_descriptor::clear() const {
  if (fd_ < 0) return;
  uint64_t count = 0;
  if (read(fd_, &count, sizeof count) < 0) {
  }
}

bool queue_wake_descriptor::wait_until(std::chrono::steady_clock::time_point deadline) const {
  if (fd_ < 0) return false;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ms = left.count() <= 0 ? 0 : left.count() > 1000000 ? 1000000 : int(left.count());
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, ms);
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    if (ms == 0 || r < 0) return false;
  }
}
