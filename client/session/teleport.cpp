// Orders to move elsewhere, the polite leave, the built-in links.
#include "client/session/teleport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "client/app/client_start.h"
#include "client/session/own_position.h"
#include "client/session/server_connection.h"
#include "client/session/server_link.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "net/transport.h"

std::atomic<bool> channel7_container_work{true};
std::u16string last_opened_web_link;

namespace {

std::atomic<uint32_t> leave_wait_ms{1000};

// Public world servers known to every new client.
constexpr const char* default_server_addresses[3] = {"203.0.113.10", "198.51.100.20",
                                                     "[2001:db8::30]"};

// The host of the job, up to its first zero (the field holds 256 bytes).
std::string host_of(std::span<const uint8_t> job) {
  const char* host = reinterpret_cast<const char*>(job.data() + 20);
  return std::string(host, strnlen(host, 256));
}

// Sets the pending link and leaves for it; a link that does not fit the
// pending field is not cut (a cut link names another place): traced, and
// the client stays.
void leave_for_link(const std::string& link) {
  if (link.size() > pending_link_capacity) {
    trace_printf("error: link of %u characters too long - not followed\n",
                 unsigned(link.size()));
    return;
  }
  std::memset(client_start_state.pending_link, 0, sizeof client_start_state.pending_link);
  std::memcpy(client_start_state.pending_link, link.data(), link.size());
  client_start_state.connect_at_once = 1;
  disconnect_from_server(LEAVE_FOR_OTHER_LINK);
}

}  // namespace

void set_leave_wait_ms(uint32_t ms) { leave_wait_ms = ms; }

void disable_channel7_container_work() { channel7_container_work = false; }

void open_web_link(const std::u16string& link) {
  // The browser is opened by the windows' layer; headless it is only noted.
  last_opened_web_link = link;
  trace_printf("info: web page asked by the server\n");
}

int treat_event_extern_action(uint8_t, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  uint32_t action = load_u32(job.data() + 4);
  uint32_t number = load_u32(job.data() + 16);
  uint16_t port = load_u16(job.data() + 276);
  std::string port_text = port == default_server_port ? "" : ":" + std::to_string(port);
  std::string host = host_of(job);
  if (action == 0 || action == 1) {
    leave_for_link("kerova://" + host + port_text + (action == 0 ? "/domain" : "/role") +
                   std::to_string(number));
  } else if (action == 2) {
    std::string web = "http://" + host + port_text + "/";
    if (number != 0) web += "domain" + std::to_string(number) + "/group.html";
    if (web.size() > 511) web.resize(511);
    open_web_link(std::u16string(web.begin(), web.end()));
  }
  return 0;
}

int treat_event_teleport_to_kerova(uint8_t, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  const char* text = reinterpret_cast<const char*>(job.data() + 4);
  // The field may fill its 256 bytes with no zero.
  leave_for_link(std::string(text, strnlen(text, 256)));
  return 0;
}

void build_disconnect_job(uint8_t reason, std::span<uint8_t, CLIENT_DISCONNECTS_NOW_SIZE> out) {
  std::memset(out.data(), 0, out.size());
  store_u32(out.data(), REQUEST_TYPE_CLIENT_DISCONNECTS_NOW);
  out[4] = reason;
  world_position p = get_my_world_position();
  pack_area_position(p, std::span<uint8_t, packed_position_size>(out.data() + 5, 12));
  store_u16(out.data() + 17, heading_units(heading_angle(p)));
}

void copy_published_position(std::span<uint8_t, 14> out) {
  world_position p = get_my_world_position();
  pack_area_position(p, out.subspan<0, packed_position_size>());
  store_u16(out.data() + 12, heading_units(heading_angle(p)));
}

void teleport_from_server(std::span<const uint8_t, 14> position_and_heading) {
  set_teleport_target(position_from_server(position_and_heading.subspan<0, packed_position_size>(),
                                           int16_t(load_u16(position_and_heading.data() + 12))));
}

void disconnect_from_server(uint8_t reason) {
  int32_t session = server_connection.connection_id;
  if (session < 0) return;
  uint8_t job[CLIENT_DISCONNECTS_NOW_SIZE];
  build_disconnect_job(reason, job);
  put_job(0, uint32_t(session), job);
  wake_net_thread();
  disable_channel7_container_work();
  std::this_thread::sleep_for(std::chrono::milliseconds(leave_wait_ms.load()));
  disconnect_session(uint32_t(session), true);
}

int add_default_servers() {
  for (int i = 0; i < 3; ++i) {
    char text[120];
    std::snprintf(text, sizeof text, "kerova://%s", default_server_addresses[i]);
    int rc = remember_server_url(text, -9 - i, false);
    if (rc < 0) return rc;
  }
  return 0;
}
