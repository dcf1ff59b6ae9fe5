#include "platform/scheduling.h"

#include <sys/prctl.h>

int set_precise_timers(bool precise) {
  // 0 restores the thread's default slack.
  return prctl(PR_SET_TIMERSLACK, precise ? 1UL : 0UL, 0, 0, 0) == 0 ? 0 : -1;
}

long get_timer_slack_ns() { return prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); }
