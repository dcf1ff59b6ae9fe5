// Opening the connection to a world server from the link field.
#include "client/session/server_connection.h"

#include <array>
#include <cstring>
#include <vector>

#include "client/app/client_states.h"
#include "client/session/key_pair.h"
#include "client/app/user_port.h"
#include "client/ui/ui_texts.h"
#include "client/world/container_wishes.h"
#include "core/trace.h"
#include "net/jobs.h"
#include "net/transport.h"

server_connection_record server_connection;
std::atomic<bool> own_session_invisible{false};
std::string connect_link_field;
bool next_connection_automatic = false;
void (*tell_connect_failure)(ui_text text) = nullptr;

namespace {

void tell_failure(ui_text text) {
  if (tell_connect_failure) {
    tell_connect_failure(text);
    return;
  }
  current_user_port().message_box("Connect", text_in_language(text));
}

}  // namespace

void reset_server_connection() {
  server_connection.connection_id = -1;
  server_connection.clock_offset = 0;
  set_container_link_connected(false);
  std::memset(&server_connection.parts, 0, sizeof server_connection.parts);
  std::memset(&server_connection.peer, 0, sizeof server_connection.peer);
  auto* first = reinterpret_cast<uint8_t*>(&server_connection.user_signature);
  auto* end = reinterpret_cast<uint8_t*>(&server_connection) + sizeof server_connection;
  std::memset(first, 0, size_t(end - first));
}

int connect_to_server_url() {
  trace_printf("\n");
  trace_printf("== Connect ==\n");
  reset_server_connection();
  server_connection.started_automatically = next_connection_automatic ? 1 : 0;
  next_connection_automatic = false;
  server_link link;
  if (accept_server_link(connect_link_field, link) != 0) {
    tell_failure(TEXT_BAD_LINK);
    return -1;
  }
  server_connection.parts = link.parts;
  std::memcpy(server_connection.login_path, link.login_path, login_path_size);
  std::vector<ip_bytes> addresses;
  resolve_host_name(server_connection.parts.host, addresses);
  if (addresses.empty()) {
    tell_failure(TEXT_NO_SUCH_SERVER);
    return -1;
  }
  char text[address_text_capacity] = {};
  format_address(addresses[0].data(), text);
  std::memset(server_connection.parts.host, 0, sizeof server_connection.parts.host);
  std::memcpy(server_connection.parts.host, text, std::strlen(text));
  connect_link_field = rebuild_server_link(server_connection.parts, text);
  std::memcpy(server_connection.peer.ip, addresses[0].data(), 16);
  server_connection.peer.port = uint16_t(server_connection.parts.port);
  client_state = STATE_CONNECTING;

  std::array<uint8_t, key_record_data_size> keys{};
  if (read_key_record(keys) == 0)
    std::memcpy(server_connection.user_signature, keys.data() + key_record_signature_at, 16);
  std::memset(keys.data(), 0, keys.size());
  int session = open_connection(server_connection.peer);
  server_connection.connection_id = session;
  set_container_link_connected(session >= 0);
  if (session < 0) {
    trace_printf("error: open_connection failed\n");
    current_user_port().message_box("Connect", "the link could not be connected");
    client_state = STATE_CHOOSE_SERVER;
    return -1;
  }
  std::array<uint8_t, client_login_job_size> login{};
  build_client_login_job(std::span<const uint8_t, 16>(server_connection.user_signature), login);
  put_job(2, uint32_t(session), login);
  wake_net_thread();
  return 0;
}
