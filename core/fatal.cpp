#include "core/fatal.h"

#include <cstdlib>

#include "core/crash.h"

[[noreturn]] void fatal_check_failed(const char* what) {
  // The crash report path (or, before the handler is installed, a line on
  // the standard error and an abort); safe even with locks held.
  crash_report_failed_check(what);
}

[[noreturn]] void exit_start_failed() { std::exit(START_FAILED_STATUS); }
