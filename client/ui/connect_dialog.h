// The Connect window (dialog 4) on a display: the link field, the list of
// known servers, the selected server's picture and the failure texts.
// Main thread.
#pragma once

#include "gui/dialog.h"

void connect_window_procedure(dialog_event* event);
// Fills the list control from the links used and the servers known.
void fill_known_server_list(int32_t list_control_id);
