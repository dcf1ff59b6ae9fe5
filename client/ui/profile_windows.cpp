// The profile windows.
#include "client/ui/profile_windows.h"

// Built by the profiles branch.
void open_profile_window(const uint8_t[16]) {}
void profile_window_procedure(dialog_event*) {}
