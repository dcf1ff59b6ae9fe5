// The installation, My Profile and message windows.
#include "client/ui/start_windows.h"

// Built by the start branch.
void install_window_procedure(dialog_event*) {}
void my_profile_window_procedure(dialog_event*) {}
void message_dialog_procedure(dialog_event*) {}
void show_message_dialog(std::u16string_view, std::u16string_view) {}
