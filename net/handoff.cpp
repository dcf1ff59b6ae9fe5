// Futex sleeps and wake-ups, and the pieces of the brief spin.
#include "net/handoff.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit word");

void futex_sleep(std::atomic<uint32_t>& word, uint32_t expected, int32_t time_out_ms) {
  timespec rest{};
  timespec* limit = nullptr;
  if (time_out_ms >= 0) {
    rest.tv_sec = time_out_ms / 1000;
    rest.tv_nsec = long(time_out_ms % 1000) * 1000000L;
    limit = &rest;
  }
  // EAGAIN (the word changed), EINTR and ETIMEDOUT all return: the caller
  // looks at its condition and its clock again.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, limit,
          nullptr, 0);
}

void futex_wake_one(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
}

uint64_t handoff_clock_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

void handoff_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool processors_to_spare(std::string_view loadavg, uint32_t processors) {
  // "avg1 avg5 avg15 runnable/total last-pid"
  size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = loadavg.find(' ', at);
    if (at == std::string_view::npos) return true;
    ++at;
  }
  uint64_t runnable = 0;
  size_t digits = 0;
  for (; at < loadavg.size() && loadavg[at] >= '0' && loadavg[at] <= '9' && digits < 10; ++at) {
    runnable = runnable * 10 + uint64_t(loadavg[at] - '0');
    ++digits;
  }
  if (digits == 0 || at >= loadavg.size() || loadavg[at] != '/') return true;
  return runnable < processors;
}

namespace {

uint32_t usable_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return uint32_t(CPU_COUNT(&set));
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? uint32_t(n) : 1;
}

}  // namespace

bool processors_to_spare() {
  static const uint32_t processors = usable_processors();
  static const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  static std::atomic<uint64_t> next_check{0};
  static std::atomic<bool> spare{true};
  if (fd < 0) return true;
  const uint64_t now = handoff_clock_ns();
  uint64_t due = next_check.load(std::memory_order_relaxed);
  // One thread reads the count again; the others take the last answer.
  if (now >= due && next_check.compare_exchange_strong(due, now + NET_SPARE_CHECK_NS,
                                                       std::memory_order_relaxed)) {
    char text[128];
    const ssize_t n = pread(fd, text, sizeof text, 0);
    spare.store(n <= 0 || processors_to_spare(std::string_view(text, size_t(n)), processors),
                std::memory_order_relaxed);
  }
  return spare.load(std::memory_order_relaxed);
}
