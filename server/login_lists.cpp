// The lists a user receives on arrival: the known servers (EVENT_TYPE_URL_LIST)
// and the user's blockings (EVENT_TYPE_BLOCKINGS).
#include <cstring>
#include <vector>

#include "core/time.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/login.h"
#include "server/server_database_link.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "tables/blocking_table.h"
#include "tables/container2_table.h"
#include "world/world.h"
#include "tables/server_url2_table.h"

namespace {

constexpr uint32_t FRESH_UNITS = 1440;  // five days of 5-minute units

// Rows of the server identifier whose second stamp (651) is within five days.
uint32_t count_recent_rows_of_server(const uint8_t identifier[8], uint32_t t) {
  int table = server_tables[server_row::SERVER_URL2];
  uint8_t row[server_url2_table::row_size] = {};
  std::memcpy(row + server_url2_table::id, identifier, server_url2_table::id.size);
  uint32_t n = 0;
  int r = db_expect(db_retrieve(table, row, db_greater_or_equal, "ID"),
                    "send_server_list() : db_retrieve(ID)", db_err_no_record);
  while (r >= 0 &&
         std::memcmp(row + server_url2_table::id, identifier, server_url2_table::id.size) == 0) {
    uint32_t answered = server_url2_table::answer_time_of(row);
    if (t - answered <= FRESH_UNITS || answered > t) n++;
    r = db_expect(db_retrieve(table, row, db_greater, "ID"), "send_server_list() : db_retrieve(ID)",
                  db_err_no_record);
  }
  return n;
}

}  // namespace

void ensure_server_photo(int32_t s, const uint8_t signature[16]) {
  static const uint8_t zero[16] = {};
  if (std::memcmp(signature, zero, 16) == 0) return;
  int table = server_tables[server_row::CONTAINER2];
  std::vector<uint8_t> page(container2_table::row_size, 0);
  container2_table::set_typ(page.data(), PHOTO_CONTAINER_TYPE);
  std::memcpy(page.data() + container2_table::sign, signature, container2_table::sign.size);
  int r = db_expect(db_retrieve(table, page, db_equal, "PRIMARY"),
                    "ensure_server_photo() : db_retrieve()", db_err_no_record);
  if (r >= 0) {
    container2_table::set_last_use(page.data(),
                                   get_unique_time_stamp());  // in use: not deleted as unused
    db_expect(db_update(table, page, "PRIMARY"), "ensure_server_photo() : db_update()");
    return;
  }
  uint8_t ask[20];
  store_u32(ask, EVENT_TYPE_SENDME_PHOTO);
  std::memcpy(ask + 4, signature, 16);
  server_put_job(4, uint32_t(s), ask);
}

void send_server_list(int32_t s) {
  const uint16_t own_port = server_udp_port.load();
  const bool lists_others = own_port >= 13000 && own_port <= 14999;
  int table = server_tables[server_row::SERVER_URL2];

  std::vector<uint8_t> job(8);
  store_u32(job.data(), EVENT_TYPE_URL_LIST);
  uint32_t n = 0;

  db_transaction transaction;
  transaction.begin_or_stop(server_database, "send_server_list()");
  const uint32_t t = login_day_clock(288);
  uint8_t row[server_url2_table::row_size] = {};
  int r = db_expect(db_retrieve(table, row, db_first, "PRIMARY"),
                    "send_server_list() : db_retrieve()", db_err_no_record);
  while (r >= 0) {
    uint32_t stamp = server_url2_table::information_time_of(row);
    bool fresh = stamp > t || t - stamp <= FRESH_UNITS;
    if (fresh) {
      uint16_t port = server_url2_table::port_of(row);
      // Entries past the job's limit are left out; the client asks again later.
      if (port >= 13000 && port <= 13999 && lists_others && n < URL_LIST_MAX_ENTRIES) {
        size_t at = job.size();
        job.resize(at + URL_LIST_ENTRY_SIZE);
        static_assert(server_url2_table::list_entry_head + server_url2_table::list_entry_tail ==
                      URL_LIST_ENTRY_SIZE);
        std::memcpy(job.data() + at, row, server_url2_table::list_entry_head);
        std::memcpy(job.data() + at + server_url2_table::list_entry_head,
                    row + server_url2_table::photo, server_url2_table::list_entry_tail);
        n++;
      }
      if (port >= 13000 && port <= 13999) ensure_server_photo(s, row + server_url2_table::photo);
    } else {
      uint32_t second = server_url2_table::answer_time_of(row);
      bool old = !(second > t || t - second <= FRESH_UNITS);
      if (old || count_recent_rows_of_server(row + server_url2_table::id, t) > 1)
        db_expect(db_delete(table, row, "PRIMARY"), "send_server_list() : db_delete()");
    }
    r = db_expect(db_retrieve(table, row, db_greater, "PRIMARY"),
                  "send_server_list() : db_retrieve()", db_err_no_record);
  }
  transaction.commit_or_stop("send_server_list()");
  store_u32(job.data() + 4, n);
  server_put_job(7, uint32_t(s), job);
}

void send_blockings(bool only_when_flagged, int32_t s) {
  int table = server_tables[server_row::BLOCKING];
  const uint8_t* user = session_at(s).user_signature;
  std::vector<uint8_t> job(8);
  store_u32(job.data(), EVENT_TYPE_BLOCKINGS);
  uint32_t n = 0, flags = 0;
  uint8_t row[blocking_table::row_size] = {};
  std::memcpy(row, user, 16);
  int r = db_expect(db_retrieve(table, row, db_greater_or_equal, "avatar"),
                    "send_blockings() : db_retrieve()", db_err_no_record);
  while (r >= 0 && n < BLOCKINGS_MAX_ENTRIES && std::memcmp(row, user, 16) == 0) {
    size_t at = job.size();
    job.resize(at + blocking_table::list_entry.size);
    std::memcpy(job.data() + at, row + blocking_table::list_entry, blocking_table::list_entry.size);
    flags |= blocking_table::flags_of(row);
    n++;
    r = db_expect(db_retrieve(table, row, db_greater, "avatar"), "send_blockings() : db_retrieve()",
                  db_err_no_record);
  }
  if (only_when_flagged && flags == 0) return;
  store_u32(job.data() + 4, n);
  server_put_job(2, uint32_t(s), job);
}
