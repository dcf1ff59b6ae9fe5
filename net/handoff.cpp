// Futex sleeps and wake-ups, and the pieces of the brief spin.
#include "net/handoff.h"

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

void handoff_yield() { sched_yield(); }

