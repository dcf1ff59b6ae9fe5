// The trace of a failed call (kept apart from fatal.cpp, which the crash
// tests link alone, without the trace).
#include <cstdarg>
#include <string>

#include "core/fatal.h"
#include "core/format.h"
#include "core/trace.h"

namespace {

std::string failed_call_text(int code, const char* what, va_list args) {
  std::string text = format_string_v(what, args);
  trace_printf("error: %s returned %d\n", text.c_str(), code);
  return text;
}

}  // namespace

int trace_failed_call(int code, const char* what, ...) {
  va_list args;
  va_start(args, what);
  failed_call_text(code, what, args);
  va_end(args);
  return code;
}

[[noreturn]] void fatal_failed_call(int code, const char* what, ...) {
  va_list args;
  va_start(args, what);
  std::string text = failed_call_text(code, what, args);
  va_end(args);
  text = format_string("%s returned %d", text.c_str(), code);
  fatal_check_failed(text.c_str());
}
