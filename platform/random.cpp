#include "platform/random.h"

#include <cerrno>
#include <mutex>
#include <sys/random.h>

namespace {
std::mutex random_lock;  // the random source's lock; a leaf
}

int random_fill(std::span<uint8_t> buf) {
  std::lock_guard<std::mutex> guard(random_lock);
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = getrandom(buf.data() + done, buf.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}
