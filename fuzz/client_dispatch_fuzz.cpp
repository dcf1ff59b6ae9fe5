// Jobs from the server into the client's channel dispatch, on all eight
// channels and in every client state: the client refuses or handles each,
// and never reads past a job; afterwards INVENTORY.DB passes its full
// check. Channel 6 goes through the cnet6 loop and its table. The input:
//   byte 0   the channel (low 3 bits); bit 3: the job's type is taken from
//            the channel's table (byte 2 picks the row) so that handlers run;
//            bit 4: the chat lines are flushed as the full client does
//            (objects not placed dropped), else as the chat client
//   byte 1   the client state (mod 19)
//   byte 2   the table row
//   byte 3.. the job (its first four bytes replaced by the row's type)
// The client runs in a scratch folder with its databases and a key pair.
// The chat lines the handlers queue are flushed and written as the
// terminal writes them, so that every text a server sends is formatted.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/cache/inventory_check.h"
#include "client/channels/channel6.h"
#include "client/channels/client_channels.h"
#include "client/app/client_settings.h"
#include "client/app/client_start.h"
#include "client/app/client_states.h"
#include "client/session/key_pair.h"
#include "client/session/server_connection.h"
#include "client/session/teleport.h"
#include "client/app/terminal_chat.h"
#include "client/app/user_port.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/chat_lines.h"
#include "core/little_endian.h"
#include "fuzz/fuzz_scratch.h"
#include "core/process_role.h"
#include "net/jobs.h"
#include "net/transport.h"

namespace {

constexpr int32_t server_session = 900;  // never a live slot: every answer is dropped
recording_user_port port;
uint64_t runs = 0;

// The rows of a channel's table as {type, exact size or 0}.
struct table_row {
  uint32_t type;
  bool exact;
  size_t size;
};

std::vector<table_row> rows_of(uint8_t channel) {
  std::vector<table_row> rows;
  if (channel == 6) {
    for (const cnet6_row& r : cnet6_table()) rows.push_back({r.type, r.rule == SIZE_EXACT, size_t(r.a)});
  } else {
    for (const client_job_row& r : client_channel_table(channel))
      rows.push_back({r.type, r.rule == SIZE_EXACT, size_t(r.a)});
  }
  return rows;
}

// What the Conversation window and the terminal make of the queued lines.
void show_chat_lines(bool as_full_client) {
  const uint8_t role = process_role;
  if (as_full_client) process_role = PROCESS_ROLE_CLIENT;
  flush_pending_window_items();
  process_role = role;
  size_t bytes = 0;
  for (const chat_line_record& r : take_chat_lines()) {
    std::u16string name;
    if (!chat_speaker_name(r, name)) name = u"?";
    bytes += terminal_chat_text(r, name, (r.avatar_id & 1) != 0).size();
  }
  if (bytes > (1u << 30)) std::abort();  // keeps the texts from being optimised away
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_scratch::make_paths_absolute(argc, argv);
  std::string folder = fuzz_scratch::make_folder_removed_at_exit("/tmp/kerova-fuzz-client-XXXXXX");
  const char* pattern = folder.c_str();
  if (chdir(pattern) != 0) std::abort();
  set_user_port(&port);
  process_role = PROCESS_ROLE_CHAT_CLIENT;
  std::string_view args[] = {"kerova_chat"};
  if (run_client_start(1, args, client_start_options{false}) != CLIENT_START_OK) std::abort();
  if (store_profile_name(u"Fuzzer") != 0) std::abort();
  if (generate_key_pair([] { return true; }) != 0) std::abort();
  if (open_transport(net_process_transport(), 0, true, UDP_IPV4_ONLY, pattern) != 0) std::abort();
  set_leave_wait_ms(0);
  cnet6_disconnect = [](int32_t, bool) {};
  // Every third object is placed.
  chat_object_place_known = [](int32_t id) { return id % 3 == 0; };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  uint8_t channel = data[0] & 7;
  bool typed = (data[0] & 8) != 0;
  std::vector<uint8_t> job(data + 3, data + size);
  std::vector<table_row> table = rows_of(channel);
  if (typed && !table.empty()) {
    const table_row& row = table[data[2] % table.size()];
    if (job.size() < 4) job.resize(4);
    // Most inputs then have the row's exact size, so its handler runs.
    if (row.exact && (data[2] & 0x80) == 0) job.resize(row.size);
    store_u32(job.data(), row.type);
  }
  reset_server_connection();
  server_connection.connection_id = server_session;
  client_state = data[1] % 19;
  // An exact copy, so that a read past the job is a read past its allocation.
  std::vector<uint8_t> exact(job);
  exact.shrink_to_fit();
  if (channel == 6) {
    cnet6_treat_job(server_session, std::move(exact));
    cnet6_treat_notice(GET_JOB_TIME_OUT, -1);  // the cached events applied
  } else {
    (void)dispatch_client_job(channel, server_session, exact);
  }
  (void)take_world_jobs();
  show_chat_lines((data[0] & 16) != 0);
  if (runs % 256 == 0) clear_basic_info_caches();  // the names asked for stay bounded
  port.messages.clear();
  port.clear_window_calls();
  if (++runs % 16 == 0) {
    std::string problems = check_inventory_database();
    if (!problems.empty()) {
      std::fprintf(stderr, "inventory check failed:\n%s", problems.c_str());
      std::abort();
    }
  }
  std::memset(client_start_state.pending_link, 0, sizeof client_start_state.pending_link);
  client_start_state.connect_at_once = 0;
  return 0;
}
