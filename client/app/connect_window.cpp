// The headless Connect window.
#include "client/app/connect_window.h"

#include <atomic>
#include <cstring>
#include <string>

#include "client/app/client_start.h"
#include "client/app/client_states.h"
#include "client/app/main_event.h"
#include "client/session/server_connection.h"
#include "client/app/user_port.h"
#include "client/app/window_renderer.h"
#include "client/ui/connect_dialog.h"
#include "client/ui/connect_picture.h"
#include "client/ui/ui_texts.h"

namespace {

// why: the message that tells the user; nullptr when one already did.
void close_without_link(const char* why) {
  if (why) current_user_port().message_box("Connect", why);
  set_main_window_status(1);
  main_event e{};
  e.kind = EVENT_CLOSE_REQUESTED;
  post_main_event(e);
}

std::atomic<uint32_t> posted_failures{0};
// The window opened before in this process: the world was left since, and
// the title has told the user that the client is back at Connect.
bool opened_before = false;

// Moves a pending link (the command line's, or a move to another server)
// into the link field; true when it is to be connected at once.
bool take_pending_link() {
  if (client_start_state.pending_link[0] == 0) return false;
  connect_link_field.assign(client_start_state.pending_link,
                            strnlen(client_start_state.pending_link,
                                    sizeof client_start_state.pending_link));
  std::memset(client_start_state.pending_link, 0, sizeof client_start_state.pending_link);
  const bool at_once = client_start_state.connect_at_once != 0;
  client_start_state.connect_at_once = 0;
  return at_once;
}

// Connects to the pending link, or closes: why_without_link is said when
// no link waits.
void connect_pending_link(const char* why_without_link) {
  const bool at_once = take_pending_link();
  if (!at_once) {
    close_without_link(why_without_link);
    return;
  }
  next_connection_automatic = true;
  // A link that does not connect was reported by the attempt itself.
  if (connect_to_server_url() != 0) close_without_link(nullptr);
}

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
  if (window_display_open()) {
    open_connect_dialog();
    return;
  }
  // Opened again: the world was left because the server connection ended.
  connect_pending_link(opened_before ? "the connection to the server was lost"
                                     : "no kerova:// link to connect to");
  opened_before = true;
}

void open_connect_dialog() {
  const bool at_once = take_pending_link();
  user_port& port = current_user_port();
  if (port.is_dialog_open(CONNECT_DIALOG)) {
    if (!at_once) port.post_to_dialog(CONNECT_DIALOG, CONNECT_CODE_SHOW);
  } else {
    connect_window_starts_hidden = at_once;
    port.open_dialog(CONNECT_DIALOG);
    connect_window_starts_hidden = false;
  }
  if (at_once) {
    next_connection_automatic = true;
    port.post_to_dialog(CONNECT_DIALOG, CONNECT_CODE_CONNECT_NOW);
  }
  opened_before = true;
}

void connect_window_failed() {
  if (window_display_open()) {
    current_user_port().post_to_dialog(CONNECT_DIALOG, CONNECT_CODE_FAILED);
    return;
  }
  current_user_port().message_box("Connect", text_in_language(TEXT_SERVER_DEAD));
  client_state = STATE_CHOOSE_SERVER;
  // The dead server was the news; no user is there to choose another.
  connect_pending_link(nullptr);
}
