// The chat client's terminal.
#include "client/app/terminal_chat.h"

// Built by the chat branch.
void start_terminal_chat() {}
void run_terminal_chat_step() {}
