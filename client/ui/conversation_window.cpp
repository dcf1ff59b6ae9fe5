// The Conversation window.
#include "client/ui/conversation_window.h"

// Built by the conversation branch.
void conversation_window_procedure(dialog_event*) {}
