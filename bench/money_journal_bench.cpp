// Money events per second through the journal work of EVENT_TYPE_PAY_MONEY
// (the CL_TRANS row with the next sequence number, the period's CLI_TRI row
// read and written, PARAMETERS record 98 read and written, one transaction
// per event made durable at its commit), beside SQLite doing the same rows
// in the same order, one transaction per event, with a rollback journal
// and synchronous=FULL (our commit waits for the disk too). Timed on the
// wall clock: the waits for the disk are most of an event.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/money_journal.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "tables/inventory_keys_table.h"
#include "tables/schema_client.h"

namespace {

namespace mt = money_transaction;

const uint8_t me[16] = {0xAA, 0xBB, 0xCC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const uint8_t someone[16] = {0x11, 0x22, 0x33, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const uint8_t server_pid[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// The windows are not there: their codes go nowhere.
struct no_windows final : user_port {
  void message_box(std::string_view, std::string_view) override {}
  bool ask_user_name(std::u16string&) override { return false; }
  void window_title(std::u16string_view) override {}
  void post_to_dialog(int32_t, int32_t) override {}
  void open_dialog(int32_t) override {}
  void close_dialog(int32_t) override {}
  bool is_dialog_open(int32_t) override { return false; }
  void wake_main_window(int32_t) override {}
} port;

// Payments to and from the user, a new time stamp each, periods changing
// now and then.
std::vector<uint8_t> pay_event(uint64_t n) {
  std::vector<uint8_t> j(84, 0);
  store_u32(j.data(), EVENT_TYPE_PAY_MONEY);
  uint8_t* t = j.data() + 4;
  store_i64(t + mt::dtf, 133900000000000000 + int64_t(n) * 250000000000);
  std::memcpy(t + mt::payer, n % 2 ? me : someone, 16);
  std::memcpy(t + mt::payee, n % 2 ? someone : me, 16);
  std::memcpy(t + mt::text, "payment", 7);
  store_i32(t + mt::amount, int32_t(n % 1000 + 1));
  t[mt::fee] = 1;
  return j;
}

struct kerova_journal {
  std::string name = "bench_money_" + std::to_string(getpid()) + ".db";
  kerova_journal() {
    (void)db_delete_database(name);
    if (open_inventory_database(name.c_str()) != 0) std::abort();
    std::vector<uint8_t> keys(inventory_keys_table::row_size, 0);
    std::memcpy(keys.data() + keys.size() - 16, me, 16);
    db_transaction t;
    if (t.begin(inventory_database) != 0) std::abort();
    if (db_insert(inventory_tables[inventory_row::KEYS], keys) != 0) std::abort();
    if (t.commit() != 0) std::abort();
    std::memcpy(server_connection.pid, server_pid, 8);
    set_user_port(&port);
  }
  ~kerova_journal() {
    set_user_port(nullptr);
    (void)close_inventory_database();
    (void)db_delete_database(name);
  }
};

struct sqlite_journal {
  std::string name = "bench_money_sqlite_" + std::to_string(getpid()) + ".db";
  sqlite3* db = nullptr;
  sqlite3_stmt *last = nullptr, *ins = nullptr, *get_tri = nullptr, *put_tri = nullptr;
  sqlite3_stmt *get_balance = nullptr, *put_balance = nullptr;
  sqlite_journal() {
    unlink(name.c_str());
    sqlite3_open(name.c_str(), &db);
    exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
         "CREATE TABLE cl_trans(pid BLOB, seq INT, dtf INT, data BLOB, UNIQUE(pid, dtf));"
         "CREATE UNIQUE INDEX seq ON cl_trans(seq);"
         "CREATE TABLE cli_tri(pid BLOB, tri INT, data BLOB, PRIMARY KEY(pid, tri));"
         "CREATE TABLE parameters(nr INT PRIMARY KEY, d BLOB);");
    prepare("SELECT seq FROM cl_trans ORDER BY seq DESC LIMIT 1", &last);
    prepare("INSERT OR IGNORE INTO cl_trans VALUES(?, ?, ?, ?)", &ins);
    prepare("SELECT data FROM cli_tri WHERE pid = ? AND tri = ?", &get_tri);
    prepare("INSERT OR REPLACE INTO cli_tri VALUES(?, ?, ?)", &put_tri);
    prepare("SELECT d FROM parameters WHERE nr = 98", &get_balance);
    prepare("INSERT OR REPLACE INTO parameters VALUES(98, ?)", &put_balance);
  }
  ~sqlite_journal() {
    for (sqlite3_stmt* s : {last, ins, get_tri, put_tri, get_balance, put_balance}) sqlite3_finalize(s);
    sqlite3_close(db);
    unlink(name.c_str());
  }
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  void prepare(const char* sql, sqlite3_stmt** s) {
    if (sqlite3_prepare_v2(db, sql, -1, s, nullptr) != SQLITE_OK) std::abort();
  }
  // The same work as the journal's, one transaction.
  void pay(const uint8_t* t) {
    exec("BEGIN");
    int64_t seq = 1;
    if (sqlite3_step(last) == SQLITE_ROW) seq = sqlite3_column_int64(last, 0) + 1;
    sqlite3_reset(last);
    int64_t dtf = load_i64(t + mt::dtf);
    sqlite3_bind_blob(ins, 1, server_pid, 8, SQLITE_STATIC);
    sqlite3_bind_int64(ins, 2, seq);
    sqlite3_bind_int64(ins, 3, dtf);
    sqlite3_bind_blob(ins, 4, t + 8, 72, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
    if (sqlite3_changes(db) == 1) {
      uint8_t stamp[8], digest[32], sums[24] = {};
      store_i64(stamp, dtf);
      sha256_context c;
      sha256_init(c);
      sha256_update(c, std::span<const uint8_t>(stamp, 8));
      sha256_final(c, digest);
      int32_t tri = money_period_of(dtf);
      sqlite3_bind_blob(get_tri, 1, server_pid, 8, SQLITE_STATIC);
      sqlite3_bind_int(get_tri, 2, tri);
      if (sqlite3_step(get_tri) == SQLITE_ROW && sqlite3_column_bytes(get_tri, 0) == 24)
        std::memcpy(sums, sqlite3_column_blob(get_tri, 0), 24);
      sqlite3_reset(get_tri);
      store_u64(sums, load_u64(sums) + 1);
      store_u64(sums + 8, load_u64(sums + 8) + load_u64(digest));
      store_u64(sums + 16, load_u64(sums + 16) + load_u64(digest + 8));
      sqlite3_bind_blob(put_tri, 1, server_pid, 8, SQLITE_STATIC);
      sqlite3_bind_int(put_tri, 2, tri);
      sqlite3_bind_blob(put_tri, 3, sums, 24, SQLITE_STATIC);
      sqlite3_step(put_tri);
      sqlite3_reset(put_tri);

      uint64_t balance = 0;
      if (sqlite3_step(get_balance) == SQLITE_ROW && sqlite3_column_bytes(get_balance, 0) == 8)
        balance = load_u64(static_cast<const uint8_t*>(sqlite3_column_blob(get_balance, 0)));
      sqlite3_reset(get_balance);
      int64_t amount = load_i32(t + mt::amount);
      bool paid = std::memcmp(t + mt::payer, me, 16) == 0;
      if (paid) balance -= uint64_t(amount * 100);
      if (std::memcmp(t + mt::payee, me, 16) == 0)
        balance += uint64_t(amount * (t[mt::fee] && !paid ? 95 : 100));
      uint8_t b[8];
      store_u64(b, balance);
      sqlite3_bind_blob(put_balance, 1, b, 8, SQLITE_STATIC);
      sqlite3_step(put_balance);
      sqlite3_reset(put_balance);
    }
    exec("COMMIT");
  }
};

void BM_kerova_money_events(benchmark::State& state) {
  kerova_journal journal;
  uint64_t n = 0;
  for (auto _ : state) {
    std::vector<uint8_t> job = pay_event(n++);
    (void)treat_event_pay_money(6, 5, job);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  if (read_balance() == INT64_MIN) std::abort();  // the work was done
}
BENCHMARK(BM_kerova_money_events)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_sqlite_money_events(benchmark::State& state) {
  sqlite_journal journal;
  uint64_t n = 0;
  for (auto _ : state) {
    std::vector<uint8_t> job = pay_event(n++);
    journal.pay(job.data() + 4);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_sqlite_money_events)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
