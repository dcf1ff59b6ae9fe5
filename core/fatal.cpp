#include "core/fatal.h"

#include "core/crash.h"

[[noreturn]] void fatal_check_failed(const char* what) {
  // The crash report path (or, before the handler is installed, a line on
  // the standard error and an abort); safe even with locks held.
  crash_report_failed_check(what);
}
