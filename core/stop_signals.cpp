// SIGTERM and SIGINT through a signalfd; request_stop wakes the waiter
// through an eventfd of its own, so that a stop asked from inside the
// process looks the same as a signal.
#include "core/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

std::atomic<int> signal_fd{-1};
std::atomic<int> wake_fd{-1};
std::atomic<int> taken{0};

int open_wake_fd() {
  int fd = wake_fd.load();
  if (fd >= 0) return fd;
  int made = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (made < 0) return -1;
  int expected = -1;
  if (!wake_fd.compare_exchange_strong(expected, made)) {
    close(made);
    return expected;
  }
  return made;
}

// Takes a signal that is there, without waiting.
void take_pending_signal() {
  int fd = signal_fd.load();
  if (fd < 0) return;
  signalfd_siginfo info;
  ssize_t n = read(fd, &info, sizeof info);
  if (n == ssize_t(sizeof info)) {
    int expected = 0;
    taken.compare_exchange_strong(expected, int(info.ssi_signo));
  }
}

}  // namespace

int install_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  if (signal_fd.load() < 0) {
    int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      return -1;
    }
    signal_fd = fd;
  }
  if (open_wake_fd() < 0) return -1;
  return 0;
}

int wait_for_stop_signal(uint32_t milliseconds) {
  if (int s = taken.load()) return s;
  take_pending_signal();
  if (int s = taken.load()) return s;
  pollfd fds[2];
  int n = 0;
  if (signal_fd.load() >= 0) fds[n++] = {signal_fd.load(), POLLIN, 0};
  int w = open_wake_fd();
  if (w >= 0) fds[n++] = {w, POLLIN, 0};
  // poll takes an int of milliseconds: a day's sleep fits many times.
  int r;
  do {
    r = poll(fds, nfds_t(n), int(milliseconds));
  } while (r < 0 && errno == EINTR);
  if (r > 0) take_pending_signal();
  return taken.load();
}

int stop_signal_taken() {
  if (taken.load() == 0) take_pending_signal();
  return taken.load();
}

void request_stop(int signal_number) {
  int expected = 0;
  taken.compare_exchange_strong(expected, signal_number);
  int w = open_wake_fd();
  if (w >= 0) {
    uint64_t one = 1;
    ssize_t r = write(w, &one, sizeof one);
    (void)r;
  }
}

const char* stop_signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default: {
      static thread_local char text[24];
      std::snprintf(text, sizeof text, "signal %d", signal_number);
      return text;
    }
  }
}

void reset_stop_for_tests() {
  taken = 0;
  int w = wake_fd.load();
  if (w >= 0) {
    uint64_t value;
    ssize_t r = read(w, &value, sizeof value);
    (void)r;
  }
}
