// Ban lists and home-server changes between servers (channel-7 thread).
#include "server/ban_lists.h"

#include <cstring>
#include <vector>

#include "core/checksums.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/transaction_guard.h"
#include "net/address.h"
#include "net/job_types.h"
#include "server/bans.h"
#include "server/db_util.h"
#include "server/domain_lists.h"
#include "server/job_port.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "server/website_pages.h"
#include "tables/ban_table.h"
#include "tables/rhs_table.h"
#include "tables/server_url2_table.h"

namespace {

constexpr int64_t BAN_AGE_LIMIT = 316224000000000LL;   // 366 days
constexpr int64_t HOME_AGE_LIMIT = 315360000000000LL;  // 365 days

void md5_of(const uint8_t* p, size_t n, uint8_t out[16]) {
  md5_context m;
  md5_init(m);
  md5_update(m, {p, n});
  md5_final(m, out);
}

}  // namespace

bool session_is_known_server(int32_t session) {
  if (session < 0 || session >= SESSION_COUNT || session_is_logged_in(session)) return false;
  if (!server_port().session_peer) return false;
  const net_address peer = server_port().session_peer(uint32_t(session));
  int table = server_tables[server_row::SERVER_URL2];
  uint8_t row[server_url2_table::row_size] = {};
  int r = db_expect(db_retrieve(table, row, db_first, "PRIMARY"),
                    "session_is_known_server() : db_retrieve()", db_err_no_record);
  while (r >= 0) {
    if (server_url2_table::port_of(row) == peer.port && server_url2_table::own_address_of(row) == 0) {
      char host[257] = {};
      std::memcpy(host, row + server_url2_table::host, 256);
      std::vector<ip_bytes> ips;
      resolve_host_name(host, ips);
      for (const auto& ip : ips)
        if (std::memcmp(ip.data(), peer.ip, 16) == 0) return true;
    }
    r = db_expect(db_retrieve(table, row, db_greater, "PRIMARY"),
                  "session_is_known_server() : db_retrieve()", db_err_no_record);
  }
  return false;
}

void send_ban_list(int32_t session) {
  const int64_t now = get_unique_time_stamp();
  int table = server_tables[server_row::Ban];
  std::vector<uint8_t> job(24, 0);
  uint32_t n = 0;
  uint8_t row[ban_table::row_size] = {};
  int r = db_expect(db_retrieve(table, row, db_greater, "PRIMARY"), "send_ban_list() : db_retrieve()",
                    db_err_no_record);
  while (r >= 0 && n < BAN_LIST_MAX_ENTRIES) {
    if (now - ban_table::set_time_of(row) > BAN_AGE_LIMIT) {
      db_expect(db_delete(table, row, "PRIMARY"), "send_ban_list() : db_delete()");
      ban_table::set_flags(row, 0);
      kick_banned_user_sessions(row);
    } else {
      job.insert(job.end(), row, row + BAN_LIST_ENTRY_SIZE);
      n++;
    }
    r = db_expect(db_retrieve(table, row, db_greater, "PRIMARY"), "send_ban_list() : db_retrieve()",
                  db_err_no_record);
  }
  if (n == 0) return;
  store_u32(job.data(), REQUEST_TYPE_SEND_BAN_LIST);
  md5_of(job.data() + 24, size_t(n) * BAN_LIST_ENTRY_SIZE, job.data() + 4);
  store_u32(job.data() + 20, n);
  server_put_job(7, uint32_t(session), job);
}

void send_exchange_requests(int32_t session, uint64_t since) {
  request_website_update(session, 7, highest_website_nr());
  send_ban_list(session);
  uint8_t ask[12];
  store_u32(ask, REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS);
  store_u64(ask + 4, since);
  server_put_job(7, uint32_t(session), ask);
}

int treat_request_send_ban_list(std::span<const uint8_t> job, int32_t session, uint8_t) {
  const uint8_t* j = job.data();
  if (job.size() < 24) return -1;
  const uint32_t n = load_u32(j + 20);
  if (n > BAN_LIST_MAX_ENTRIES || job.size() != 24 + size_t(BAN_LIST_ENTRY_SIZE) * n) return -1;
  uint8_t digest[16];
  md5_of(j + 24, size_t(n) * BAN_LIST_ENTRY_SIZE, digest);
  if (std::memcmp(digest, j + 4, 16) != 0) {
    trace_printf("warning: treat_request_send_ban_list() : digest does not match - disconnect\n");
    return -1;
  }
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_send_ban_list()");
  // Bans come only from servers we know, never from a client.
  if (!session_is_known_server(session)) {
    trace_printf(
        "warning: treat_request_send_ban_list() : session %d is no known server - disconnect\n",
        session);
    return -1;
  }
  int table = server_tables[server_row::Ban];
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t* e = j + 24 + size_t(BAN_LIST_ENTRY_SIZE) * i;
    uint8_t row[ban_table::row_size] = {};
    std::memcpy(row, e, 16);
    const bool exists = db_found(db_retrieve(table, row, db_equal, "PRIMARY"),
                                 "treat_request_send_ban_list() : db_retrieve()");
    if (exists && load_i64(e + 16) <= ban_table::set_time_of(row)) continue;
    std::memcpy(row + ban_table::set_time, e + 16, 20);
    if (exists)
      db_expect(db_update(table, row, "PRIMARY"), "treat_request_send_ban_list() : db_update()");
    else
      db_expect(db_insert(table, row), "treat_request_send_ban_list() : db_insert()");
    kick_banned_user_sessions(row);
  }
  transaction.commit_or_stop("treat_request_send_ban_list()");
  return 0;
}

int treat_request_ask_changed_home_servers(std::span<const uint8_t> job, int32_t session,
                                           uint8_t channel) {
  const int64_t since = load_i64(job.data() + 4);
  std::vector<uint8_t> reply(8, 0);
  uint32_t n = 0;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_ask_changed_home_servers()");
    int table = server_tables[server_row::RHS];
    uint8_t row[rhs_table::row_size] = {};
    rhs_table::set_dtf(row, since);
    int r = db_expect(db_retrieve(table, row, db_greater, "dtf"),
                      "treat_request_ask_changed_home_servers() : db_retrieve()", db_err_no_record);
    while (r >= 0 && n < HOME_CHANGE_MAX_ENTRIES) {
      reply.insert(reply.end(), row, row + HOME_CHANGE_ENTRY_SIZE);
      n++;
      r = db_expect(db_retrieve(table, row, db_greater, "dtf"),
                    "treat_request_ask_changed_home_servers() : db_retrieve()", db_err_no_record);
    }
    transaction.commit_or_stop("treat_request_ask_changed_home_servers()");
  }
  store_u32(reply.data(), REPLY_TYPE_CHANGED_HOME_SERVERS);
  store_u32(reply.data() + 4, n);
  server_put_job(channel, uint32_t(session), reply);
  return 0;
}

int treat_reply_changed_home_servers(std::span<const uint8_t> job, int32_t session, uint8_t) {
  uint8_t cursor[16];
  if (!domain_exchange_of(session, cursor)) {
    trace_printf(
        "warning: treat_reply_changed_home_servers() : session %d is no exchange - disconnect\n",
        session);
    return -1;
  }
  const uint8_t* j = job.data();
  if (job.size() < 8) return -1;
  const uint32_t n = load_u32(j + 4);
  if (n > HOME_CHANGE_MAX_ENTRIES || job.size() != 8 + size_t(HOME_CHANGE_ENTRY_SIZE) * n)
    return -1;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_reply_changed_home_servers()");
  using namespace server_url2_table;
  int urls = server_tables[server_row::SERVER_URL2];
  uint8_t rec[row_size] = {};
  std::memcpy(rec, cursor, 16);
  if (!db_found(db_retrieve(urls, rec, db_equal, "PRIMARY"),
                "treat_reply_changed_home_servers() : db_retrieve(SERVER_URL2)"))
    return 0;
  int64_t newest = load_i64(rec + home_change_stamp.offset);
  const int64_t now = get_unique_time_stamp();
  int table = server_tables[server_row::RHS];
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t* e = j + 8 + size_t(HOME_CHANGE_ENTRY_SIZE) * i;
    int64_t dtf = load_i64(e + 16);
    if (dtf > now) dtf = now;
    if (dtf > newest) newest = dtf;
    uint8_t row[rhs_table::row_size] = {};
    std::memcpy(row, e, 16);
    const bool exists = db_found(db_retrieve(table, row, db_equal, "user"),
                                 "treat_reply_changed_home_servers() : db_retrieve(RHS)");
    if (dtf <= (exists ? rhs_table::dtf_of(row) : 0)) continue;
    rhs_table::set_dtf(row, dtf);
    std::memcpy(row + rhs_table::home_servers, e + 24, 32);
    if (exists)
      db_expect(db_update(table, row, "user"), "treat_reply_changed_home_servers() : db_update()");
    else
      db_expect(db_insert(table, row), "treat_reply_changed_home_servers() : db_insert()");
  }
  store_i64(rec + home_change_stamp.offset, newest);
  db_expect(db_update(urls, rec, "PRIMARY"),
            "treat_reply_changed_home_servers() : db_update(SERVER_URL2)");
  uint8_t old[rhs_table::row_size] = {};
  while (db_found(db_retrieve(table, old, db_first, "dtf"),
                  "treat_reply_changed_home_servers() : db_retrieve(RHS)") &&
         now - rhs_table::dtf_of(old) >= HOME_AGE_LIMIT)
    db_expect(db_delete(table, old, "dtf"), "treat_reply_changed_home_servers() : db_delete()");
  transaction.commit_or_stop("treat_reply_changed_home_servers()");
  return 0;
}
