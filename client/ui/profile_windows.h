// The profile windows (dialogs 130 to 139): each shows one user's profile
// as the server sends it (EVENT_TYPE_GET_DISPLAY_PROFILE) with its photo.
// Main thread.
#pragma once

#include <cstdint>

#include "gui/dialog.h"

inline constexpr int32_t PROFILE_DIALOG_FIRST = 130;
inline constexpr int32_t PROFILE_DIALOG_LAST = 139;

// Opens a free slot's window for the user (or shows the one already
// showing that user) and asks the server for the profile.
void open_profile_window(const uint8_t user_id[16]);
void profile_window_procedure(dialog_event* event);
