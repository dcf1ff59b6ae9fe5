// The windows of the client's first steps: the installation in progress
// (dialog 1, while the key pair is made), My Profile (dialog 3, where the
// user name is given and the profile kept) and the message window (dialog
// 19). Main thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "gui/dialog.h"

inline constexpr int32_t INSTALL_DIALOG = 1;
inline constexpr int32_t MY_PROFILE_DIALOG = 3;
inline constexpr int32_t MESSAGE_DIALOG = 19;

void install_window_procedure(dialog_event* event);
void my_profile_window_procedure(dialog_event* event);
void message_dialog_procedure(dialog_event* event);
// A modal message window: returns once the user closed it.
void show_message_dialog(std::u16string_view title, std::u16string_view text);
