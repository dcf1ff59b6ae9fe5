// The client's main program for both client modes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "client/app/client_main.h"
#include "client/app/client_start.h"
#include "client/app/client_wiring.h"
#include "client/app/main_event.h"
#include "client/channels/client_channels.h"
#include "client/session/appearance.h"
#include "client/session/teleport.h"
#include "core/fatal.h"
#include "core/trace.h"
#include "net/transport.h"
#include "tables/schema_client.h"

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
  wire_client_program();
  // The transport and its channel threads come last.
  rc = init_net(0, true);
  if (rc != 0) {
    std::fprintf(stderr, "kerova: the network could not start (%d)\n", rc);
    return 1;
  }
  start_client_channel_threads();
  int status = run_main_window();
  // The appearance threads read and write the cache: the databases close
  // once they have ended (a few seconds at most: a skin waits for its
  // deadline, then is composed and sent).
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       appearance_threads_alive() > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (appearance_threads_alive() > 0) trace_printf("warning: appearance threads still running at exit\n");
  // The channel threads wait on the transport for the life of the process,
  // so the process ends here, its databases closed, without running the
  // destructors of what those threads still use.
  if (close_cache_database() < 0) trace_printf("error: close_cache_database()\n");
  if (close_inventory_database() < 0) trace_printf("error: close_inventory_database()\n");
  trace_printf("info: client ends (%d)\n", status);
  std::fflush(nullptr);
  std::_Exit(status);
}
