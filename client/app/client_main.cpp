// The client's main program for both client modes.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "client/channels/client_channels.h"
#include "client/app/client_main.h"
#include "client/app/client_start.h"
#include "client/app/client_states.h"
#include "client/app/main_event.h"
#include "client/session/teleport.h"
#include "client/app/user_port.h"
#include "client/app/world_start.h"
#include "core/fatal.h"
#include "core/trace.h"
#include "net/transport.h"
#include "tables/schema_client.h"

namespace {

// A profile left without a name (no more input) leaves nothing to do.
void end_without_name() {
  current_user_port().message_box("Kerova", "no valid user name given");
  main_event e{};
  e.kind = EVENT_CLOSE_REQUESTED;
  post_main_event(e);
  set_main_window_status(1);
}

void profile_step_or_end() {
  ask_profile_name_step();
  if (client_state == STATE_PROFILE_WINDOW) end_without_name();
}

}  // namespace

int client_main(int argument_count, const std::string_view* arguments) {
  int rc = run_client_start(argument_count, arguments);
  if (rc == CLIENT_START_BLOCKED) return 0;
  if (rc == CLIENT_START_BAD_SETTINGS) exit_start_failed();
  if (rc != CLIENT_START_OK) {
    std::fprintf(stderr, "kerova: the client start failed (%d)\n", rc);
    return 1;
  }
  if (add_default_servers() < 0) trace_printf("warning: built-in server links not stored\n");
  install_close_signals();
  state_hooks.open_profile_step = profile_step_or_end;
  state_hooks.start_world = start_world;
  state_hooks.run_chat_client_frame = run_chat_client_frame;
  // The transport and its channel threads come last.
  rc = init_net(0, true);
  if (rc != 0) {
    std::fprintf(stderr, "kerova: the network could not start (%d)\n", rc);
    return 1;
  }
  start_client_channel_threads();
  int status = run_main_window();
  // The channel threads wait on the transport for the life of the process,
  // so the process ends here, its databases closed, without running the
  // destructors of what those threads still use.
  if (close_cache_database() < 0) trace_printf("error: close_cache_database()\n");
  if (close_inventory_database() < 0) trace_printf("error: close_inventory_database()\n");
  trace_printf("info: client ends (%d)\n", status);
  std::fflush(nullptr);
  std::_Exit(status);
}
