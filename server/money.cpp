// Payments (channel 6) and the money reconciliation (channel 7).
#include "server/money.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/trace.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/positions.h"
#include "server/script_timers.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "tables/object4_table.h"
#include "tables/signature2_table.h"
#include "tables/srv_trans_table.h"
#include "tables/srv_tri_table.h"
#include "world/world.h"

namespace {

constexpr uint32_t ACTIVITY_PAYMENT = 1u << 1;

// The dtf ranges [start, end) still to send to one session.
struct resend_list {
  struct range {
    int64_t start, end;
  };
  std::vector<range> ranges;
  uint32_t cursor = 0;
};

// Touched only by the channel-7 thread.
std::array<std::unique_ptr<resend_list>, SESSION_COUNT> resend_lists;

int transactions() { return server_tables[server_row::SRV_TRANS]; }
int summaries() { return server_tables[server_row::SRV_TRI]; }

// The user's first transaction at or after dtf by the index ("debit" or
// "credit"); false when there is none.
bool first_transaction_from(const uint8_t user[16], int64_t dtf, const char* index,
                            uint8_t row[MONEY_RECORD_SIZE]) {
  size_t at = index[0] == 'd' ? srv_trans_table::debit.offset : srv_trans_table::credit.offset;
  std::memset(row, 0, MONEY_RECORD_SIZE);
  srv_trans_table::set_dtf(row, dtf);
  std::memcpy(row + at, user, 16);
  if (!db_found(db_retrieve(transactions(), {row, MONEY_RECORD_SIZE}, db_greater_or_equal, index),
                "send_money_transactions_batch() : db_retrieve(SRV_TRANS)"))
    return false;
  return std::memcmp(row + at, user, 16) == 0;
}

// Walks the user's summary rows from the most recent slot back; f returns
// false to stop.
template <typename F>
void walk_summaries_backwards(const uint8_t user[16], F f) {
  uint8_t row[srv_tri_table::row_size] = {};
  std::memcpy(row, user, 16);
  srv_tri_table::set_tri(row, INT32_MAX);
  int rc = db_retrieve(summaries(), row, db_less_or_equal, "PRIMARY");
  while (db_found(rc, "walk_summaries() : db_retrieve(SRV_TRI)") &&
         std::memcmp(row, user, 16) == 0) {
    if (!f(row)) return;
    rc = db_retrieve(summaries(), row, db_less, "PRIMARY");
  }
}

bool same_user(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

}  // namespace

void send_pay_money_events(const uint8_t payer[16], const uint8_t payee[16],
                           std::span<const uint8_t> event) {
  uint32_t used = server_port().slots_used_so_far();
  for (uint32_t i = 0; i < used && i < uint32_t(SESSION_COUNT); i++) {
    int32_t s = int32_t(i);
    if (!session_is_logged_in(s)) continue;
    const uint8_t* user = session_at(s).user_signature;
    if ((!signature_is_zero(payer) && same_user(user, payer)) ||
        (!signature_is_zero(payee) && same_user(user, payee)))
      server_put_job(6, i, event);
  }
}

void install_money_services() {
  set_pay_money_notifier([](const uint8_t payer[16], const uint8_t payee[16],
                            std::span<const uint8_t, PAY_MONEY_EVENT_SIZE> event) {
    send_pay_money_events(payer, payee, event);
  });
}

// REQUEST_TYPE_USER_PAYS (48 bytes): u32 type; u32 object id (0: the
// system) and u32 item number of the asking script; i32 amount; 32-byte text.
int treat_request_user_pays(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  session_record& r = session_at(session);
  if (r.privileged_flags[PRIVILEGE_OBSERVER]) return 0;
  uint32_t object_id = load_u32(job.data() + 4);
  uint8_t record[MONEY_RECORD_SIZE] = {};
  std::memcpy(record + srv_trans_table::debit.offset, r.user_signature, 16);
  std::memcpy(record + srv_trans_table::text.offset, job.data() + 16, srv_trans_table::text.size);
  srv_trans_table::set_amount(record, load_i32(job.data() + 12));
  record[srv_trans_table::kind.offset] = 1;

  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_user_pays()");
  if (object_id != 0) {
    uint8_t object[object4_table::row_size] = {};
    object4_table::set_id(object, object_id);  // index "id" = (id, page 0)
    if (!db_found(db_retrieve(server_tables[server_row::OBJECT4], object, db_equal, "id"),
                  "treat_request_user_pays() : db_retrieve(OBJECT4)") ||
        object4_table::exists_of(object) == 0)
      return 0;
    std::memcpy(record + srv_trans_table::credit.offset, object + object4_table::owner.offset, 16);
    record[srv_trans_table::area.offset] = object4_table::x_of(object);
    record[srv_trans_table::area.offset + 1] = object4_table::y_of(object);
  } else {
    uint8_t base[12];
    get_session_base_position(base, session);
    record[srv_trans_table::area.offset] = base[3];
    record[srv_trans_table::area.offset + 1] = base[7];
  }
  int rc = transfer_money(record);
  if (rc < 0) {
    trace_printf("info: transaction failed rc = %d\n", rc);
    return 0;
  }
  if (object_id != 0) {
    // The asking script learns who paid, how much and why: the payer's key
    // goes in front of the amount and the 32-byte text.
    uint8_t data[4 + srv_trans_table::text.size];
    std::memcpy(data, job.data() + 12, 4);
    std::memcpy(data + 4, job.data() + 16, srv_trans_table::text.size);
    queue_event_to_script_item(r.user_signature, job.data() + 4, SCRIPT_EVENT_MONEY_RECEIVED,
                               data, false, false, 0);
  }
  transaction.commit_or_stop("treat_request_user_pays()");
  r.activity_bits.fetch_or(ACTIVITY_PAYMENT);
  return 0;
}

void send_money_transactions_batch(int32_t session) {
  std::unique_ptr<resend_list>& list = resend_lists[size_t(session)];
  if (!list) return;
  const uint8_t* user = session_at(session).user_signature;
  std::vector<uint8_t> job(8);
  uint32_t n = 0;
  while (n < MONEY_BATCH_MAX && list->cursor < list->ranges.size()) {
    resend_list::range& range = list->ranges[list->cursor];
    if (range.start >= range.end) {
      list->cursor++;
      continue;
    }
    uint8_t paid[MONEY_RECORD_SIZE], received[MONEY_RECORD_SIZE];
    int64_t a = first_transaction_from(user, range.start, "debit", paid)
                    ? srv_trans_table::dtf_of(paid)
                    : range.end;
    int64_t b = first_transaction_from(user, range.start, "credit", received)
                    ? srv_trans_table::dtf_of(received)
                    : range.end;
    int64_t next = std::min(a, b);
    if (next >= range.end) {
      list->cursor++;
      continue;
    }
    range.start = next + 1;
    const uint8_t* record = a <= b ? paid : received;
    job.insert(job.end(), record, record + MONEY_RECORD_SIZE);
    n++;
  }
  if (list->cursor >= list->ranges.size()) list.reset();
  store_u32(job.data(), EVENT_TYPE_MONEY_TRANS1);
  store_u32(job.data() + 4, n);
  server_put_job(7, uint32_t(session), job);
}

void send_money_summaries(int32_t session) {
  std::vector<uint8_t> job(8);
  uint32_t n = 0;
  walk_summaries_backwards(session_at(session).user_signature, [&](const uint8_t* row) {
    const uint8_t* entry = row + srv_tri_table::entry.offset;
    job.insert(job.end(), entry, entry + MONEY_SUMMARY_ENTRY_SIZE);
    return ++n < MONEY_SUMMARIES_MAX;
  });
  store_u32(job.data(), EVENT_TYPE_MONEY_TRIM2);
  store_u32(job.data() + 4, n);
  server_put_job(7, uint32_t(session), job);
}

// REQUEST_TYPE_MONEY_TRIM1: u32 type; u32 n (0..100); n summary entries.
int treat_request_money_trim1(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  if (job.size() < 8) return -1;
  uint32_t n = load_u32(job.data() + 4);
  if (n > MONEY_SUMMARIES_MAX || job.size() != 8 + size_t(n) * MONEY_SUMMARY_ENTRY_SIZE) {
    trace_printf("warning: money summaries from session %d: bad count %u for %u bytes\n", session,
                 n, unsigned(job.size()));
    return -1;
  }
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_money_trim1()");
  auto list = std::make_unique<resend_list>();
  walk_summaries_backwards(session_at(session).user_signature, [&](const uint8_t* row) {
    const uint8_t* entry = row + srv_tri_table::entry.offset;
    for (uint32_t i = 0; i < n; i++)
      if (std::memcmp(entry, job.data() + 8 + i * MONEY_SUMMARY_ENTRY_SIZE,
                      MONEY_SUMMARY_ENTRY_SIZE) == 0)
        return true;
    int64_t slot = srv_tri_table::tri_of(row);
    list->ranges.push_back({slot * (int64_t(1) << MONEY_SLOT_SHIFT),
                            (slot + 1) * (int64_t(1) << MONEY_SLOT_SHIFT)});
    return list->ranges.size() < MONEY_RESEND_RANGES_MAX;
  });
  std::reverse(list->ranges.begin(), list->ranges.end());
  resend_lists[size_t(session)] = std::move(list);
  send_money_transactions_batch(session);
  send_money_summaries(session);
  transaction.commit_or_stop("treat_request_money_trim1()");
  return 0;
}

// REQUEST_TYPE_MONEY_TRANS_ACK1: u32 type; i64 the client's balance.
int treat_request_money_trans_ack1(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  int64_t client_balance = load_i64(job.data() + 4);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_money_trans_ack1()");
  uint8_t user[signature2_table::row_size] = {};
  std::memcpy(user, session_at(session).user_signature, 16);
  db_expect(db_retrieve(server_tables[server_row::SIGNATURE2], user, db_equal, "signature"),
            "treat_request_money_trans_ack1() : db_retrieve(SIGNATURE2)");
  int64_t balance = load_i64(user + signature2_table::balance.offset);
  if (balance != client_balance)
    trace_printf("warning: session %d : client balance %lld differs from the server's %lld - kept "
                 "the server's\n",
                 session, static_cast<long long>(client_balance), static_cast<long long>(balance));
  send_money_transactions_batch(session);
  transaction.commit_or_stop("treat_request_money_trans_ack1()");
  return 0;
}

bool restore_money_transaction(std::span<const uint8_t> record) {
  std::span<const uint8_t, MONEY_RECORD_SIZE> r(record.data(), MONEY_RECORD_SIZE);
  int rc = db_expect(db_insert(transactions(), r), "restore_money_transaction() : db_insert()",
                     db_err_duplicate);
  if (rc < 0) return false;
  const uint8_t* debit = r.data() + srv_trans_table::debit.offset;
  const uint8_t* credit = r.data() + srv_trans_table::credit.offset;
  record_transaction_digest(debit, r);
  if (!same_user(debit, credit)) record_transaction_digest(credit, r);
  return true;
}

// REQUEST_TYPE_MONEY_TRANS2: u32 type; u32 n (0..10000); n records.
int treat_request_money_trans2(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) {
    trace_printf("warning: money records from session %d before its login - refused\n", session);
    return -1;
  }
  if (job.size() < 8) return -1;
  uint32_t n = load_u32(job.data() + 4);
  if (n > MONEY_BATCH_MAX || job.size() != 8 + size_t(n) * MONEY_RECORD_SIZE) {
    trace_printf("warning: money records from session %d: bad count %u for %u bytes\n", session,
                 n, unsigned(job.size()));
    return -1;
  }
  const uint8_t* user = session_at(session).user_signature;
  uint32_t foreign = 0;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_money_trans2()");
  for (uint32_t i = 0; i < n; i++) {
    std::span<const uint8_t> record = job.subspan(8 + size_t(i) * MONEY_RECORD_SIZE, MONEY_RECORD_SIZE);
    if (!same_user(record.data() + srv_trans_table::debit.offset, user) &&
        !same_user(record.data() + srv_trans_table::credit.offset, user)) {
      foreign++;
      continue;
    }
    (void)restore_money_transaction(record);
  }
  transaction.commit_or_stop("treat_request_money_trans2()");
  if (foreign)
    trace_printf("warning: session %d : %u money records of other users ignored\n", session,
                 foreign);
  uint8_t ack[4];
  store_u32(ack, EVENT_TYPE_MONEY_TRANS_ACK2);
  server_put_job(channel, uint32_t(session), ack);
  return 0;
}

void release_money_resend_list(int32_t session) {
  if (session >= 0 && session < SESSION_COUNT) resend_lists[size_t(session)].reset();
}

bool has_money_resend_list(int32_t session) { return resend_lists[size_t(session)] != nullptr; }
