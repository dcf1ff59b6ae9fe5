// The one way to fail. A call that returns a failure code is traced with
// trace_failed_call and the operation given up with that code; a failure
// that breaks an invariant (a bad index, a wrong thread, a database the
// server cannot do without) stops the process through the crash handler,
// by fatal_check or fatal_failed_call. A process that cannot start for
// its settings or its machine ends plainly with exit_start_failed.
#pragma once

// Ends the process because the check named by what failed.
[[noreturn]] void fatal_check_failed(const char* what);

// The check itself: stops through fatal_check_failed unless ok.
inline void fatal_check(bool ok, const char* what) {
  if (!ok) fatal_check_failed(what);
}

// Traces "error: <what> returned <code>" (what in the trace's own format,
// with its arguments) and returns code, for the caller to give up with.
int trace_failed_call(int code, const char* what, ...);

// The same trace, then the stop of fatal_check_failed with the text
// "<what> returned <code>".
[[noreturn]] void fatal_failed_call(int code, const char* what, ...);

// The status of a process that could not start (the system's -1).
inline constexpr int START_FAILED_STATUS = 255;

// Ends a process that cannot start with START_FAILED_STATUS, without a
// crash report: nothing in the program broke. The caller has shown or
// traced why.
[[noreturn]] void exit_start_failed();
