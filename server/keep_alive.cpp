// Statistics keep-alives, client activity and the web server's setting.
#include "server/keep_alive.h"
#include "web/web.h"

#include "core/time.h"
#include "platform/clock.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "server/db_util.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "server/statistics.h"

std::atomic<uint8_t> web_server_setting{0};

int handle_statistics_keep_alive(job_bytes job, int32_t session, uint8_t) {
  time_stamp now = clock_read_stamp();
  int64_t sent = int64_t(load_u64(job.data() + 4));
  // Differences of stamps from 1601 to 9999 fit; anything else is far off.
  __int128 delta = __int128(now) - __int128(sent);
  if (delta < 0) delta = -delta;
  if (delta < KEEP_ALIVE_CLOCK_WINDOW) {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "handle_statistics_keep_alive()");
    record_statistics_hour(now);
    transaction.commit_or_stop("handle_statistics_keep_alive()");
  }
  // A statistics keep-alive always ends its connection.
  server_port().disconnect_session(uint32_t(session), true);
  return 0;
}

int handle_client_activity(job_bytes job, int32_t session, uint8_t) {
  if (session < 0 || session >= SESSION_COUNT) return -1;
  session_records[session].activity_bits |= load_u32(job.data() + 4);
  return 0;
}

int handle_change_settings(job_bytes job, int32_t session, uint8_t) {
  // Only a logged-in administrator may change what the web site does.
  if (!session_is_logged_in(session) || !session_records[session].administrator) {
    trace_printf(
        "warning: handle_change_settings() : session=%d is not a logged-in administrator - "
        "ignored\n",
        session);
    return 0;
  }
  web_server_setting = job[4];
  web_trace_switch = job[4] != 0;
  return 0;
}
