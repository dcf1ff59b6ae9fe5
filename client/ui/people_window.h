// The People window (dialog 5): the avatars around, with their names and
// distances. Main thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "gui/dialog.h"

inline constexpr int32_t PEOPLE_DIALOG = 5;
// Set while the window is open (the world entry opens it unless it is).
extern std::atomic<bool> people_window_open;
void people_window_procedure(dialog_event* event);
