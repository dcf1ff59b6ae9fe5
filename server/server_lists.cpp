// Server lists: merging the lists clients send, and the keep-alive round.
// Everything here runs on the channel-7 thread.
#include "server/server_lists.h"

#include <cstring>
#include <vector>

#include "core/checksums.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/transaction_guard.h"
#include "net/address.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/login.h"
#include "server/server_database_link.h"
#include "server/server_state.h"
#include "server/server_steps.h"
#include "server/sessions.h"
#include "tables/server_url2_table.h"

uint32_t server_list_round = 0;

namespace {

using namespace server_url2_table;

// Entry offsets that differ from the record's (the own-address flag is not carried).
constexpr size_t entry_photo = 610, entry_domain_attribute = 626, entry_attribute = 627,
                 entry_attribute_word = 628;

struct keep_alive_state {
  uint32_t next = 0;
  uint32_t round_start = 0;
  uint8_t cursor[16] = {};
  int32_t connection = -1;
};
keep_alive_state keep_alive;

bool reached(uint32_t now, uint32_t t) { return now - t < 1000000000u; }

bool world_exchange_port() {
  uint16_t p = server_udp_port.load();
  return p >= 13000 && p <= 14999;
}

// The checksum of an entry is the MD5 of its host text and port.
bool checksum_matches(const uint8_t* entry) {
  md5_context md5;
  md5_init(md5);
  md5_update(md5, {entry + host.offset, 258});
  uint8_t digest[16];
  md5_final(md5, digest);
  return std::memcmp(digest, entry, 16) == 0;
}

void copy_entry_fields(const uint8_t* e, uint8_t* row) {
  std::memcpy(row + host.offset, e + host.offset, information_time.end() - host.offset);
  std::memcpy(row + photo.offset, e + entry_photo, 16);
  row[domain_attribute.offset] = e[entry_domain_attribute];
  row[attribute.offset] = e[entry_attribute];
  std::memcpy(row + attribute_word.offset, e + entry_attribute_word, 2);
}

void merge_entry(int32_t session, const uint8_t* e) {
  ensure_server_photo(session, e + entry_photo);
  if (std::memcmp(e + id.offset, server_identifier, 8) == 0) return;
  char host_text[257] = {};
  std::memcpy(host_text, e + host.offset, 256);
  char16_t name[33] = {};
  for (int i = 0; i < 32; i++) name[i] = char16_t(load_u16(e + domain_name.offset + 2 * i));
  const uint32_t time = load_u32(e + information_time.offset);
  trace_printf("treat_request_url_list() : receive host %s port %u domain %S traffic %u %f\n",
               host_text, unsigned(load_u16(e + port.offset)), name, time,
               double(load_f32(e + traffic.offset)));
  if (!checksum_matches(e)) {
    trace_printf("warning: treat_request_url_list() : checksum does not match host %s - skipped\n",
                 host_text);
    return;
  }
  int table = server_tables[server_row::SERVER_URL2];
  uint8_t row[row_size] = {};
  std::memcpy(row, e, 16);
  if (db_found(db_retrieve(table, row, db_equal, "PRIMARY"),
               "treat_request_url_list() : db_retrieve()")) {
    if (time <= information_time_of(row) || time <= load_u32(row + answer_time.offset) ||
        own_address_of(row) != 0)
      return;
    const bool new_id = std::memcmp(row + id.offset, e + id.offset, 8) != 0;
    if (new_id) {
      if (is_recent_round(load_u32(row + answer_round.offset))) return;
      std::memcpy(row + id.offset, e + id.offset, 8);
      store_u64(row + list_version.offset, 0);
    }
    copy_entry_fields(e, row);
    db_expect(db_update(table, row, "PRIMARY"), "treat_request_url_list() : db_update()");
  } else {
    std::memset(row, 0, sizeof row);
    std::memcpy(row, e, 24);
    copy_entry_fields(e, row);
    db_expect(db_insert(table, row), "treat_request_url_list() : db_insert()");
  }
}

}  // namespace

bool is_recent_round(uint32_t round) {
  uint32_t d = server_list_round - round;
  return d == 0 || d == 1;
}

int treat_request_url_list(std::span<const uint8_t> job, int32_t session, uint8_t) {
  // Only clients send their lists, and only once logged in.
  if (!session_is_logged_in(session)) {
    trace_printf("warning: treat_request_url_list() : session %d not logged in - disconnect\n",
                 session);
    return -1;
  }
  if (job.size() < 8) return -1;
  const uint32_t n = load_u32(job.data() + 4);
  if (n > URL_LIST_MAX_ENTRIES || job.size() != 8 + size_t(URL_LIST_ENTRY_SIZE) * n) {
    trace_printf("warning: treat_request_url_list() : bad length %zu for %u entries - disconnect\n",
                 job.size(), n);
    return -1;
  }
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_url_list()");
  for (uint32_t i = 0; i < n; i++) merge_entry(session, job.data() + 8 + URL_LIST_ENTRY_SIZE * i);
  transaction.commit_or_stop("treat_request_url_list()");
  return 0;
}

void clear_server_list_version(const uint8_t checksum[16]) {
  int table = server_tables[server_row::SERVER_URL2];
  uint8_t row[row_size] = {};
  std::memcpy(row, checksum, 16);
  if (!db_found(db_retrieve(table, row, db_equal, "PRIMARY"),
                "clear_server_list_version() : db_retrieve()"))
    return;
  store_u64(row + list_version.offset, 0);
  db_expect(db_update(table, row, "PRIMARY"), "clear_server_list_version() : db_update()");
}

int reopen_server_connection(int32_t& connection, const char* host_text, uint16_t port_number) {
  std::vector<ip_bytes> ips;
  resolve_host_name(host_text, ips);
  if (ips.empty()) return -1;
  if (connection >= 0) {
    server_port().disconnect_session(uint32_t(connection), false);
    connection = -1;
  }
  if (!server_port().open_connection) return -1;
  net_address peer{};
  std::memcpy(peer.ip, ips.front().data(), 16);
  peer.port = port_number;
  int s = server_port().open_connection(peer);
  if (s < 0) return -1;
  connection = s;
  return s;
}

void ping_server(const char* host_text, uint16_t port_number) {
  int s = reopen_server_connection(keep_alive.connection, host_text, port_number);
  if (s < 0) return;
  uint8_t job[12];
  store_u32(job, REQUEST_TYPE_STATISTICS_KEEP_ALIVE);
  store_i64(job + 4, get_unique_time_stamp());
  server_put_job(1, uint32_t(s), job);
  server_port().schedule_session_close(uint32_t(s), 0);
}

void end_keep_alive_request(int32_t session) {
  if (session == keep_alive.connection) keep_alive.connection = -1;
}

void reset_keep_alive_round() { keep_alive = keep_alive_state{}; }

void keep_alive_step() {
  if (!world_exchange_port()) return;
  const uint32_t now = clock_read_tick();
  if (keep_alive.next == 0) keep_alive.next = keep_alive.round_start = now;
  if (!reached(now, keep_alive.next)) return;
  int table = server_tables[server_row::SERVER_URL2];
  uint8_t row[row_size] = {};
  std::memcpy(row, keep_alive.cursor, 16);
  bool pinged = false;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "keep_alive_step()");
    int r = db_expect(db_retrieve(table, row, db_greater, "PRIMARY"),
                      "keep_alive_step() : db_retrieve()", db_err_no_record);
    while (r >= 0) {
      std::memcpy(keep_alive.cursor, row, 16);
      const uint16_t p = port_of(row);
      if (p >= 13000 && p <= 13999 && own_address_of(row) == 0) {
        pinged = true;
        break;
      }
      r = db_expect(db_retrieve(table, row, db_greater, "PRIMARY"),
                    "keep_alive_step() : db_retrieve()", db_err_no_record);
    }
    transaction.commit_or_stop("keep_alive_step()");
  }
  if (pinged) {
    char host_text[257] = {};
    std::memcpy(host_text, row + host.offset, 256);
    ping_server(host_text, port_of(row));
    keep_alive.next = now + 5000;
    return;
  }
  std::memset(keep_alive.cursor, 0, 16);
  keep_alive.next = keep_alive.round_start + 3000000;
  if (reached(now, keep_alive.next)) keep_alive.next = now;
  keep_alive.round_start = keep_alive.next;
}
