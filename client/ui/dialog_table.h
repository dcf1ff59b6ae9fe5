// The client's windows by dialog number: each number with its window
// procedure, the handler the toolkit's open_dialog runs (gui/dialog.h). One
// table holds every window of the client; a window built later takes its
// row here. The rows ascend by number, which also keeps a number from
// being given twice: checked at compile time (dialog_table.cpp).
#pragma once

#include <cstdint>
#include <span>

#include "gui/dialog.h"

enum client_dialog : int32_t {
  DIALOG_INSTALL = 1,
  DIALOG_MY_PROFILE = 3,
  DIALOG_CONNECT = 4,
  DIALOG_PEOPLE = 5,
  DIALOG_MESSAGE = 19,
  DIALOG_PROFILE_FIRST = 130,  // .. 139
  DIALOG_CONVERSATION = 1000,
};

struct dialog_row {
  int32_t number;
  const char* name;
  // nullptr while the window has only its headless form.
  dialog_handler procedure;
};

std::span<const dialog_row> client_dialog_table();
// The row of the number; nullptr when no window has it.
const dialog_row* find_client_dialog(int32_t number);

constexpr bool dialog_rows_ascending(std::span<const dialog_row> rows) {
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i - 1].number >= rows[i].number) return false;
  return true;
}
