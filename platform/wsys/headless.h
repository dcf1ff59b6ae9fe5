// The headless window system: windows are records, the clipboard a byte
// block, and file dialogs answer what the test set up.
#pragma once

#include <optional>
#include <vector>

#include "platform/wsys/wsys.h"

// The headless back end's functions.
const wsys_backend& headless_backend();

// Adds a window with its screen rectangle and frame; returns its number.
wsys_window headless_add_window(wsys_rect rect, wsys_frame frame);
// Makes a window the main window (0: none).
void headless_set_main_window(wsys_window window);
// The window with the focus, 0 when none.
wsys_window headless_focus();
// The clipboard: its format and block, as last set.
uint32_t headless_clipboard_format();
std::vector<uint8_t> headless_clipboard();
// Makes the next clipboard call fail.
void headless_fail_clipboard(bool fail);
// The answer of the next file dialog: a path, or nothing for "cancelled".
void headless_answer_file_dialog(std::optional<std::u16string> path);
// The last file dialog request.
const wsys_file_dialog_request& headless_last_file_dialog();
// Forgets every window, the clipboard and the dialog answers.
void headless_reset();
