// The steps of the periodic clean-up.
#include "server/cleanup.h"

#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/time.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/login.h"
#include "server/rent.h"
#include "server/rent_land.h"
#include "server/server_database_link.h"
#include "server/statistics.h"
#include "tables/async_delete3_table.h"
#include "tables/cheatout_table.h"
#include "tables/container2_table.h"
#include "tables/members2_table.h"
#include "tables/nlq_table.h"
#include "tables/signature2_table.h"
#include "tables/sn_table.h"
#include "world/world.h"

namespace {

constexpr uint8_t PHOTO_CONTAINER = 11;

int table(int row) { return server_tables[row]; }

bool passed(uint32_t deadline) { return int32_t(clock_read_tick() - deadline) > 0; }

// Page 0 of a container into page (8000 bytes); false when it is missing.
bool read_page0(uint8_t type, const uint8_t signature[16], std::vector<uint8_t>& page) {
  page.assign(container2_table::row_size, 0);
  page[container2_table::typ.offset] = type;
  std::memcpy(page.data() + container2_table::sign.offset, signature, 16);
  return db_found(db_retrieve(table(server_row::CONTAINER2), page, db_equal, "PRIMARY"),
                  "cleanup : db_retrieve(CONTAINER2)");
}

// One reference fewer on the container; at none it waits in ASYNC_DELETE3.
// A missing container or a count already at 0 is damaged data: traced and
// passed over, so that the clean-up cannot stop the server at every tick.
void release_container_reference(uint8_t type, const uint8_t signature[16]) {
  if (signature_is_zero(signature)) return;
  std::vector<uint8_t> page;
  if (!read_page0(type, signature, page)) {
    trace_printf("warning: cleanup : container of type %u to release is missing\n",
                 unsigned(type));
    return;
  }
  uint32_t count = container2_table::reference_count_of(page.data());
  if (count == 0) {
    trace_printf("error: update_server_container_references() : reference count underflow\n");
    return;
  }
  store_u32(page.data() + container2_table::reference_count.offset, count - 1);
  store_i64(page.data() + container2_table::last_use.offset, get_unique_time_stamp());
  db_expect(db_update(table(server_row::CONTAINER2), page, "PRIMARY"),
            "cleanup : db_update(CONTAINER2)");
  if (count - 1 != 0) return;
  uint8_t q[async_delete3_table::row_size] = {};
  q[async_delete3_table::typ.offset] = type;
  std::memcpy(q + async_delete3_table::sign.offset, signature, 16);
  store_i64(q + async_delete3_table::dts.offset, container2_table::last_use_of(page.data()));
  db_expect(db_insert(table(server_row::ASYNC_DELETE3), q), "cleanup : db_insert(ASYNC_DELETE3)",
            db_err_duplicate);
}

// Another SN row names the machine.
bool machine_has_other_user(const uint8_t machine[16]) {
  uint8_t s[sn_table::row_size] = {};
  std::memcpy(s, machine, 16);
  return db_found(db_retrieve(table(server_row::SN), s, db_greater_or_equal, "sn"),
                  "delete_inactive_users() : db_retrieve(SN)") &&
         std::memcmp(s, machine, 16) == 0;
}

bool domain_has_land_owner(uint32_t domain) {
  uint8_t m[members2_table::row_size] = {};
  members2_table::set_domain_id(m, domain);
  members2_table::set_rank(m, RANK_LAND_OWNER);
  return db_found(db_retrieve(table(server_row::MEMBERS2), m, db_greater_or_equal, "owners"),
                  "delete_inactive_users() : db_retrieve(MEMBERS2)") &&
         members2_table::domain_id_of(m) == domain &&
         members2_table::rank_of(m) == RANK_LAND_OWNER;
}

void delete_user(const uint8_t* user_row) {
  uint8_t user[16], machine[16], photo[16];
  std::memcpy(user, user_row, 16);
  std::memcpy(machine, user_row + signature2_table::machine_identifier.offset, 16);
  std::memcpy(photo, user_row + signature2_table::photo.offset, 16);
  release_container_reference(PHOTO_CONTAINER, photo);
  db_expect(db_delete(table(server_row::SIGNATURE2), {user_row, signature2_table::row_size},
                      "signature"),
            "delete_inactive_users() : db_delete(SIGNATURE2)");
  uint8_t s[sn_table::row_size];
  std::memcpy(s, machine, 16);
  std::memcpy(s + sn_table::sig, user, 16);
  if (db_found(db_retrieve(table(server_row::SN), s, db_equal, "sn"),
               "delete_inactive_users() : db_retrieve(SN)"))
    db_expect(db_delete(table(server_row::SN), s, "sn"), "delete_inactive_users() : db_delete(SN)");
  if (!machine_has_other_user(machine)) {
    uint8_t nlq[nlq_table::row_size] = {};
    std::memcpy(nlq, machine, 16);
    if (db_found(db_retrieve(table(server_row::NLQ), nlq, db_equal, "PRIMARY"),
                 "delete_inactive_users() : db_retrieve(NLQ)"))
      db_expect(db_delete(table(server_row::NLQ), nlq, "PRIMARY"),
                "delete_inactive_users() : db_delete(NLQ)");
  }
  cancel_user_blockings(false, user);
  int members = table(server_row::MEMBERS2);
  for (;;) {
    uint8_t m[members2_table::row_size] = {};
    std::memcpy(m + members2_table::signature.offset, user, 16);
    members2_table::set_rank(m, INT8_MIN);
    if (!db_found(db_retrieve(members, m, db_greater_or_equal, "groups"),
                  "delete_inactive_users() : db_retrieve(MEMBERS2)") ||
        std::memcmp(m + members2_table::signature.offset, user, 16) != 0)
      return;
    db_expect(db_delete(members, m, "primary"), "delete_inactive_users() : db_delete(MEMBERS2)");
    uint32_t domain = members2_table::domain_id_of(m);
    if (!domain_has_land_owner(domain)) release_domain_land(domain);
    delete_user_transactions(user);
  }
}

// Walks the user's transactions by the index ("debit" or "credit").
void delete_orphans_by(const uint8_t user[16], const char* index, size_t at) {
  uint8_t row[srv_trans_table::row_size] = {};
  std::memcpy(row + at, user, 16);
  srv_trans_table::set_dtf(row, INT64_MIN);
  int t = table(server_row::SRV_TRANS);
  int rc = db_retrieve(t, row, db_greater_or_equal, index);
  while (db_found(rc, "delete_user_transactions() : db_retrieve(SRV_TRANS)") &&
         std::memcmp(row + at, user, 16) == 0) {
    delete_transaction_if_orphaned(row);
    rc = db_retrieve(t, row, db_greater, index);
  }
}

}  // namespace

void delete_transaction_if_orphaned(const uint8_t record[80]) {
  std::span<const uint8_t, MONEY_RECORD_SIZE> r(record, MONEY_RECORD_SIZE);
  const uint8_t* debit = record + srv_trans_table::debit.offset;
  const uint8_t* credit = record + srv_trans_table::credit.offset;
  if (user_has_account(debit) || user_has_account(credit)) return;
  db_expect(db_delete(table(server_row::SRV_TRANS), r, "dtf"),
            "delete_transaction_if_orphaned() : db_delete(SRV_TRANS)");
  unrecord_transaction_digest(debit, r);
  if (std::memcmp(debit, credit, 16) != 0) unrecord_transaction_digest(credit, r);
}

void delete_user_transactions(const uint8_t user[16]) {
  delete_orphans_by(user, "debit", srv_trans_table::debit.offset);
  delete_orphans_by(user, "credit", srv_trans_table::credit.offset);
}

bool delete_inactive_users(uint32_t deadline) {
  for (;;) {
    uint32_t today = get_server_day_clock(1);
    uint8_t u[signature2_table::row_size] = {};
    if (!db_found(db_retrieve(table(server_row::SIGNATURE2), u, db_first,
                              "day_number_last_login"),
                  "delete_inactive_users() : db_retrieve(SIGNATURE2)") ||
        uint64_t(signature2_table::day_number_last_login_of(u)) + USER_INACTIVE_DAYS > today)
      return true;
    delete_user(u);
    if (passed(deadline)) return false;
  }
}

void delete_container(const uint8_t signature[16], uint8_t type) {
  delete_stored_container(type, signature);
}

bool delete_unused_containers(uint32_t deadline) {
  int queue = table(server_row::ASYNC_DELETE3);
  for (;;) {
    int64_t now = clock_read_stamp();
    uint8_t q[async_delete3_table::row_size] = {};
    if (!db_found(db_retrieve(queue, q, db_first, "DTS"),
                  "delete_unused_containers() : db_retrieve(ASYNC_DELETE3)") ||
        async_delete3_table::dts_of(q) > now - CONTAINER_UNUSED_UNITS)
      return true;
    uint8_t type = async_delete3_table::typ_of(q);
    const uint8_t* sign = q + async_delete3_table::sign.offset;
    std::vector<uint8_t> page;
    if (!read_page0(type, sign, page)) {
      // A queue row of a container that is gone: nothing to wait for.
      trace_printf("warning: delete_unused_containers() : queued container of type %u is missing\n",
                   unsigned(type));
      db_expect(db_delete(queue, q, "PRIMARY"), "delete_unused_containers() : db_delete()");
    } else if (container2_table::reference_count_of(page.data()) != 0) {
      db_expect(db_delete(queue, q, "PRIMARY"), "delete_unused_containers() : db_delete()");
    } else if (container2_table::last_use_of(page.data()) != async_delete3_table::dts_of(q)) {
      store_i64(q + async_delete3_table::dts.offset, container2_table::last_use_of(page.data()));
      db_expect(db_update(queue, q, "PRIMARY"), "delete_unused_containers() : db_update()");
    } else {
      delete_container(sign, type);
      db_expect(db_delete(queue, q, "PRIMARY"), "delete_unused_containers() : db_delete()");
    }
    if (passed(deadline)) return false;
  }
}

void delete_old_cheatouts() {
  int t = table(server_row::CHEATOUT);
  int64_t limit = clock_read_stamp() - CHEATOUT_KEPT_UNITS;
  for (;;) {
    uint8_t c[cheatout_table::row_size] = {};
    if (!db_found(db_retrieve(t, c, db_first, "dtf"), "delete_old_cheatouts() : db_retrieve()") ||
        cheatout_table::dtf_of(c) > limit)
      return;
    db_expect(db_delete(t, c, "dtf"), "delete_old_cheatouts() : db_delete()");
  }
}

bool periodic_cleanup_server() {
  uint32_t deadline = clock_read_tick() + CLEANUP_SLICE_MS;
  if (!expire_unpaid_domains(deadline)) return false;
  if (!delete_inactive_users(deadline)) return false;
  if (!delete_unused_containers(deadline)) return false;
  delete_old_cheatouts();
  return true;
}
