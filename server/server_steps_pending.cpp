// Steps of server services this server does not offer yet. None of them has
// data to work on: no script, backup stream or exchange exists without its
// service, so each step has nothing to do and reports itself complete.
#include <array>
#include <vector>

#include "core/little_endian.h"
#include "core/trace.h"
#include "server/daily_schedule.h"
#include "server/login.h"
#include "server/server_steps.h"
#include "server/sessions.h"

// Messages to other servers are not sent yet: the queued records are taken
// so that they do not pile up, and each is traced.
void post_queued_server_messages() {
  std::vector<std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE>> taken;
  take_queued_server_messages(taken);
  for (const auto& m : taken) {
    uint32_t command = load_u32(m.data() + 8);
    trace_printf(
        "warning: post_queued_server_messages() : command %u not sent, no exchange between servers "
        "yet\n",
        command);
  }
}

void end_domain_list_request(int32_t) {}
void end_keep_alive_request(int32_t) {}
void world_free_channel7_structures(int32_t session) { release_update_supplier(session); }
void close_backup_stream(int32_t) {}
void domain_list_step() {}
void keep_alive_step() {}
void image_relay_step() {}
int send_event_get_backup(bool& more, int32_t, uint8_t) {
  more = false;
  return 0;
}

// The program file does not replace itself yet: no start follows an update.
bool server_self_update() { return false; }
