// A program that crashes on purpose, the way its first argument says, with
// the crash handler installed. The crash tests run it and read its report.
// Lines marked "crash-line:" are where the tests expect the report to point.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/crash.h"
#include "core/fatal.h"
#include "platform/program_path.h"

namespace {

volatile uintptr_t bad_address = 16;
volatile int zero = 0;
volatile int sink = 0;
std::atomic<int> ready{0};

[[gnu::noinline]] void write_bad_pointer() {
  *reinterpret_cast<volatile int*>(bad_address) = 1;  // crash-line: write
}

[[gnu::noinline]] void read_bad_pointer() {
  sink = *reinterpret_cast<volatile int*>(bad_address);  // crash-line: read
}

[[gnu::noinline]] void divide_by_zero() {
  sink = 100 / zero;  // crash-line: divide
}

[[gnu::noinline]] void run_illegal_instruction() {
  __builtin_trap();  // crash-line: illegal
}

[[gnu::noinline]] void call_abort() {
  std::abort();  // crash-line: abort
}

[[gnu::noinline]] void fail_check() {
  fatal_check_failed("victim invariant");  // crash-line: check
}

[[gnu::noinline]] int overflow_stack(int depth) {  // crash-line: overflow-entry
  volatile char block[2048];
  block[0] = static_cast<char>(depth);
  if (depth == zero - 1) return 0;              // never: only quiets the compiler
  return overflow_stack(depth + 1) + block[0];  // crash-line: overflow
}

[[gnu::noinline]] void recurse_then_crash(int depth) {
  if (depth == 0) {
    write_bad_pointer();
    return;
  }
  recurse_then_crash(depth - 1);  // crash-line: recursion
  sink = depth;                   // keeps the call from becoming a jump
}

void crash_in_new_thread(void (*crash)()) {
  std::thread t([crash] {
    install_thread_crash_stack();
    crash();
  });
  t.join();
}

[[gnu::noinline]] void crash_together() {
  // Both threads meet, then both write through the bad pointer.
  ready.fetch_add(1);
  while (ready.load() < 2) {
  }
  write_bad_pointer();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crash_victim KIND\n");
    return 2;
  }
  const char* kind = argv[1];
  bool write_report = !(argc > 2 && std::strcmp(argv[2], "no-report") == 0);
  set_program_path(argv[0]);  // as the program's entry does
  install_crash_handler(write_report, true);

  if (!std::strcmp(kind, "write"))
    write_bad_pointer();
  else if (!std::strcmp(kind, "read"))
    read_bad_pointer();
  else if (!std::strcmp(kind, "divide"))
    divide_by_zero();
  else if (!std::strcmp(kind, "illegal"))
    run_illegal_instruction();
  else if (!std::strcmp(kind, "abort"))
    call_abort();
  else if (!std::strcmp(kind, "check"))
    fail_check();
  else if (!std::strcmp(kind, "overflow"))
    sink = overflow_stack(0);
  else if (!std::strcmp(kind, "recursion"))
    recurse_then_crash(500);
  else if (!std::strcmp(kind, "thread"))
    crash_in_new_thread(divide_by_zero);
  else if (!std::strcmp(kind, "thread-overflow"))
    crash_in_new_thread([] { sink = overflow_stack(0); });
  else if (!std::strcmp(kind, "two-threads")) {
    std::thread a([] {
      install_thread_crash_stack();
      crash_together();
    });
    std::thread b([] {
      install_thread_crash_stack();
      crash_together();
    });
    a.join();
    b.join();
  } else if (!std::strcmp(kind, "append")) {
    append_crash_report_text("victim note %d\n", 7);
    write_bad_pointer();
  } else {
    std::fprintf(stderr, "crash_victim: unknown kind %s\n", kind);
    return 2;
  }
  std::fprintf(stderr, "crash_victim: did not crash\n");
  return 0;
}
