// Failed run-time checks: the process ends abnormally and the crash handler
// reports it.
#pragma once

// Ends the process because the check named by what failed.
[[noreturn]] void fatal_check_failed(const char* what);
