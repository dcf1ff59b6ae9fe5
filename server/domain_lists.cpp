// Domain lists between servers. Everything here runs on the channel-7
// thread, except the peer flags the photo handler reads.
#include "server/domain_lists.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "core/zero_bytes.h"
#include "db/transaction_guard.h"
#include "net/address.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/ban_lists.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/photos.h"
#include "server/server_database_link.h"
#include "server/server_lists.h"
#include "server/server_state.h"
#include "server/server_steps.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "tables/container2_table.h"
#include "tables/domain5_table.h"
#include "tables/ext2_dom_table.h"
#include "tables/server_url2_table.h"
#include "world/world.h"

namespace {

constexpr uint16_t PROGRAM_VERSION = 305;
constexpr size_t LIST_HEAD = 28;

// DOMAIN5 fields the export reads.
namespace d5 {
constexpr size_t name = 8, text = 72, export1 = 328, export2 = 329, traffic = 344,
                 traffic_time = 348, changed = 352, photo = 376, attribute1 = 398,
                 attribute2 = 399, hidden = 401;
}
// List entry.
namespace le {
constexpr size_t did = 0, traffic = 4, changed_time = 8, changed = 16, export2 = 17,
                 attribute1 = 18, attribute2 = 19, name = 20, text = 84, photo = 340;
}
// EXT2_DOM fields.
namespace ex {
constexpr size_t checksum = 12, name = 28, text = 92, traffic = 348, export2 = 352,
                 attribute1 = 353, attribute2 = 354, photo = 356, changed_time = 372;
}

std::atomic<uint8_t> list_peer[SESSION_COUNT];

struct round_state {
  int32_t exchange = -1;
  uint8_t cursor[16] = {};
  uint8_t cleanup_cursor[8] = {};
  uint32_t last_run = 0;
  bool ran = false;
  bool fast = false;
};
round_state round_;

std::u16string name_of(const uint8_t* p) {
  std::u16string s;
  for (int i = 0; i < 32; i++) {
    char16_t c = char16_t(load_u16(p + 2 * i));
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

uint32_t five_minute_time() { return uint32_t(get_unique_time_stamp() / 3000000000LL); }

// Other servers' domains are in the search index only where they are searchable.
bool foreign_domains_indexed() { return foreign_domains_searchable(server_udp_port.load()); }

// Out of the in-memory lists along with its row (inside the transaction).
void forget_foreign_row(const uint8_t* row) {
  forget_foreign_domain(load_u32(row + 8), row);
  remove_domain_from_index(search_index(), row, load_u32(row + 8));
}

void delete_foreign_row(int table, uint8_t* row, uint32_t now) {
  (void)now;
  trace_printf("info: delete domain_id=%8u name=%S\n", load_u32(row + 8),
               name_of(row + ex::name).c_str());
  db_expect(db_delete(table, {row, ext2_dom_table::row_size}, "PRIMARY"),
            "treat_event_obtain_export_domain_list() : db_delete()");
  forget_foreign_row(row);
}

// The next row of the same pid, or did 0xFFFFFFFF as the end mark.
void next_foreign_domain_row(uint8_t* row) {
  uint8_t pid[8];
  std::memcpy(pid, row, 8);
  int r = db_expect(db_retrieve(server_tables[server_row::EXT2_DOM], {row, ext2_dom_table::row_size},
                                db_greater, "PRIMARY"),
                    "next_foreign_domain_row() : db_retrieve()", db_err_no_record);
  if (r < 0 || std::memcmp(row, pid, 8) != 0) {
    std::memset(row, 0, ext2_dom_table::row_size);
    std::memcpy(row, pid, 8);
    store_u32(row + 8, 0xFFFFFFFFu);
  }
}

bool foreign_domain_is_valid(const uint8_t* row, const uint8_t checksum[16]) {
  uint8_t rec[server_url2_table::row_size] = {};
  std::memcpy(rec, checksum, 16);
  if (!db_found(db_retrieve(server_tables[server_row::SERVER_URL2], rec, db_equal, "PRIMARY"),
                "foreign_domain_is_valid() : db_retrieve()"))
    return false;
  return std::memcmp(rec + server_url2_table::id, row, 8) == 0 &&
         is_recent_round(load_u32(rec + server_url2_table::answer_round));
}

// A stored picture is in use: its last-use time moves on.
void touch_photo_container(const uint8_t signature[16]) {
  int table = server_tables[server_row::CONTAINER2];
  std::vector<uint8_t> page(container2_table::row_size, 0);
  container2_table::set_typ(page.data(), PHOTO_CONTAINER_TYPE);
  std::memcpy(page.data() + container2_table::sign, signature, container2_table::sign.size);
  if (!db_found(db_retrieve(table, page, db_equal, "PRIMARY"),
                "treat_event_obtain_export_domain_list() : db_retrieve(CONTAINER2)"))
    return;
  container2_table::set_last_use(page.data(), get_unique_time_stamp());
  db_expect(db_update(table, page, "PRIMARY"),
            "treat_event_obtain_export_domain_list() : db_update(CONTAINER2)");
}

}  // namespace

std::atomic<bool> website_update_stored{false};

bool is_domain_list_peer(int32_t session) {
  return session >= 0 && session < SESSION_COUNT && list_peer[session].load() != 0;
}

bool domain_exchange_of(int32_t session, uint8_t cursor[16]) {
  if (session < 0 || session != round_.exchange) return false;
  std::memcpy(cursor, round_.cursor, 16);
  return true;
}

void set_domain_exchange(int32_t session, const uint8_t checksum[16]) {
  round_.exchange = session;
  std::memcpy(round_.cursor, checksum, 16);
}

void reset_domain_list_round() {
  round_ = round_state{};
  website_update_stored = false;
  for (auto& p : list_peer) p = 0;
}

int treat_request_obtain_export_domain_list(std::span<const uint8_t> job, int32_t session,
                                            uint8_t channel) {
  const uint8_t* j = job.data();
  const uint64_t version = load_u64(j + 4);
  const bool full = std::memcmp(j + 16, server_identifier, 8) != 0;
  std::vector<uint8_t> reply(LIST_HEAD, 0);
  store_u32(reply.data(), EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST);
  std::memcpy(reply.data() + 4, server_identifier, 8);
  store_i64(reply.data() + 12, get_unique_time_stamp());
  store_u32(reply.data() + 20, PROGRAM_VERSION);
  uint32_t n = 0;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_obtain_export_domain_list()");
    const uint32_t now = get_server_day_clock(288);
    int table = server_tables[server_row::DOMAIN5];
    uint8_t d[domain5_table::row_size] = {};
    int r = db_expect(db_retrieve(table, d, db_greater, "primary"),
                      "treat_request_obtain_export_domain_list() : db_retrieve()",
                      db_err_no_record);
    while (r >= 0 && n < DOMAIN_LIST_MAX_ENTRIES) {
      if (d[d5::export1] && d[d5::export2] && !d[d5::hidden]) {
        uint8_t e[DOMAIN_LIST_ENTRY_SIZE] = {};
        std::memcpy(e + le::did, d, 4);
        const double age = double(int32_t(now - load_u32(d + d5::traffic_time)));
        store_f32(e + le::traffic, float(load_f32(d + d5::traffic) * std::pow(0.5, age / 288.0)));
        const uint64_t changed = load_u64(d + d5::changed);
        store_u64(e + le::changed_time, changed);
        if (full || changed >= version) {
          e[le::changed] = 1;
          e[le::export2] = d[d5::export2];
          e[le::attribute1] = d[d5::attribute1];
          e[le::attribute2] = d[d5::attribute2];
          std::memcpy(e + le::name, d + d5::name, 64);
          std::memcpy(e + le::text, d + d5::text, 256);
          std::memcpy(e + le::photo, d + d5::photo, 16);
        }
        reply.insert(reply.end(), e, e + sizeof e);
        n++;
      }
      r = db_expect(db_retrieve(table, d, db_greater, "primary"),
                    "treat_request_obtain_export_domain_list() : db_retrieve()",
                    db_err_no_record);
    }
    transaction.commit_or_stop("treat_request_obtain_export_domain_list()");
  }
  store_u32(reply.data() + 24, n);
  if (session >= 0 && session < SESSION_COUNT) list_peer[session] = 1;
  server_put_job(channel, uint32_t(session), reply);
  server_port().schedule_session_close(uint32_t(session), 60000);
  return 0;
}

int treat_event_obtain_export_domain_list(std::span<const uint8_t> job, int32_t session,
                                          uint8_t channel) {
  (void)channel;
  const uint8_t* j = job.data();
  if (session != round_.exchange || round_.exchange < 0) {
    trace_printf(
        "warning: treat_event_obtain_export_domain_list() : session %d is no exchange - "
        "disconnect\n",
        session);
    return -1;
  }
  if (job.size() < LIST_HEAD || job.size() > LIST_HEAD + size_t(DOMAIN_LIST_ENTRY_SIZE) * 4096)
    return -1;
  const uint32_t n = load_u32(j + 24);
  if (n > DOMAIN_LIST_MAX_ENTRIES || job.size() != LIST_HEAD + size_t(DOMAIN_LIST_ENTRY_SIZE) * n)
    return -1;
  const uint8_t* pid = j + 4;
  if (std::memcmp(pid, server_identifier, 8) == 0) return -1;
  trace_printf("info: treat export_domain_list from kerova_id=%02x%02x%02x%02x  version %u, %u entries\n",
               pid[0], pid[1], pid[2], pid[3], load_u32(j + 20), n);
  const int table = server_tables[server_row::EXT2_DOM];
  const uint32_t day_now = get_server_day_clock(288);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_event_obtain_export_domain_list()");
  bool stale = false;
  float best_traffic = 0;
  uint8_t best[ext2_dom_table::row_size] = {};
  uint8_t stored[ext2_dom_table::row_size] = {};
  std::memcpy(stored, pid, 8);
  store_u32(stored + ext2_dom_table::did, 0);
  {
    int r = db_expect(db_retrieve(table, stored, db_greater_or_equal, "PRIMARY"),
                      "treat_event_obtain_export_domain_list() : db_retrieve()", db_err_no_record);
    if (r < 0 || std::memcmp(stored, pid, 8) != 0) {
      std::memset(stored, 0, sizeof stored);
      std::memcpy(stored, pid, 8);
      store_u32(stored + ext2_dom_table::did, 0xFFFFFFFFu);
    }
  }
  const int64_t now_stamp = get_unique_time_stamp();
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t* e = j + LIST_HEAD + size_t(DOMAIN_LIST_ENTRY_SIZE) * i;
    const uint32_t did = load_u32(e + le::did);
    while (load_u32(stored + ext2_dom_table::did) < did) {
      delete_foreign_row(table, stored, day_now);
      next_foreign_domain_row(stored);
    }
    trace_printf("info: incoming domain_id=%8u traffic=%9.3f last_change_dtf=%d changed=%u name=%S\n",
                 did, double(load_f32(e + le::traffic)),
                 int(now_stamp - int64_t(load_u64(e + le::changed_time))), unsigned(e[le::changed]),
                 name_of(e + le::name).c_str());
    uint8_t row[ext2_dom_table::row_size] = {};
    const bool exists = load_u32(stored + ext2_dom_table::did) == did;
    if (exists) {
      trace_printf("info: update domain_id=%8u name=%S\n", did, name_of(stored + ex::name).c_str());
      std::memcpy(row, stored, sizeof row);
    } else {
      trace_printf("info: insert domain_id=%8u name=%S\n", did, name_of(e + le::name).c_str());
      std::memcpy(row, pid, 8);
      store_u32(row + ext2_dom_table::did, did);
    }
    std::memcpy(row + ex::checksum, round_.cursor, 16);
    std::memcpy(row + ex::traffic, e + le::traffic, 4);
    if (e[le::changed] == 1) {
      std::memcpy(row + ex::name, e + le::name, 64);
      std::memcpy(row + ex::text, e + le::text, 256);
      row[ex::export2] = e[le::export2];
      row[ex::attribute1] = e[le::attribute1];
      row[ex::attribute2] = e[le::attribute2];
      std::memcpy(row + ex::photo, e + le::photo, 16);
    } else if (!exists || std::memcmp(row + ex::changed_time, e + le::changed_time, 8) != 0) {
      stale = true;
    }
    std::memcpy(row + ex::changed_time, e + le::changed_time, 8);
    if (load_f32(row + ex::traffic) > best_traffic) {
      best_traffic = load_f32(row + ex::traffic);
      std::memcpy(best, row, sizeof best);
    }
    if (exists) {
      db_expect(db_update(table, row, "PRIMARY"),
                "treat_event_obtain_export_domain_list() : db_update()");
      next_foreign_domain_row(stored);
    } else {
      db_expect(db_insert(table, row), "treat_event_obtain_export_domain_list() : db_insert()");
    }
    remember_foreign_domain(row, day_now);
    if (foreign_domains_indexed()) index_foreign_domain(search_index(), row, day_now);
  }
  while (load_u32(stored + ext2_dom_table::did) != 0xFFFFFFFFu) {
    delete_foreign_row(table, stored, day_now);
    next_foreign_domain_row(stored);
  }
  using namespace server_url2_table;
  uint64_t since = 0;
  uint8_t rec[row_size] = {};
  std::memcpy(rec, round_.cursor, 16);
  if (db_found(db_retrieve(server_tables[server_row::SERVER_URL2], rec, db_equal, "PRIMARY"),
               "treat_event_obtain_export_domain_list() : db_retrieve(SERVER_URL2)")) {
    if (std::memcmp(rec + id.offset, pid, 8) != 0) {
      std::memcpy(rec + id.offset, pid, 8);
      std::memset(rec + domain_name.offset, 0, 64 + 256);
      std::memset(rec + photo.offset, 0, 16);
      std::memset(rec + domain_attribute.offset, 0, 4);
      stale = true;
    }
    store_u64(rec + list_version.offset, stale ? 0 : load_u64(j + 12));
    store_u32(rec + answer_round.offset, server_list_round);
    const uint32_t now5 = five_minute_time();
    if (load_u32(best + ext2_dom_table::did) != 0) {
      std::memcpy(rec + domain_name.offset, best + ex::name, 64 + 256);
      std::memcpy(rec + photo.offset, best + ex::photo, 16);
      rec[domain_attribute.offset] = best[ex::attribute2];
      const double age = double(int32_t(information_time_of(rec) - now5));
      set_traffic(rec, float(best_traffic * std::pow(0.5, age / 288.0)));
    } else {
      std::memset(rec + domain_name.offset, 0, 64 + 256);
      std::memset(rec + photo.offset, 0, 16);
      rec[domain_attribute.offset] = 0;
      set_traffic(rec, 0);
    }
    rec[attribute.offset] = 0;
    store_u16(rec + attribute_word.offset, 0);
    store_u32(rec + answer_time.offset, now5);
    since = load_u64(rec + home_change_stamp.offset);
    db_expect(db_update(server_tables[server_row::SERVER_URL2], rec, "PRIMARY"),
              "treat_event_obtain_export_domain_list() : db_update(SERVER_URL2)");
  }
  transaction.commit_or_stop("treat_event_obtain_export_domain_list()");

  db_transaction photos;
  photos.begin_or_stop(server_database, "treat_event_obtain_export_domain_list()");
  uint8_t row[ext2_dom_table::row_size] = {};
  std::memcpy(row, pid, 8);
  int r = db_expect(db_retrieve(table, row, db_greater, "PRIMARY"),
                    "treat_event_obtain_export_domain_list() : db_retrieve()", db_err_no_record);
  while (r >= 0 && std::memcmp(row, pid, 8) == 0) {
    const uint8_t* sig = row + ex::photo;
    if (!bytes_are_zero(sig, 16)) {
      if (photo_container_stored(sig)) {
        touch_photo_container(sig);
      } else {
        uint8_t ask[24];
        store_u32(ask, REQUEST_TYPE_GET_PHOTO);
        store_u32(ask + 4, 4);
        std::memcpy(ask + 8, sig, 16);
        server_put_job(4, uint32_t(session), ask);
      }
    }
    r = db_expect(db_retrieve(table, row, db_greater, "PRIMARY"),
                  "treat_event_obtain_export_domain_list() : db_retrieve()", db_err_no_record);
  }
  send_exchange_requests(session, since);
  photos.commit_or_stop("treat_event_obtain_export_domain_list()");
  server_port().schedule_session_close(uint32_t(session), 300000);
  return 0;
}

void cleanup_foreign_domains() {
  const int table = server_tables[server_row::EXT2_DOM];
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "cleanup_foreign_domains()");
  uint8_t row[ext2_dom_table::row_size] = {};
  std::memcpy(row, round_.cleanup_cursor, 8);
  store_u32(row + ext2_dom_table::did, 0xFFFFFFFFu);
  int r = db_expect(db_retrieve(table, row, db_greater, "PRIMARY"),
                    "cleanup_foreign_domains() : db_retrieve()", db_err_no_record);
  uint8_t pid[8] = {};
  bool have = false;
  while (r >= 0) {
    if (!have) {
      std::memcpy(pid, row, 8);
      have = true;
    } else if (std::memcmp(row, pid, 8) != 0) {
      break;
    }
    if (!foreign_domain_is_valid(row, row + ex::checksum)) {
      db_expect(db_delete(table, row, "PRIMARY"), "cleanup_foreign_domains() : db_delete()");
      forget_foreign_row(row);
      clear_server_list_version(row + ex::checksum);
    }
    r = db_expect(db_retrieve(table, row, db_greater, "PRIMARY"),
                  "cleanup_foreign_domains() : db_retrieve()", db_err_no_record);
  }
  if (r >= 0)
    std::memcpy(round_.cleanup_cursor, pid, 8);
  else
    std::memset(round_.cleanup_cursor, 0, 8);
  transaction.commit_or_stop("cleanup_foreign_domains()");
}

void request_export_domain_list(const char* host_text, uint16_t port_number, uint64_t version,
                                const uint8_t identifier[8], uint64_t since) {
  int s = reopen_server_connection(round_.exchange, host_text, port_number);
  if (s < 0) return;
  trace_printf("info: request export_domain_list from (host=%s, port=%u)\n", host_text,
               unsigned(port_number));
  if (port_number >= 13000 && port_number <= 13999) {
    uint8_t ask[24];
    store_u32(ask, REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST);
    store_u64(ask + 4, version);
    store_u32(ask + 12, PROGRAM_VERSION);
    std::memcpy(ask + 16, identifier, 8);
    server_put_job(7, uint32_t(s), ask);
  } else if (port_number >= 14000 && port_number <= 14999) {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "request_export_domain_list()");
    send_exchange_requests(s, since);
    transaction.commit_or_stop("request_export_domain_list()");
    server_port().schedule_session_close(uint32_t(s), 300000);
  }
}

void end_domain_list_request(int32_t session) {
  if (session >= 0 && session < SESSION_COUNT) list_peer[session] = 0;
  if (session == round_.exchange) round_.exchange = -1;
}

void domain_list_step() {
  const uint16_t p = server_udp_port.load();
  if (p < 13000 || p > 14999) return;
  const uint32_t now = clock_read_tick();
  if (round_.ran && now - round_.last_run <= (round_.fast ? 300000u : 900000u)) return;
  round_.ran = true;
  round_.last_run = now;
  cleanup_foreign_domains();
  using namespace server_url2_table;
  uint8_t rec[row_size] = {};
  std::memcpy(rec, round_.cursor, 16);
  bool found = false;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "domain_list_step()");
    int r = db_expect(db_retrieve(server_tables[server_row::SERVER_URL2], rec, db_greater, "PRIMARY"),
                      "domain_list_step() : db_retrieve()", db_err_no_record);
    while (r >= 0 && own_address_of(rec) != 0)
      r = db_expect(db_retrieve(server_tables[server_row::SERVER_URL2], rec, db_greater, "PRIMARY"),
                    "domain_list_step() : db_retrieve()", db_err_no_record);
    found = r >= 0;
    transaction.commit_or_stop("domain_list_step()");
  }
  if (!found) {
    std::memset(round_.cursor, 0, 16);
    server_list_round++;
    // A round that brought web-site pages is followed by a fast one.
    round_.fast = website_update_stored.exchange(false);
    return;
  }
  std::memcpy(round_.cursor, rec, 16);
  char host_text[257] = {};
  std::memcpy(host_text, rec + host.offset, 256);
  request_export_domain_list(host_text, port_of(rec), load_u64(rec + list_version.offset),
                             rec + id.offset, load_u64(rec + home_change_stamp.offset));
}
