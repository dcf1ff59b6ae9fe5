// EVENT_TYPE_GET_CRASH_REPORT: a client's crash report, kept in
// "CRASH-REPORTS" when the server keeps them, under the user's name. Its
// length goes into the user's record, and the next login tells the client,
// which then does not send the same report again. Only a logged-in session
// may send one.
#include <cstring>

#include "core/crash.h"
#include "core/trace.h"
#include "core/user_name.h"
#include "db/transaction_guard.h"
#include "server/db_util.h"
#include "server/handlers.h"
#include "server/server_database_link.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "tables/signature2_table.h"

int treat_event_get_crash_report(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) {
    trace_printf("warning: crash report from session %d before its login - refused\n", session);
    return -1;
  }
  char16_t name[user_name_max + 1];
  const session_record& r = session_at(session);
  size_t n = format_user_name(
      name, std::span<const uint8_t, user_names_block_size>(r.name_block, user_names_block_size));
  if (save_crash_report_file(job, std::u16string_view(name, n)) < 0) return -1;
  if (!server_keeps_crash_reports.load()) return 0;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "store_crash_report()");
  uint8_t user[signature2_table::row_size] = {};
  std::memcpy(user, r.user_signature, 16);
  int users = server_tables[server_row::SIGNATURE2];
  db_expect(db_retrieve(users, user, db_equal, "signature"),
            "store_crash_report() : db_retrieve(SIGNATURE2)");
  store_u32(user + signature2_table::crash_report_length.offset, load_u32(job.data() + 4));
  db_expect(db_update(users, user, "signature"), "store_crash_report() : db_update(SIGNATURE2)");
  transaction.commit_or_stop("store_crash_report()");
  return 0;
}
