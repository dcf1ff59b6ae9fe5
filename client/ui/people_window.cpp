// The People window.
#include "client/ui/people_window.h"

std::atomic<bool> people_window_open{false};

// Built by the people branch.
void people_window_procedure(dialog_event*) {}
