// The four money events of channel 6 with random contents, at their exact
// lengths, on a scratch INVENTORY.DB, mixed with the My Money window's
// operations. Every handler returns 0, and the records stay sound: the
// journal's sequence numbers run 1, 2, ... without a gap, each (server,
// time stamp) once; the period totals count every journal row once; the
// balance is what a model of the user's share of the new transactions
// gives; the purchase windows never show more than three requests; and
// INVENTORY.DB passes its full check. The input is a series of records:
//   byte 0   what: 0 buy an object, 1 pay, 2 a payment made, 3 show the
//            window, 4 the window's operations, 5 another server
//   then the job's bytes after its type (zero-filled where the input
//   ends); a payment's parties are folded onto the user, one other user
//   and the bank (byte 0 of each id), its time stamp onto a few values so
//   that repeats happen.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/inventory_check.h"
#include "client/cache/money_journal.h"
#include "client/session/server_connection.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/money_windows.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "fuzz/fuzz_scratch.h"
#include "net/job_types.h"
#include "tables/inventory_cl_trans_table.h"
#include "tables/inventory_cli_tri_table.h"
#include "tables/inventory_keys_table.h"
#include "tables/schema_client.h"

namespace {

namespace mt = money_transaction;

recording_user_port port;
const uint8_t me[16] = {0xAA, 0xBB, 0xCC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const uint8_t someone[16] = {0x11, 0x22, 0x33, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// The model: every (server, dtf) journalled, and the balance.
std::set<std::pair<uint8_t, int64_t>> journalled;
uint64_t model_balance = 0;
uint32_t runs = 0;

struct job_kind {
  uint32_t type;
  size_t size;
  int (*treat)(uint8_t, int32_t, std::span<const uint8_t>);
};
const job_kind kinds[] = {
    {EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT, 60, treat_event_ask_money_to_buy_object},
    {EVENT_TYPE_ASK_PAY, 64, treat_event_ask_pay},
    {EVENT_TYPE_PAY_MONEY, 84, treat_event_pay_money},
    {EVENT_TYPE_SHOW_MONEY_DIALOG, 4, treat_event_show_money_dialog},
};

void fresh_database() {
  if (inventory_database >= 0 && close_inventory_database() != 0) std::abort();
  (void)db_delete_database(inventory_database_file_name);
  if (open_inventory_database(inventory_database_file_name) != 0) std::abort();
  std::vector<uint8_t> keys(inventory_keys_table::row_size, 0);
  std::memcpy(keys.data() + keys.size() - 16, me, 16);
  db_transaction t;
  if (t.begin(inventory_database) != 0) std::abort();
  if (db_insert(inventory_tables[inventory_row::KEYS], keys) != 0) std::abort();
  if (t.commit() != 0) std::abort();
  journalled.clear();
  model_balance = 0;
  clear_my_money_window();
}

void fold_party(uint8_t* id) {
  switch (id[0] % 3) {
    case 0: std::memcpy(id, me, 16); break;
    case 1: std::memcpy(id, someone, 16); break;
    default: std::memset(id, 0, 16); break;
  }
}

// The share of a transaction the journal has not seen yet.
void model_payment(const uint8_t* t) {
  if (!journalled.insert({server_connection.pid[0], load_i64(t + mt::dtf)}).second) return;
  bool paid = std::memcmp(t + mt::payer, me, 16) == 0;
  bool received = std::memcmp(t + mt::payee, me, 16) == 0;
  int64_t amount = load_i32(t + mt::amount);
  if (paid) model_balance -= uint64_t(amount * 100);
  if (received) model_balance += uint64_t(amount * (t[mt::fee] != 0 && !paid ? 95 : 100));
}

void check_records() {
  db_transaction t;
  if (t.begin(inventory_database) != 0) std::abort();
  std::vector<uint8_t> row(inventory_cl_trans_table::row_size, 0);
  int64_t expected_seq = 1;
  int rc = db_retrieve(inventory_tables[inventory_row::CL_TRANS], row, db_first, "seq");
  for (; rc == 0; rc = db_retrieve(inventory_tables[inventory_row::CL_TRANS], row, db_greater, "seq"))
    if (inventory_cl_trans_table::seq_of(row.data()) != expected_seq++) std::abort();
  if (rc != db_err_no_record) std::abort();
  if (size_t(expected_seq - 1) != journalled.size()) std::abort();
  uint64_t counted = 0;
  std::vector<uint8_t> tri(inventory_cli_tri_table::row_size, 0);
  rc = db_retrieve(inventory_tables[inventory_row::CLI_TRI], tri, db_first, "PRIMARY");
  for (; rc == 0; rc = db_retrieve(inventory_tables[inventory_row::CLI_TRI], tri, db_greater, "PRIMARY"))
    counted += load_u64(tri.data() + inventory_cli_tri_table::data.offset);
  if (rc != db_err_no_record || counted != journalled.size()) std::abort();
  if (t.commit() != 0) std::abort();
  if (uint64_t(read_balance()) != model_balance) std::abort();
  uint32_t shown = 0;
  for (uint32_t s = 0; s < 4; ++s)
    if (purchase_window_record(s).window_state != 0) ++shown;
  if (shown > 3) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_scratch::make_paths_absolute(argc, argv);
  // Every payment commits to the disk: memory-backed files keep the runs fast.
  const char* top = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string folder =
      fuzz_scratch::make_folder_removed_at_exit(std::string(top) + "/kerova-fuzz-money-XXXXXX");
  if (chdir(folder.c_str()) != 0) std::abort();
  set_user_port(&port);
  server_connection.connection_id = 5;
  std::memset(server_connection.pid, 0, 8);
  fresh_database();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keeps the scratch journal small: a fresh one now and then.
  if (++runs % 100 == 0) fresh_database();
  size_t at = 0;
  while (at < size) {
    uint8_t what = data[at++] % 6;
    if (what == 4) {
      append_new_transactions();
      refresh_pending_lines();
      show_balance();
      if (at < size && (data[at] & 1)) reset_transaction_listing();
      continue;
    }
    if (what == 5) {
      server_connection.pid[0] = uint8_t((server_connection.pid[0] + 1) % 3);
      continue;
    }
    const job_kind& k = kinds[what];
    std::vector<uint8_t> job(k.size, 0);
    store_u32(job.data(), k.type);
    size_t n = std::min(k.size - 4, size - at);
    std::memcpy(job.data() + 4, data + at, n);
    at += n;
    if (k.type == EVENT_TYPE_PAY_MONEY) {
      uint8_t* t = job.data() + 4;
      store_i64(t + mt::dtf, int64_t(int8_t(t[mt::dtf])) << (t[1] % 64));
      fold_party(t + mt::payer);
      fold_party(t + mt::payee);
      model_payment(t);
    }
    if (k.treat(6, 5, job) != 0) std::abort();
  }
  check_records();
  if (runs % 50 == 0 && !check_inventory_database().empty()) std::abort();
  port.clear_window_calls();
  clear_basic_info_caches();
  for (uint32_t s = 0; s < 3; ++s)
    if (data && size && (data[0] & 0x80)) purchase_window_closed(s);
  my_money_window_closed();
  // The list from the start again next time: it stays short.
  clear_my_money_window();
  return 0;
}
