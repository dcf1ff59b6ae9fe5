// Cancelled blockings and the cheat-out pages.
#include "server/blocking.h"

#include <cstring>
#include <limits>
#include <vector>

#include "core/little_endian.h"
#include "core/user_name.h"
#include "db/db.h"
#include "db/db_errors.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/login.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "tables/blocking_table.h"
#include "tables/cheatout_table.h"
#include "tables/signature2_table.h"
#include "world/world.h"

namespace {

// The escaped user's display name, cut to 23 characters, into 46 bytes.
void store_escaped_name(uint8_t out[2 * CHEATOUT_NAME_CHARACTERS], const uint8_t signature[16]) {
  std::memset(out, 0, 2 * CHEATOUT_NAME_CHARACTERS);
  uint8_t user[signature2_table::row_size] = {};
  std::memcpy(user, signature, 16);
  char16_t name[user_name_max + 1];
  size_t n;
  if (db_found(db_retrieve(server_tables[server_row::SIGNATURE2], user, db_equal, "signature"),
               "treat_request_get_blockings() : db_retrieve(SIGNATURE2)")) {
    n = format_user_name(name, std::span<const uint8_t, user_names_block_size>(
                                   user + signature2_table::current, user_names_block_size));
  } else {
    const char16_t unknown[] = u"<unknown>";
    n = sizeof unknown / sizeof unknown[0] - 1;
    std::memcpy(name, unknown, sizeof unknown);
  }
  if (n > CHEATOUT_NAME_CHARACTERS) n = CHEATOUT_NAME_CHARACTERS;
  for (size_t i = 0; i < n; i++) store_u16(out + 2 * i, uint16_t(name[i]));
}

}  // namespace

bool cancel_blocking(uint32_t object_id, const uint8_t signature[16]) {
  int table = server_tables[server_row::BLOCKING];
  uint8_t row[blocking_table::row_size] = {};
  std::memcpy(row + blocking_table::avatar, signature, 16);
  blocking_table::set_object_id(row, object_id);
  if (!db_found(db_retrieve(table, row, db_equal, "id"), "cancel_blocking() : db_retrieve()"))
    return false;
  db_expect(db_delete(table, row, "id"), "cancel_blocking() : db_delete()");
  send_blockings_to_user(signature);
  return true;
}

int treat_request_cancel_blocking(std::span<const uint8_t> job, int32_t s, uint8_t) {
  if (!session_is_logged_in(s)) return -1;
  if (job.size() != 8) return -1;
  channel_output_hold hold(2);  // the new list leaves after the commit
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_cancel_blocking()");
  (void)cancel_blocking(load_u32(job.data() + 4), session_at(s).user_signature);
  transaction.commit_or_stop("treat_request_cancel_blocking()");
  return 0;
}

int treat_request_cheatout(std::span<const uint8_t> job, int32_t s, uint8_t) {
  // The escape acts for the session's user: without a login there is no
  // user, and the rows would name nobody in any domain the peer picks.
  if (!session_is_logged_in(s)) return -1;
  if (job.size() != 7) return -1;
  const uint8_t* signature = session_at(s).user_signature;
  // The new blocking list leaves once the deletions are committed.
  channel_output_hold hold(2);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_cheatout()");
  cancel_user_blockings(true, signature);
  if (job[6] != 0) log_cheat_out_in_area(0, job[4], job[5], signature);
  transaction.commit_or_stop("treat_request_cheatout()");
  return 0;
}

int treat_request_get_blockings(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (!session_is_logged_in(s)) return -1;
  if (job.size() != 12) return -1;
  const uint32_t domain = load_u32(job.data() + 4);
  std::vector<uint8_t> page(16);
  store_u32(page.data(), EVENT_TYPE_BLOCKINGS_PAGE);
  store_u32(page.data() + 4, domain);
  store_u32(page.data() + 8, load_u32(job.data() + 8));
  uint32_t n = 0;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_get_blockings()");
    int table = server_tables[server_row::CHEATOUT];
    uint8_t row[cheatout_table::row_size] = {};
    cheatout_table::set_domain_id(row, domain);
    cheatout_table::set_dtf(row, std::numeric_limits<int64_t>::max());
    int rc = db_expect(db_retrieve(table, row, db_less_or_equal, "domain"),
                       "treat_request_get_blockings() : db_retrieve()", db_err_no_record);
    while (rc >= 0 && cheatout_table::domain_id_of(row) == domain && n < CHEATOUT_PAGE_MAX) {
      size_t at = page.size();
      page.resize(at + CHEATOUT_ENTRY_SIZE);
      store_i64(page.data() + at, cheatout_table::dtf_of(row));
      store_u32(page.data() + at + 8, cheatout_table::object_id_of(row));
      store_escaped_name(page.data() + at + 12, row + cheatout_table::avatar);
      n++;
      rc = db_expect(db_retrieve(table, row, db_less, "domain"),
                     "treat_request_get_blockings() : db_retrieve()", db_err_no_record);
    }
    transaction.commit_or_stop("treat_request_get_blockings()");
  }
  store_u32(page.data() + 12, n);
  server_put_job(channel, uint32_t(s), page);
  return 0;
}
