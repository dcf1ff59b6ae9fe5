// The Conversation window (dialog 1000): the lines said around, and the
// field to say one. Main thread.
#pragma once

#include <cstdint>

#include "gui/dialog.h"

inline constexpr int32_t CONVERSATION_DIALOG = 1000;
void conversation_window_procedure(dialog_event* event);
