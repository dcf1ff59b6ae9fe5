// Session records and the end of a session.
#include "server/sessions.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/locked_queue.h"
#include "core/trace.h"
#include "core/user_name.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "server/server_database_link.h"
#include "server/db_util.h"
#include "server/event_log.h"
#include "server/job_port.h"
#include "server/positions.h"
#include "server/script_hooks.h"
#include "server/server_state.h"
#include "tables/area_notif_table.h"
#include "tables/domain_notif_table.h"
#include "tables/locked_meshes_table.h"
#include "tables/signature2_table.h"

session_record session_records[SESSION_COUNT];
owning_thread session_login_thread;
uint16_t session_login_counters[SESSION_COUNT];

namespace {
locked_queue<std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE>> server_messages;

constexpr uint32_t COMMAND_SESSION_ENDED = 8;

void check_session(int32_t s, const char* what) {
  if (s < 0 || s >= SESSION_COUNT) fatal_check_failed(what);
}

// Deletes the rows of one session from a table whose index begins with the
// session number at key_offset, each found anew after the previous delete.
void delete_rows_of_session(int table, uint32_t size, uint32_t key_offset, int32_t s,
                            const char* index, const char* what) {
  std::vector<uint8_t> row(size, 0);
  store_u32(row.data() + key_offset, uint32_t(s));
  int r = db_retrieve(table, row, db_greater_or_equal, index);
  while (db_expect(r, what, db_err_no_record) >= 0 &&
         int32_t(load_u32(row.data() + key_offset)) == s) {
    db_expect(db_delete(table, row, index), what);
    r = db_retrieve(table, row, db_greater, index);
  }
}

// The same in a transaction of its own; what names the caller in the trace.
void delete_rows_of_session_in_transaction(int table, uint32_t size, uint32_t key_offset, int32_t s,
                                           const char* what) {
  db_transaction transaction;
  transaction.begin_or_stop(server_database, what);
  delete_rows_of_session(table, size, key_offset, s, "session", what);
  transaction.commit_or_stop(what);
}
}  // namespace

session_record& session_at(int32_t session) {
  check_session(session, "session_at: session number");
  return session_records[session];
}

bool session_is_logged_in(int32_t session) {
  if (session < 0 || session >= SESSION_COUNT) return false;
  if (!server_port().session_in_use(uint32_t(session))) return false;
  return session_records[session].state.load() >= SESSION_LOGGED_IN;
}

void zero_session_record(session_record& r) {
  r.state = 0;
  r.activity_bits = 0;
  std::memset(r.user_signature, 0, sizeof r.user_signature);
  std::memset(r.key_material, 0, sizeof r.key_material);
  std::memset(r.peer_address, 0, sizeof r.peer_address);
  std::memset(r.public_key, 0, sizeof r.public_key);
  std::memset(r.machine_identifier, 0, sizeof r.machine_identifier);
  std::memset(r.name_block, 0, sizeof r.name_block);
  std::memset(r.privileged_flags, 0, sizeof r.privileged_flags);
  r.left_normally = r.leave_code = r.report_end = r.logged_in_before = r.end_handled = 0;
  std::memset(r.server_checksum, 0, sizeof r.server_checksum);
  r.key_extra = 0;
  r.appearance_kind = 0;
  r.voice_setting = 0;
  r.sitting = 0;
  r.seat = 0;
  r.driving = 0;
  r.vehicle_area_key = 0;
  r.ban_flags = 0;
  r.administrator = 0;
  r.client_kind = 0;
  std::memset(r.home_servers, 0, sizeof r.home_servers);
  r.option_bits = 0;
}

void end_session(int32_t s, int) {
  check_session(s, "end_session: session number");
  session_login_thread.assert_held();
  session_record& r = session_records[s];
  if (r.state.load() == SESSION_LOGGED_IN) {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "end_session()");

    uint8_t user[signature2_table::row_size] = {};
    std::memcpy(user, r.user_signature, 16);
    db_expect(db_retrieve(server_tables[server_row::SIGNATURE2], user, db_equal, "signature"),
              "end_session() : db_retrieve(SIGNATURE2)");
    get_session_position(user + signature2_table::last_position, s);
    db_expect(db_update(server_tables[server_row::SIGNATURE2], user, "signature"),
              "end_session() : db_update(SIGNATURE2)");

    delete_session_mesh_locks(s);

    if (!r.privileged_flags[PRIVILEGE_OBSERVER]) {
      char16_t name[user_name_max + 1];
      format_user_name(name, std::span<const uint8_t, user_names_block_size>(
                                 r.name_block, user_names_block_size));
      append_event_log_line(r.left_normally ? u"%S LEAVES" : u"%S LEAVES (DISCONNECTED)", name);
      trace_printf("           session=%d : close connection\n", s);
    }

    if (!r.end_handled) {
      notify_login_subscribers(false, r.user_signature);
      if (r.report_end) {
        std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE> m{};
        std::memcpy(m.data(), server_identifier, 8);
        store_u32(m.data() + 8, COMMAND_SESSION_ENDED);
        std::memcpy(m.data() + 12, r.user_signature, 16);
        store_u16(m.data() + 60, 1);
        store_u16(m.data() + 62, r.leave_code);
        queue_server_message(m);
      }
      r.end_handled = 1;
    }

    if (r.sitting) notify_avatar_unsits(r.seat, r.user_signature);

    transaction.commit_or_stop("end_session()");
  }
  r.state = SESSION_CONNECTED;
}

void clear_session(int32_t s, int) {
  check_session(s, "clear_session: session number");
  session_login_thread.assert_held();
  zero_session_record(session_records[s]);
}

void delete_area_subscriptions(int32_t s) {
  check_session(s, "delete_area_subscriptions: session number");
  // index "session" = (cs, x, y)
  delete_rows_of_session_in_transaction(server_tables[server_row::AREA_NOTIF],
                                        area_notif_table::row_size, area_notif_table::cs, s,
                                        "delete_area_subscriptions()");
}

void delete_domain_subscriptions(int32_t s) {
  check_session(s, "delete_domain_subscriptions: session number");
  // index "session" = (cs, domain_id)
  delete_rows_of_session_in_transaction(server_tables[server_row::DOMAIN_NOTIF],
                                        domain_notif_table::row_size, domain_notif_table::cs, s,
                                        "delete_domain_subscriptions()");
}

void delete_session_mesh_locks(int32_t s) {
  check_session(s, "delete_session_mesh_locks: session number");
  // index "session" = (session, id, mesh_nr)
  delete_rows_of_session(server_tables[server_row::LOCKED_MESHES], locked_meshes_table::row_size,
                         locked_meshes_table::session, s, "session", "delete_session_mesh_locks()");
}

void schedule_session_close(uint32_t delay_ms, int32_t s) {
  check_session(s, "schedule_session_close: session number");
  if (!server_port().session_in_use(uint32_t(s))) return;
  server_port().schedule_session_close(uint32_t(s), delay_ms);
}

void queue_server_message(std::span<const uint8_t, SERVER_MESSAGE_RECORD_SIZE> record) {
  std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE> copy;
  std::memcpy(copy.data(), record.data(), SERVER_MESSAGE_RECORD_SIZE);
  server_messages.push(copy);
}

size_t take_queued_server_messages(
    std::vector<std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE>>& out) {
  std::vector<std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE>> taken = server_messages.take_all();
  out.insert(out.end(), taken.begin(), taken.end());
  return taken.size();
}
