// The client's main program for both client modes.
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "client/client_start.h"
#include "client/client_states.h"
#include "client/user_port.h"
#include "core/entry.h"
#include "core/trace.h"

int client_main(int argument_count, const std::string_view* arguments) {
  int rc = run_client_start(argument_count, arguments);
  if (rc == CLIENT_START_BLOCKED) return 0;
  if (rc != CLIENT_START_OK) {
    std::fprintf(stderr, "kerova: the client start failed (%d)\n", rc);
    return 1;
  }
  // Without a window the state timer is this loop. A profile left without a
  // name (no more input) ends the run: nothing else can happen.
  while (client_state != STATE_CHOOSE_SERVER) {
    step_client_state();
    if (client_state == STATE_PROFILE_WINDOW) {
      current_user_port().message_box("Kerova", "no valid user name given");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(state_timer_ms.load()));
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
