// The client's main program, for the full client and the chat client.
#pragma once

#include <string_view>

// Runs the client; returns the process status when it ends.
int client_main(int argument_count, const std::string_view* arguments);
