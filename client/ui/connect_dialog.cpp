// The Connect window on a display.
#include "client/ui/connect_dialog.h"

// Built by the profiles branch.
void connect_window_procedure(dialog_event*) {}
void fill_known_server_list(int32_t) {}
