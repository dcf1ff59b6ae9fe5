// Defragmentation: every table copied through the public calls into a fresh
// ".DFRG" file beside the database, which then takes the database's name.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db_companion.h"
#include "db/db_errors.h"
#include "db/db_interface.h"
#include "db/transaction_guard.h"
#include "platform/files.h"

namespace {

std::atomic<uint32_t> rename_wait_ms{60000};
std::atomic<uint32_t> rename_max_attempts{0};
std::atomic<db_rename_function> rename_override{nullptr};

constexpr uint32_t copy_buffer_size = 65536;

// Copies one table: its definition, its first index, the records in that
// index's order, then the other indexes built over the copied records.
// 0, or -1 after tracing the failing call.
int copy_table(int source, int destination, const char* name, std::vector<uint8_t>& buffer) {
  int rc;
  table_definition def;
  if ((rc = db_query_table_definition(source, name, def)) < 0) {
    trace_failed_call(rc, "copy_db_objects() : db_query_table_definition()");
    return -1;
  }
  if ((rc = db_create_table(destination, name, def)) < 0) {
    trace_failed_call(rc, "copy_db_objects() : db_create_table()");
    return -1;
  }
  char index_name[32];
  rc = db_query_index_name(source, name, 0, index_name);
  if (rc == db_err_no_such_number) {
    trace_printf("warning: copy_db_objects() : no index 0\n");
    return 0;
  }
  if (rc < 0) {
    trace_failed_call(rc, "copy_db_objects() : db_query_index_name(0)");
    return -1;
  }
  std::string_view first_index = db_text(index_name, sizeof index_name);
  index_definition_record fields;
  if ((rc = db_query_index_definition(source, name, first_index, fields)) < 0) {
    trace_failed_call(rc, "copy_db_objects() : db_query_index_definition(0)");
    return -1;
  }
  if ((rc = db_create_index(destination, name, first_index, fields)) < 0) {
    trace_failed_call(rc, "copy_db_objects() : db_create_index(0)");
    return -1;
  }

  int from = db_open_table(source, name, nullptr);
  if (from < 0) {
    trace_failed_call(from, "copy_db_objects() : db_open_table(1)");
    return -1;
  }
  int to = db_open_table(destination, name, nullptr);
  if (to < 0) {
    (void)db_close_table(from);
    trace_failed_call(to, "copy_db_objects() : db_open_table(2)");
    return -1;
  }
  std::span<uint8_t> record(buffer.data(), def.record_length);
  std::memset(record.data(), 0, record.size());
  uint32_t copied = 0;
  int failure = 0;
  for (uint16_t mode = db_first;; mode = db_greater) {
    rc = db_retrieve(from, record, mode, first_index);
    if (rc == db_err_no_record) break;
    if (rc < 0) {
      trace_failed_call(rc, "copy_db_objects() : db_retrieve()");
      failure = -1;
      break;
    }
    if ((rc = db_insert(to, record)) < 0) {
      trace_failed_call(rc, "copy_db_objects() : db_insert()");
      failure = -1;
      break;
    }
    copied++;
  }
  if ((rc = db_close_table(from)) < 0) {
    trace_failed_call(rc, "copy_db_objects() : db_close_table(1)");
    (void)db_close_table(to);
    return -1;
  }
  if ((rc = db_close_table(to)) < 0) {
    trace_failed_call(rc, "copy_db_objects() : db_close_table(2)");
    return -1;
  }
  if (failure < 0) return failure;

  for (int n = 1;; n++) {
    rc = db_query_index_name(source, name, n, index_name);
    if (rc == db_err_no_such_number) break;
    if (rc < 0) {
      trace_failed_call(rc, "copy_db_objects() : db_query_index_name()");
      return -1;
    }
    std::string_view other = db_text(index_name, sizeof index_name);
    if ((rc = db_query_index_definition(source, name, other, fields)) < 0) {
      trace_failed_call(rc, "copy_db_objects() : db_query_index_definition()");
      return -1;
    }
    if ((rc = db_create_index(destination, name, other, fields)) < 0) {
      trace_failed_call(rc, "copy_db_objects() : db_create_index()");
      return -1;
    }
  }
  trace_printf("info: %u records copied\n", copied);
  return 0;
}

}  // namespace

void set_db_defragment_rename_retry_for_tests(uint32_t wait_ms, uint32_t max_attempts,
                                              db_rename_function rename) {
  rename_wait_ms = wait_ms;
  rename_max_attempts = max_attempts;
  rename_override = rename;
}

int copy_db_objects(int source, int destination) {
  std::vector<uint8_t> buffer(copy_buffer_size);
  for (int t = 0;; t++) {
    char name[32];
    int rc = db_query_table_name(source, t, name);
    if (rc == db_err_no_such_number) return 0;
    if (rc < 0) {
      trace_failed_call(rc, "copy_db_objects() : db_query_table_name()");
      return -1;
    }
    // The stored name is zero padded; a 32-character one has no terminator.
    char text[33] = {};
    std::memcpy(text, name, 32);
    trace_printf("info: TABLE %s\n", text);
    if (copy_table(source, destination, text, buffer) < 0) return -1;
  }
}

int db_defragment(std::string_view file_name) {
  std::string n(db_text(file_name));
  std::string c = n + ".DFRG";
  trace_printf("\n");
  trace_printf("info: begin db_defragment('%s')\n", n.c_str());
  int source;
  {
    db_call_lock lock;
    source = intern_db_open_database(n, true, false);
  }
  // On the failure paths below the closes and deletes only clean up: the
  // first failure is the one traced and reported.
  if (source < 0) {
    trace_failed_call(source, "db_defragment() : intern_db_open_database(%s)", n.c_str());
    return -1;
  }
  int rc = db_create_database(c);
  if (rc < 0) {
    (void)db_close_database(source);
    trace_failed_call(rc, "db_defragment() : db_create_database(%s)", c.c_str());
    return -1;
  }
  int target = db_open_database(c);
  if (target < 0) {
    (void)db_close_database(source);
    file_delete(c);
    trace_failed_call(target, "db_defragment() : db_open_database(%s)", c.c_str());
    return -1;
  }
  db_transaction source_transaction, target_transaction;
  auto give_up = [&]() {
    // Ended before the files close, so no close meets an open transaction.
    source_transaction.roll_back();
    target_transaction.roll_back();
    (void)db_close_database(source);
    (void)db_close_database(target);
    (void)db_delete_database(c);
    return -1;
  };
  if (db_set_cache_size(source, 512) < 0 || db_set_cache_size(target, 512) < 0) {
    trace_printf("error: db_set_cache_size() failed\n");
    return give_up();
  }
  if ((rc = source_transaction.begin(source)) < 0) {
    trace_failed_call(rc, "db_defragment() : db_begin_transaction(1)");
    return give_up();
  }
  if ((rc = target_transaction.begin(target)) < 0) {
    trace_failed_call(rc, "db_defragment() : db_begin_transaction(2)");
    return give_up();
  }
  if (copy_db_objects(source, target) < 0) {
    trace_printf("error: db_defragment() : copy_db_objects() failed\n");
    return give_up();
  }
  if ((rc = source_transaction.commit()) < 0) {
    trace_failed_call(rc, "db_defragment() : db_end_transaction(1)");
    return give_up();
  }
  if ((rc = target_transaction.commit()) < 0) {
    trace_failed_call(rc, "db_defragment() : db_end_transaction(2)");
    return give_up();
  }
  if ((rc = db_close_database(source)) < 0) {
    (void)db_close_database(target);
    (void)db_delete_database(c);
    trace_failed_call(rc, "db_defragment() : db_close_transaction(1)");
    return -1;
  }
  if ((rc = db_close_database(target)) < 0) {
    (void)db_delete_database(c);
    trace_failed_call(rc, "db_defragment() : db_close_transaction(2)");
    return -1;
  }
  // Everything of deleting the source but the file itself: the copy
  // replaces it in one step, so at every moment one whole database has the name.
  if (delete_database_companion(n) < 0) {
    (void)db_delete_database(c);
    trace_printf("error: db_defragment() : could not delete source database\n");
    return -1;
  }
  copy_file_permissions(n, c);
  for (uint32_t attempt = 1;; attempt++) {
    db_rename_function rename = rename_override.load();
    rc = rename ? rename(c, n) : file_replace(c, n);
    if (rc >= 0) break;
    trace_printf("error: db_defragment() : could not rename(%s,%s) (error %d)\n", c.c_str(),
                 n.c_str(), -rc);
    uint32_t bound = rename_max_attempts.load();
    if (bound != 0 && attempt >= bound) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(rename_wait_ms.load()));
  }
  trace_printf("info: end db_defragment(%s) : ok\n", n.c_str());
  trace_printf("\n");
  return 0;
}

int db_defragment_locked(std::string_view file_name) {
  db_call_lock lock;
  return db_defragment(file_name);
}
