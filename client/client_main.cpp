// The client's main program for both client modes.
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "client/client_main.h"
#include "client/client_start.h"
#include "client/client_states.h"
#include "client/user_port.h"
#include "core/process_role.h"
#include "core/trace.h"

namespace {

// Until the connection exists every run ends here, and says how far it got.
int end_before_connection() {
  std::fputs(process_role == PROCESS_ROLE_CHAT_CLIENT
                 ? "kerova: the chat client role is not built yet past its start\n"
                 : "kerova: the client role is not built yet past its start\n",
             stderr);
  trace_printf("client start done; no connection yet\n");
  return 1;
}

}  // namespace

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
      return end_before_connection();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(state_timer_ms.load()));
  }
  // The connection, the channel threads and the main window come next; until
  // they exist the client says so rather than pretends to run.
  return end_before_connection();
}
