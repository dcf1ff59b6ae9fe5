// The headless Connect window.
#include "client/connect_window.h"

#include <atomic>
#include <cstring>
#include <string>

#include "client/client_start.h"
#include "client/client_states.h"
#include "client/main_event.h"
#include "client/server_connection.h"
#include "client/user_port.h"

namespace {

constexpr three_language_text dead_server_text{
    " Ce serveur semble mort.", " This server seems to be dead.",
    " Dieser Server scheint tot zu sein."};

void close_without_link(const char* why) {
  current_user_port().message_box("Connect", why);
  set_main_window_status(1);
  main_event e{};
  e.kind = EVENT_CLOSE_REQUESTED;
  post_main_event(e);
}

std::atomic<uint32_t> posted_failures{0};

}  // namespace

void post_connect_window_failed() {
  posted_failures++;
  main_event e{};
  e.kind = 1000;  // no kind of the toolkit's: only wakes the main thread
  post_main_event(e);
}

void run_posted_connect_window_codes() {
  for (uint32_t n = posted_failures.exchange(0); n > 0; --n) connect_window_failed();
}

void open_connect_window() {
  bool at_once = false;
  if (client_start_state.pending_link[0] != 0) {
    connect_link_field.assign(client_start_state.pending_link,
                              strnlen(client_start_state.pending_link,
                                      sizeof client_start_state.pending_link));
    std::memset(client_start_state.pending_link, 0, sizeof client_start_state.pending_link);
    at_once = client_start_state.connect_at_once != 0;
    client_start_state.connect_at_once = 0;
  }
  if (!at_once) {
    close_without_link("no kerova:// link to connect to");
    return;
  }
  next_connection_automatic = true;
  if (connect_to_server_url() != 0) {
    close_without_link("the link could not be connected");
    return;
  }
}

void connect_window_failed() {
  current_user_port().message_box("Connect", text_in_language(dead_server_text));
  client_state = STATE_CHOOSE_SERVER;
  open_connect_window();
}
