// The client's main program for both client modes.
#include <cstdio>
#include <string_view>

#include "client/client_start.h"
#include "core/entry.h"
#include "core/fatal.h"
#include "core/trace.h"

int client_main(int argument_count, const std::string_view* arguments) {
  int rc = run_client_start(argument_count, arguments);
  if (rc == CLIENT_START_BLOCKED) return 0;
  if (rc != CLIENT_START_OK) {
    std::fprintf(stderr, "kerova: the client start failed (%d)\n", rc);
    return 1;
  }
  // The connection, the channel threads and the main window come next; until
  // they exist the client says so rather than pretends to run.
  std::fputs(process_role == PROCESS_ROLE_CHAT_CLIENT
                 ? "kerova: the chat client role is not built yet past its start\n"
                 : "kerova: the client role is not built yet past its start\n",
             stderr);
  trace_printf("client start done; no connection yet\n");
  return 1;
}
