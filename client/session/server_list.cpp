// The server-list exchange and the lag table.
#include "client/session/server_list.h"

#include <array>
#include <cstring>
#include <set>

#include "client/app/user_port.h"
#include "client/session/server_connection.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"
#include "tables/inventory_server_url2_table.h"

namespace {

using checksum_key = std::array<uint8_t, 16>;

checksum_key key_of(const uint8_t* p) {
  checksum_key k;
  std::memcpy(k.data(), p, 16);
  return k;
}

uint32_t stamp_of(const uint8_t* entry) { return load_u32(entry + server_list_entry::stamp); }

// Stores one received entry; true when it is now the stored one (seen).
bool merge_entry(int table, const uint8_t* entry) {
  using namespace inventory_server_url2_table;
  uint8_t row[row_size] = {};
  std::memcpy(row, entry, 16);
  int rc = db_expect(db_retrieve(table, row, db_equal, "PRIMARY"),
                     "treat_event_url_list() : db_retrieve()", db_err_no_record);
  if (rc == 0) {
    if (stamp_of(entry) < stamp_of(row)) return false;  // ours is newer: it goes back
    // The local scores after the entry stay.
    std::memcpy(row + 16, entry + 16, server_list_entry::size - 16);
    db_expect(db_update(table, row, "PRIMARY"), "treat_event_url_list() : db_update()");
    return true;
  }
  std::memset(row, 0, row_size);
  std::memcpy(row, entry, server_list_entry::size);
  db_expect(db_insert(table, row), "treat_event_url_list() : db_insert()");
  return true;
}

}  // namespace

int treat_event_url_list(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  uint32_t n = job.size() >= 8 ? load_u32(job.data() + 4) : 0;
  if (job.size() < 8 || n > server_list_max_entries ||
      job.size() != 8 + size_t(n) * server_list_entry::size) {
    trace_printf(
        "channel=%u  session=%d : error: server list of %u bytes for %u entries - "
        "disconnect\n",
        unsigned(channel), session, unsigned(job.size()), n);
    return -1;
  }
  if (inventory_database < 0) {
    // A client without its inventory (a test's) keeps no list.
    trace_printf("channel=%u  session=%d : warning: server list without an inventory - ignored\n",
                 unsigned(channel), session);
    return 0;
  }
  using namespace inventory_server_url2_table;
  const int table = inventory_tables[row_number];
  std::set<checksum_key> seen;
  std::vector<uint8_t> reply(8);
  store_u32(reply.data(), REQUEST_TYPE_URL_LIST);
  uint32_t m = 0;
  {
    db_transaction transaction;
    transaction.begin_or_stop(inventory_database, "treat_event_url_list()");
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* entry = job.data() + 8 + size_t(i) * server_list_entry::size;
      fetch_photo_if_missing(entry + server_list_entry::picture);
      if (merge_entry(table, entry)) seen.insert(key_of(entry));
    }
    const uint32_t now = five_minute_units(clock_read_stamp());
    uint8_t row[row_size] = {};
    int rc = db_expect(db_retrieve(table, row, db_first, "PRIMARY"),
                       "treat_event_url_list() : db_retrieve()", db_err_no_record);
    while (rc == 0 && m < server_list_max_entries) {
      uint32_t stamp = stamp_of(row);
      if (stamp < now && now - stamp > server_list_fresh_units) {
        db_expect(db_delete(table, row, "PRIMARY"), "treat_event_url_list() : db_delete()");
      } else if (!seen.contains(key_of(row))) {
        reply.insert(reply.end(), row, row + server_list_entry::size);
        ++m;
      }
      rc = db_expect(db_retrieve(table, row, db_greater, "PRIMARY"),
                     "treat_event_url_list() : db_retrieve()", db_err_no_record);
    }
    store_u32(reply.data() + 4, m);
    transaction.commit_or_stop("treat_event_url_list()");
  }
  window_put_job(channel, session, reply);
  return 0;
}

checked_mutex lag_lock;
lag_table lag_information;
bool lag_request_pending = false;

void raise_lag_request() {
  checked_lock g(lag_lock);
  lag_request_pending = true;
}

int treat_event_get_lag_info(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  if (!is_server_session(session)) return -1;
  uint32_t n = job.size() >= 8 ? load_u32(job.data() + 4) : 0;
  if (job.size() < 8 || n > lag_max_rows || job.size() != 8 + size_t(n) * lag_row_size) {
    trace_printf(
        "channel=%u  session=%d : error: lag table of %u bytes for %u rows - "
        "disconnect\n",
        unsigned(channel), session, unsigned(job.size()), n);
    return -1;
  }
  lag_table fresh;
  fresh.n = n;
  fresh.rows.assign(job.begin() + 8, job.end());
  {
    checked_lock g(lag_lock);
    std::swap(lag_information, fresh);
    lag_request_pending = false;
  }
  current_user_port().post_to_dialog(23, 200);
  return 0;
}

void sanitize_file_name(char* text, size_t n) {
  for (size_t i = 0; i < n && text[i] != 0; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      text[i] = char(c - 'A' + 'a');
    else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_'))
      text[i] = '-';
  }
}
