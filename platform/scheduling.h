// Timer precision of the process. Linux has no process-wide timer
// resolution: sleeps are already precise to tens of microseconds, and what
// coalesces wake-ups is each thread's timer slack, inherited by the threads
// it starts.
#pragma once

// Sets the calling thread's timer slack to the least (precise) or back to the default; 0 or -1.
int set_precise_timers(bool precise);
// The calling thread's timer slack in nanoseconds, -1 on failure.
long get_timer_slack_ns();
