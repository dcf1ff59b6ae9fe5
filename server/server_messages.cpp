// Messages between servers. Sending and receiving run on the channel-6
// thread (the world tick and the channel's handlers), inside a transaction.
#include "server/server_messages.h"

#include "server/server_steps.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/time.h"
#include "core/trace.h"
#include "core/zero_bytes.h"
#include "db/transaction_guard.h"
#include "net/address.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/server_database_link.h"
#include "server/script_scheduler.h"
#include "server/script_timers.h"
#include "server/server_state.h"
#include "tables/appfo_table.h"
#include "tables/appif_table.h"
#include "tables/rhs_table.h"
#include "tables/server_url2_table.h"

app_table_entry app_table[APP_TABLE_SIZE];
int app_table_count = 0;

namespace {

constexpr int64_t APP_AGE_LIMIT = 2592000000000LL;  // 3 days
constexpr uint32_t CONNECTION_DEADLINE_MS = 40000;
constexpr uint32_t CONNECTION_CLOSE_MS = 50000;
constexpr uint32_t RECEIVED_CLOSE_MS = 60000;

// APPIF and APPFO fields after their keys.
namespace appif_at {
constexpr size_t server = 56, object = 64, status = 68, list = 72;
}
namespace appfo_at {
constexpr size_t server = 72, object = 80, accepted = 84;
}

bool reached(uint32_t now, uint32_t deadline) { return int32_t(now - deadline) >= 0; }

// Open connections to other servers, reused until their deadline.
struct outgoing_connection {
  uint8_t target[8] = {};
  int32_t session = -1;
  uint32_t deadline = 0;
};
checked_mutex outgoing_lock;
std::array<outgoing_connection, 32> outgoing KEROVA_GUARDED_BY(outgoing_lock);

// The first SERVER_URL2 record of a server identifier.
bool read_server_record(const uint8_t id[8], uint8_t* row, const char* what) {
  int table = server_tables[server_row::SERVER_URL2];
  std::memset(row, 0, server_url2_table::row_size);
  std::memcpy(row + server_url2_table::id, id, 8);
  int r = db_expect(db_retrieve(table, {row, server_url2_table::row_size}, db_greater_or_equal, "ID"),
                    what, db_err_no_record);
  return r >= 0 && std::memcmp(row + server_url2_table::id, id, 8) == 0;
}

void update_server_record(const uint8_t* row, const char* what) {
  db_expect(db_update(server_tables[server_row::SERVER_URL2], {row, server_url2_table::row_size},
                      "ID"),
            what);
}

// The connection of the target, opened to its record's address when none is
// open or the open one's deadline passed.
// The sender's id is the peer's own claim: the message counts only when the
// connection comes from an address of the sender's record.
bool comes_from_sender(int32_t session, const uint8_t sender[8]) {
  uint8_t record[server_url2_table::row_size];
  if (!read_server_record(sender, record, "treat_request_interkerova_message() : db_retrieve()"))
    return true;  // no record: dropped by the sequence step
  if (!server_port().session_peer) return false;
  const net_address peer = server_port().session_peer(uint32_t(session));
  char host[257] = {};
  std::memcpy(host, record + server_url2_table::host, 256);
  std::vector<ip_bytes> ips;
  resolve_host_name(host, ips);
  for (const ip_bytes& ip : ips)
    if (std::memcmp(ip.data(), peer.ip, 16) == 0) return true;
  return false;
}

int32_t connection_to(const uint8_t target[8], const uint8_t* record, uint32_t now) {
  checked_lock g(outgoing_lock);
  outgoing_connection* free_entry = nullptr;
  for (auto& c : outgoing) {
    if (c.session >= 0 && std::memcmp(c.target, target, 8) == 0) {
      if (!reached(now, c.deadline) && server_port().session_in_use(uint32_t(c.session))) {
        c.deadline = now + CONNECTION_DEADLINE_MS;
        return c.session;
      }
      server_port().schedule_session_close(uint32_t(c.session), 0);
      c.session = -1;
    }
    if (c.session < 0 && !free_entry) free_entry = &c;
  }
  if (!free_entry || !server_port().open_connection) return -1;
  char host[257] = {};
  std::memcpy(host, record + server_url2_table::host, 256);
  std::vector<ip_bytes> ips;
  resolve_host_name(host, ips);
  if (ips.empty()) {
    trace_printf("warning: post_interkerova_message() : no address for \"%s\"\n", host);
    return -1;
  }
  net_address peer{};
  std::memcpy(peer.ip, ips.front().data(), 16);
  peer.port = server_url2_table::port_of(record);
  int s = server_port().open_connection(peer);
  if (s < 0) return -1;
  std::memcpy(free_entry->target, target, 8);
  free_entry->session = s;
  free_entry->deadline = now + CONNECTION_DEADLINE_MS;
  return s;
}

}  // namespace

void drop_inter_server_link(int32_t session) {
  checked_lock g(outgoing_lock);
  for (auto& c : outgoing) {
    if (c.session != session) continue;
    c = outgoing_connection{};
    return;
  }
}

namespace {

std::vector<std::array<uint8_t, 8>> home_servers_of(const uint8_t user[16]) {
  uint8_t row[rhs_table::row_size] = {};
  std::memcpy(row, user, 16);
  std::vector<std::array<uint8_t, 8>> out;
  if (!db_found(db_retrieve(server_tables[server_row::RHS], row, db_equal, "user"),
                "home_servers_of() : db_retrieve(RHS)")) {
    std::array<uint8_t, 8> self{};
    std::memcpy(self.data(), server_identifier, 8);
    out.push_back(self);
    return out;
  }
  for (int i = 0; i < 4; i++) {
    const uint8_t* id = row + rhs_table::home_servers + 8 * i;
    if (bytes_are_zero(id, 8)) continue;
    std::array<uint8_t, 8> a{};
    std::memcpy(a.data(), id, 8);
    out.push_back(a);
  }
  return out;
}

void post_app(const uint8_t target[8], uint32_t command, const uint8_t user[16],
              const uint8_t* name, const uint8_t* payload, uint32_t bytes) {
  static const uint8_t no_name[32] = {};
  (void)post_interkerova_message(user, 0, target, command, name ? name : no_name, bytes / 2,
                                 payload);
}

void post_app_to_homes(const uint8_t user[16], uint32_t command, const uint8_t* name,
                       const uint8_t* payload, uint32_t bytes) {
  for (const auto& h : home_servers_of(user)) post_app(h.data(), command, user, name, payload, bytes);
}

// Whether user accepts par for the application.
uint8_t accepts(const uint8_t* appif_row, bool exists, const uint8_t par[16]) {
  if (!exists) return 0;
  uint32_t status = load_u32(appif_row + appif_at::status);
  if (status == 1) return 1;
  if (status == 2) return list20_contains_key(appif_row + appif_at::list, par) ? 1 : 0;
  return 0;
}

bool read_appif(const uint8_t user[16], const uint8_t name[32], uint8_t* row) {
  std::memset(row, 0, appif_table::row_size);
  std::memcpy(row, user, 16);
  std::memcpy(row + 16, name, 32);
  return db_found(db_retrieve(server_tables[server_row::APPIF], {row, appif_table::row_size},
                              db_equal, "user"),
                  "treat_app_message() : db_retrieve(APPIF)");
}

// Deletes the rows of a table whose leading key_bytes equal the key.
void delete_rows_of(int row_number, uint32_t row_size, const uint8_t* key, size_t key_bytes,
                    const char* what) {
  int table = server_tables[row_number];
  std::vector<uint8_t> row(row_size, 0);
  std::memcpy(row.data(), key, key_bytes);
  int r = db_expect(db_retrieve(table, row, db_greater_or_equal, "user"), what, db_err_no_record);
  while (r >= 0 && std::memcmp(row.data(), key, key_bytes) == 0) {
    db_expect(db_delete(table, row, "user"), what);
    r = db_expect(db_retrieve(table, row, db_greater, "user"), what, db_err_no_record);
  }
}

void apply_age_limit(int row_number, uint32_t row_size, int64_t now) {
  int table = server_tables[row_number];
  std::vector<uint8_t> row(row_size, 0);
  const size_t dtf = row_number == server_row::APPIF ? appif_table::dtf.offset
                                                     : appfo_table::dtf.offset;
  while (db_found(db_retrieve(table, row, db_first, "dtf"), "treat_app_message() : age limit") &&
         now - load_i64(row.data() + dtf) >= APP_AGE_LIMIT)
    db_expect(db_delete(table, row, "dtf"), "treat_app_message() : age limit delete");
}

app_table_entry* take_free_entry(uint32_t kind, int64_t now) {
  for (auto& e : app_table) {
    if (e.start != 0) continue;
    e = app_table_entry{};
    e.start = now;
    e.kind = kind;
    app_table_count++;
    return &e;
  }
  return nullptr;
}

void free_entry(app_table_entry& e) {
  e = app_table_entry{};
  app_table_count--;
}

}  // namespace

// APP_RESPONSE {user, name, server identifier, object id} to the running
// scripts of the asking object (a worn one as a rule: no rank test).
void answer_query(const app_table_entry& e) {
  uint8_t data[32 + 8 + 4];
  std::memcpy(data, e.name, 32);
  std::memcpy(data + 32, e.best_server, 8);
  store_u32(data + 40, e.best_object);
  queue_object_items_event(e.user, e.object_id, SCRIPT_EVENT_APP_RESPONSE, data, false);
}

namespace {

void register_app(const uint8_t sender[8], const uint8_t user[16], const uint8_t name[32],
                  const uint8_t* payload, int64_t now) {
  const uint32_t object_id = load_u32(payload);
  const uint32_t status = load_u32(payload + 4);
  const uint8_t* list = payload + 8;
  if (status != 1 && status != 2) return;  // no server sends another
  uint8_t row[appif_table::row_size];
  const bool exists = read_appif(user, name, row);
  uint8_t old[appif_table::row_size];
  std::memcpy(old, row, sizeof old);
  appif_table::set_dtf(row, now);
  std::memcpy(row + appif_at::server, sender, 8);
  store_u32(row + appif_at::object, object_id);
  store_u32(row + appif_at::status, status);
  std::memcpy(row + appif_at::list, list, 320);
  int table = server_tables[server_row::APPIF];
  if (exists)
    db_expect(db_update(table, row, "user"), "treat_app_message() : db_update(APPIF)");
  else
    db_expect(db_insert(table, row), "treat_app_message() : db_insert(APPIF)");
  const bool same_place = exists && std::memcmp(old + appif_at::server, sender, 8) == 0 &&
                          load_u32(old + appif_at::object) == object_id;
  for (int i = 0; i < 20; i++) {
    const uint8_t* was = old + appif_at::list + 16 * i;
    if (!bytes_are_zero(was, 16) && !list20_contains_key(list, was))
      send_partner_change(object_id, sender, 0, was, user, name);
    const uint8_t* now_listed = list + 16 * i;
    if (!bytes_are_zero(now_listed, 16) &&
        !(same_place && list20_contains_key(old + appif_at::list, now_listed)))
      send_partner_change(object_id, sender, 1, now_listed, user, name);
  }
  int fo = server_tables[server_row::APPFO];
  uint8_t f[appfo_table::row_size] = {};
  std::memcpy(f, user, 16);
  int r = db_expect(db_retrieve(fo, f, db_greater, "user"), "treat_app_message() : APPFO",
                    db_err_no_record);
  while (r >= 0 && std::memcmp(f, user, 16) == 0) {
    if (std::memcmp(f + appfo_table::app.offset, name, 32) == 0) {
      uint8_t a = accepts(row, true, f + appfo_table::par.offset);
      if (a != f[appfo_at::accepted]) {
        f[appfo_at::accepted] = a;
        db_expect(db_update(fo, f, "user"), "treat_app_message() : db_update(APPFO)");
        forward_interkerova_record(f);
      }
    }
    r = db_expect(db_retrieve(fo, f, db_greater, "user"), "treat_app_message() : APPFO",
                  db_err_no_record);
  }
  apply_age_limit(server_row::APPIF, appif_table::row_size, now);
  apply_age_limit(server_row::APPFO, appfo_table::row_size, now);
}

void partner_change(const uint8_t user[16], const uint8_t name[32], const uint8_t* payload,
                    int64_t now) {
  const uint8_t* par = payload;
  const uint32_t object_id = load_u32(payload + 16);
  const uint32_t listed = load_u32(payload + 20);
  const uint8_t* server = payload + 24;
  int fo = server_tables[server_row::APPFO];
  uint8_t f[appfo_table::row_size] = {};
  std::memcpy(f, user, 16);
  std::memcpy(f + appfo_table::par.offset, par, 16);
  std::memcpy(f + appfo_table::app.offset, name, 32);
  const bool exists = db_found(db_retrieve(fo, f, db_equal, "user"),
                               "treat_app_message() : db_retrieve(APPFO)");
  if (listed == 0) {
    if (!exists) return;
    std::memset(f + appfo_table::dtf.offset, 0, appfo_table::row_size - appfo_table::dtf.offset);
    db_expect(db_update(fo, f, "user"), "treat_app_message() : db_update(APPFO)");
    return;
  }
  uint8_t own[appif_table::row_size];
  const bool registered = read_appif(user, name, own);
  const uint8_t old = exists ? f[appfo_at::accepted] : 0;
  appfo_table::set_dtf(f, now);
  std::memcpy(f + appfo_at::server, server, 8);
  store_u32(f + appfo_at::object, object_id);
  store_u32(f + appfo_at::accepted, accepts(own, registered, par));
  if (exists)
    db_expect(db_update(fo, f, "user"), "treat_app_message() : db_update(APPFO)");
  else
    db_expect(db_insert(fo, f), "treat_app_message() : db_insert(APPFO)");
  if (f[appfo_at::accepted] != old) forward_interkerova_record(f);
}

void withdraw(const uint8_t sender[8], const uint8_t user[16]) {
  int table = server_tables[server_row::APPIF];
  uint8_t row[appif_table::row_size] = {};
  std::memcpy(row, user, 16);
  int r = db_expect(db_retrieve(table, row, db_greater, "user"), "treat_app_message() : APPIF",
                    db_err_no_record);
  while (r >= 0 && std::memcmp(row, user, 16) == 0) {
    if (std::memcmp(row + appif_at::server, sender, 8) == 0) {
      for (int i = 0; i < 20; i++) {
        const uint8_t* e = row + appif_at::list + 16 * i;
        if (!bytes_are_zero(e, 16)) send_forget_partner(user, e);
      }
      db_expect(db_delete(table, row, "user"), "treat_app_message() : db_delete(APPIF)");
      int fo = server_tables[server_row::APPFO];
      uint8_t f[appfo_table::row_size] = {};
      std::memcpy(f, user, 16);
      int q = db_expect(db_retrieve(fo, f, db_greater, "user"), "treat_app_message() : APPFO",
                        db_err_no_record);
      while (q >= 0 && std::memcmp(f, user, 16) == 0) {
        if (std::memcmp(f + appfo_table::app.offset, row + appif_table::app.offset, 32) == 0 &&
            f[appfo_at::accepted] != 0) {
          store_u32(f + appfo_at::accepted, 0);
          db_expect(db_update(fo, f, "user"), "treat_app_message() : db_update(APPFO)");
          forward_interkerova_record(f);
        }
        q = db_expect(db_retrieve(fo, f, db_greater, "user"), "treat_app_message() : APPFO",
                      db_err_no_record);
      }
    }
    r = db_expect(db_retrieve(table, row, db_greater, "user"), "treat_app_message() : APPIF",
                  db_err_no_record);
  }
}

constexpr uint32_t command_units[11] = {0, 0, 164, 2, 12, 16, 16, 8, 1, 0, 0};

}  // namespace

void reset_app_table() {
  for (auto& e : app_table) e = app_table_entry{};
  app_table_count = 0;
}

bool list20_contains_key(const uint8_t* list, const uint8_t key[16]) {
  for (int i = 0; i < 20; i++)
    if (std::memcmp(list + 16 * i, key, 16) == 0) return true;
  return false;
}

bool is_repeated_interkerova_message(uint32_t sequence, const uint8_t sender[8]) {
  uint8_t row[server_url2_table::row_size];
  if (!read_server_record(sender, row, "is_repeated_interkerova_message() : db_retrieve()"))
    return false;
  return load_u32(row + server_url2_table::received_sequence) == sequence;
}

int store_interkerova_sequence(uint32_t sequence, const uint8_t sender[8]) {
  uint8_t row[server_url2_table::row_size];
  if (!read_server_record(sender, row, "store_interkerova_sequence() : db_retrieve()")) return -1;
  store_u32(row + server_url2_table::received_sequence, sequence);
  update_server_record(row, "store_interkerova_sequence() : db_update()");
  return 0;
}

uint32_t next_interkerova_sequence(const uint8_t target[8]) {
  uint8_t row[server_url2_table::row_size];
  if (!read_server_record(target, row, "next_interkerova_sequence() : db_retrieve()")) return 0;
  uint32_t next = load_u32(row + server_url2_table::sent_sequence) + 1;
  store_u32(row + server_url2_table::sent_sequence, next);
  update_server_record(row, "next_interkerova_sequence() : db_update()");
  return next;
}

int post_interkerova_message(const uint8_t key[16], uint32_t value, const uint8_t target[8],
                             uint32_t object_id, const uint8_t name[32], uint32_t n,
                             const uint8_t* text) {
  if (n > INTERKEROVA_MAX_UNITS) return -1;
  if (std::memcmp(target, server_identifier, 8) == 0) {
    deliver_interkerova_message(key, server_identifier, value, object_id, name, n, text);
    return 0;
  }
  if (server_udp_port.load() >= 15000) return 0;
  uint8_t record[server_url2_table::row_size];
  if (!read_server_record(target, record, "post_interkerova_message() : db_retrieve()"))
    return -1;
  const uint32_t now = clock_read_tick();
  int32_t s = connection_to(target, record, now);
  if (s < 0) return 0;
  std::vector<uint8_t> job(INTERKEROVA_HEAD + 2 * n, 0);
  uint8_t* j = job.data();
  store_u32(j, REQUEST_TYPE_INTERKEROVA_MESSAGE);
  store_u32(j + interkerova_at::sequence, next_interkerova_sequence(target));
  std::memcpy(j + interkerova_at::sender, server_identifier, 8);
  store_u32(j + interkerova_at::value, value);
  std::memcpy(j + interkerova_at::key, key, 16);
  std::memcpy(j + interkerova_at::target, target, 8);
  store_u32(j + interkerova_at::object, object_id);
  std::memcpy(j + interkerova_at::name, name, 32);
  store_u16(j + interkerova_at::n, uint16_t(n));
  if (n) std::memcpy(j + interkerova_at::text, text, 2 * n);
  server_put_job(6, uint32_t(s), job);
  return 0;
}

int post_interkerova_message_record(std::span<const uint8_t, SERVER_MESSAGE_RECORD_SIZE> m) {
  uint32_t n = load_u16(m.data() + server_message_at::n);
  if (n > INTERKEROVA_MAX_UNITS) return -1;
  return post_interkerova_message(m.data() + server_message_at::user, 0,
                                  m.data() + server_message_at::target,
                                  load_u32(m.data() + server_message_at::command),
                                  m.data() + server_message_at::name, n,
                                  m.data() + server_message_at::payload);
}

void deliver_interkerova_message(const uint8_t key[16], const uint8_t sender[8], uint32_t value,
                                 uint32_t object_id, const uint8_t name[32], uint32_t n,
                                 const uint8_t* text) {
  if (n > INTERKEROVA_MAX_UNITS) return;
  if (value == 0)
    treat_app_message(sender, object_id, key, name, n, text);
  else
    deliver_kerova_message_to_scripts(key, sender, value, object_id, name, n, text);
}

void deliver_kerova_message_to_scripts(const uint8_t* key, const uint8_t* sender, uint32_t value,
                                       uint32_t object_id, const uint8_t* name, uint32_t n,
                                       const uint8_t* text) {
  // key, value, n, 2,048 bytes of text, key, sender (the first key is put
  // in front by the queueing).
  std::vector<uint8_t> data(4 + 2 + 2 * INTERKEROVA_MAX_UNITS + 16 + 8, 0);
  store_u32(data.data(), value);
  store_u16(data.data() + 4, uint16_t(n));
  std::memcpy(data.data() + 6, text, 2 * size_t(n));
  std::memcpy(data.data() + 6 + 2 * INTERKEROVA_MAX_UNITS, key, 16);
  std::memcpy(data.data() + 22 + 2 * INTERKEROVA_MAX_UNITS, sender, 8);
  if (object_id != 0)
    queue_object_items_event(key, object_id, SCRIPT_EVENT_KEROVA_MESSAGE_RECEIVED, data, false);
  else
    queue_named_script_items_event(key, name, SCRIPT_EVENT_KEROVA_MESSAGE_RECEIVED, data, false);
}

int treat_request_interkerova_message(std::span<const uint8_t> job, int32_t session, uint8_t) {
  if (server_udp_port.load() >= 15000) return 0;
  // Only other servers send these: their connections never log in.
  if (session_at(session).state.load() != SESSION_CONNECTED) {
    trace_printf(
        "warning: treat_request_interkerova_message() : from client session %d - refused\n",
        session);
    return 0;
  }
  const uint8_t* j = job.data();
  if (job.size() < INTERKEROVA_HEAD) return 0;
  const uint32_t n = load_u16(j + interkerova_at::n);
  if (n > INTERKEROVA_MAX_UNITS || job.size() != INTERKEROVA_HEAD + 2 * size_t(n)) {
    trace_printf("warning: treat_request_interkerova_message() : bad length %zu for %u units\n",
                 job.size(), n);
    return 0;
  }
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_interkerova_message()");
  const uint32_t sequence = load_u32(j + interkerova_at::sequence);
  const uint8_t* sender = j + interkerova_at::sender;
  if (!comes_from_sender(session, sender)) {
    trace_printf(
        "warning: treat_request_interkerova_message() : session %d is not at the address of its "
        "sender - dropped\n",
        session);
    return 0;
  }
  if (!is_repeated_interkerova_message(sequence, sender) &&
      store_interkerova_sequence(sequence, sender) == 0 &&
      std::memcmp(j + interkerova_at::target, server_identifier, 8) == 0)
    deliver_interkerova_message(j + interkerova_at::key, sender, load_u32(j + interkerova_at::value),
                                load_u32(j + interkerova_at::object), j + interkerova_at::name, n,
                                j + interkerova_at::text);
  transaction.commit_or_stop("treat_request_interkerova_message()");
  schedule_session_close(RECEIVED_CLOSE_MS, session);
  return 0;
}

void treat_app_message(const uint8_t sender[8], uint32_t command, const uint8_t user[16],
                       const uint8_t name[32], uint32_t n, const uint8_t* payload) {
  if (command < 1 || command > 10 || n != command_units[command]) return;
  const int64_t now = get_unique_time_stamp();
  switch (command) {
    case APP_FORGET_USER:
      delete_rows_of(server_row::APPIF, appif_table::row_size, user, 16,
                     "treat_app_message() : forget APPIF");
      delete_rows_of(server_row::APPFO, appfo_table::row_size, user, 16,
                     "treat_app_message() : forget APPFO");
      break;
    case APP_REGISTER:
      register_app(sender, user, name, payload, now);
      break;
    case APP_QUESTION: {
      uint8_t row[appif_table::row_size];
      if (!read_appif(user, name, row)) std::memset(row, 0, sizeof row);
      uint8_t answer[24];
      std::memcpy(answer, payload, 4);
      std::memcpy(answer + 4, row + appif_at::server, 8);
      std::memcpy(answer + 12, row + appif_at::object, 4);
      std::memcpy(answer + 16, row + appif_table::dtf.offset, 8);
      post_app(sender, APP_ANSWER, user, name, answer, sizeof answer);
      break;
    }
    case APP_ANSWER: {
      const uint32_t request = load_u32(payload);
      for (auto& e : app_table) {
        if (e.start == 0 || e.kind != APP_ENTRY_QUERY || e.request != request) continue;
        const int64_t time = load_i64(payload + 16);
        const uint32_t object_id = load_u32(payload + 12);
        if (time > e.best_time && object_id != 0) {
          e.best_time = time;
          std::memcpy(e.best_server, payload + 4, 8);
          e.best_object = object_id;
        }
        if (e.outstanding > 0) e.outstanding--;
        if (e.outstanding == 0) {
          answer_query(e);
          free_entry(e);
        }
        break;
      }
      break;
    }
    case APP_PARTNER_CHANGE:
      partner_change(user, name, payload, now);
      break;
    case APP_ACCEPTANCE: {
      const uint8_t* partner = payload;
      const uint32_t object_id = load_u32(payload + 24);
      const uint8_t accepted = load_u32(payload + 28) ? 1 : 0;
      app_table_entry* found = nullptr;
      for (auto& e : app_table)
        if (e.start != 0 && e.kind == APP_ENTRY_ACCEPTANCE && e.object_id == object_id &&
            std::memcmp(e.user, user, 16) == 0 && std::memcmp(e.name, name, 32) == 0 &&
            std::memcmp(e.partner, partner, 16) == 0)
          found = &e;
      if (found) {
        if (found->accepted == accepted) break;
        found->accepted = accepted;
        found->start = now;
      } else {
        found = take_free_entry(APP_ENTRY_ACCEPTANCE, now);
        if (!found) break;
        found->object_id = object_id;
        std::memcpy(found->user, user, 16);
        std::memcpy(found->partner, partner, 16);
        std::memcpy(found->name, name, 32);
        found->accepted = accepted;
      }
      uint8_t data[33];
      std::memcpy(data, name, 32);
      data[32] = accepted;
      queue_object_items_event(user, object_id, SCRIPT_EVENT_APP_FRIEND, data, false);
      break;
    }
    case APP_FORGET_PARTNER: {
      uint8_t key[32];
      std::memcpy(key, user, 16);
      std::memcpy(key + 16, payload, 16);
      delete_rows_of(server_row::APPFO, appfo_table::row_size, key, 32,
                     "treat_app_message() : forget partner");
      break;
    }
    case APP_SESSION_ENDED:
      if (load_u16(payload) == 0) {
        send_app_withdrawal(user);
      } else if (app_table_entry* e = take_free_entry(APP_ENTRY_GRACE, now)) {
        std::memcpy(e->user, user, 16);
      }
      break;
    case APP_LOGGED_IN:
      for (auto& e : app_table)
        if (e.start != 0 && e.kind == APP_ENTRY_GRACE && std::memcmp(e.user, user, 16) == 0) {
          free_entry(e);
          break;
        }
      break;
    case APP_WITHDRAWAL:
      withdraw(sender, user);
      break;
  }
}

void send_app_withdrawal(const uint8_t user[16]) {
  post_app_to_homes(user, APP_WITHDRAWAL, nullptr, nullptr, 0);
}

void send_forget_partner(const uint8_t withdrawing[16], const uint8_t listed[16]) {
  post_app_to_homes(listed, APP_FORGET_PARTNER, nullptr, withdrawing, 16);
}

void send_partner_change(uint32_t object_id, const uint8_t server[8], uint32_t listed,
                         const uint8_t listed_user[16], const uint8_t registering[16],
                         const uint8_t name[32]) {
  uint8_t p[32];
  std::memcpy(p, registering, 16);
  store_u32(p + 16, object_id);
  store_u32(p + 20, listed);
  std::memcpy(p + 24, server, 8);
  post_app_to_homes(listed_user, APP_PARTNER_CHANGE, name, p, sizeof p);
}

void forward_interkerova_record(const uint8_t* f) {
  uint8_t p[32];
  std::memcpy(p, f + appfo_table::par.offset, 16);
  std::memcpy(p + 16, f + appfo_table::dtf.offset, 8);
  std::memcpy(p + 24, f + appfo_at::object, 4);
  std::memcpy(p + 28, f + appfo_at::accepted, 4);
  post_app(f + appfo_at::server, APP_ACCEPTANCE, f, f + appfo_table::app.offset, p, sizeof p);
}

void sweep_app_table(int64_t now) {
  if (app_table_count <= 0) return;
  for (auto& e : app_table) {
    if (e.start == 0) continue;
    const int64_t age = now - e.start;
    if (e.kind == APP_ENTRY_QUERY && age > 40000000) {
      answer_query(e);
      free_entry(e);
    } else if (e.kind == APP_ENTRY_ACCEPTANCE && age > 300000000) {
      free_entry(e);
    } else if (e.kind == APP_ENTRY_GRACE && age > 900000000) {
      uint8_t user[16];
      std::memcpy(user, e.user, 16);
      free_entry(e);
      send_app_withdrawal(user);
    }
  }
}

void close_idle_server_connections() {
  const uint32_t now = clock_read_tick();
  checked_lock g(outgoing_lock);
  for (auto& c : outgoing) {
    if (c.session < 0 || !reached(now, c.deadline)) continue;
    server_port().schedule_session_close(uint32_t(c.session),
                                         CONNECTION_CLOSE_MS - CONNECTION_DEADLINE_MS);
    c.session = -1;
  }
}

// World tick, inside its transaction: the queued records leave, and every
// eighth tick the old entries of the application table end.
void post_queued_server_messages() {
  static uint32_t calls = 0;
  std::vector<std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE>> taken;
  take_queued_server_messages(taken);
  for (const auto& m : taken) (void)post_interkerova_message_record(m);
  if ((++calls & 7) == 0) sweep_app_table(get_unique_time_stamp());
  close_idle_server_connections();
}
