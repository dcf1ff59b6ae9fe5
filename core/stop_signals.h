// The orderly stop of a process on SIGTERM and SIGINT: the signals are
// blocked in every thread and read from a signalfd by the thread that
// waits for them, so the stop runs on that thread, never in a handler.
#pragma once

#include <cstdint>

// Blocks SIGTERM and SIGINT in the calling thread (and so in every thread it
// starts afterwards) and opens the descriptor they are read from. Call it
// before the first thread starts. 0, or -1 when the descriptor cannot be
// made (the signals then end the process as before).
[[nodiscard]] int install_stop_signals();

// Waits up to milliseconds (0: only looks) for a stop: the signal's number,
// or 0 when none came. Once a signal has been taken every later call
// answers it at once.
int wait_for_stop_signal(uint32_t milliseconds);

// The stop taken so far (0: none), without waiting.
int stop_signal_taken();

// Tests and the process itself: a stop as if the signal had come.
void request_stop(int signal_number);

// "SIGTERM", "SIGINT", or "signal N".
const char* stop_signal_name(int signal_number);

// Tests: forgets a taken stop.
void reset_stop_for_tests();
