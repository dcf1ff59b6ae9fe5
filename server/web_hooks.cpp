// What the web site reads of the server core: the event log, the login
// links of sessions, the server's own host names, the land counts and the
// script figures.
#include "server/web_hooks.h"

#include <cstring>

#include "server/event_log.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "web/web.h"
#include "world/world.h"

namespace {

void web_event_log_line(const std::u16string& text) { add_event_log_line(u"%S", text.c_str()); }

// n is the full number of a logged-in session: its slot plus the slot's
// login counter, which grows by 1024 at each login.
bool web_session_link(uint32_t n, const uint8_t address[16], uint8_t signature[16],
                      uint8_t& observer) {
  int32_t session = int32_t(n % SESSION_COUNT);
  if (!session_is_logged_in(session)) return false;
  if (uint32_t(session_login_counters[session]) + uint32_t(session) != n) return false;
  const session_record& r = session_records[session];
  if (std::memcmp(r.peer_address, address, 16) != 0) return false;
  std::memcpy(signature, r.user_signature, 16);
  observer = r.privileged_flags[PRIVILEGE_OBSERVER] ? 1 : 0;
  return true;
}

std::string web_own_host_name(bool ipv6) {
  const char* text = ipv6 ? own_ipv6_address_text : own_ipv4_address_text;
  return std::string(text, strnlen(text, 256));
}

void web_area_counts(uint32_t& occupied, uint32_t& free) {
  occupied = map_rented_areas.load();
  free = map_free_areas.load();
}

void web_script_figures(uint32_t& loaded, uint32_t& running, uint64_t& shared, uint64_t& own) {
  script_figures f = read_script_figures();
  loaded = f.loaded;
  running = f.running;
  shared = f.shared_bytes;
  own = f.own_bytes;
}

}  // namespace

void install_web_hooks() {
  web_server_hooks hooks;
  hooks.event_log_line = web_event_log_line;
  hooks.session_link = web_session_link;
  hooks.own_host_name = web_own_host_name;
  hooks.area_counts = web_area_counts;
  hooks.script_figures = web_script_figures;
  hooks.udp_port = server_udp_port.load();
  set_web_server_hooks(hooks);
  set_domain_forum_remover(remove_domain_forum);
}
