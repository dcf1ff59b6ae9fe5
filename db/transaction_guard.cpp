#include "db/transaction_guard.h"

#include <chrono>
#include <thread>

#include "core/fatal.h"

int db_transaction::begin(int database) {
  if (database_ >= 0) return db_err_transaction_open;
  int rc = db_begin_transaction(database);
  if (rc == 0) database_ = database;
  return rc;
}

int db_transaction::commit() {
  if (!is_open()) return db_err_no_transaction;
  int database = database_;
  database_ = -1;
  return db_end_transaction(database);
}

void db_transaction::roll_back() {
  if (database_ < 0) return;
  int database = database_;
  database_ = -1;
  if (joined_) {
    joined_ = false;  // the caller's to end
    return;
  }
  // Undoing our own open transaction reports nothing worth acting on: the
  // engine ends it and releases the lock whatever the replay gave.
  (void)db_abort_transaction(database);
}

void db_transaction::stop(int code, trace_text what) const {
  if (before_stop_) before_stop_(code);
  fatal_failed_call(code, what.format, what.argument);
}

void db_transaction::begin_or_stop(int database, const char* name) {
  expect(begin(database), {"%s : db_begin_transaction()", name});
}

void db_transaction::begin_or_stop(int database, traced_as what) {
  expect(begin(database), {"%s", what.text});
}

void db_transaction::commit_or_stop(const char* name) {
  if (joined_) return roll_back();
  expect(commit(), {"%s : db_end_transaction()", name});
}

void db_transaction::commit_or_stop(traced_as what) {
  if (joined_) return roll_back();
  expect(commit(), {"%s", what.text});
}

void db_transaction::join(int database) {
  fatal_check(database_ < 0, "db_transaction::join: the guard holds a transaction already");
  database_ = database;
  joined_ = true;
}

void db_transaction::begin_or_join(int database, const char* name) {
  int rc = begin(database);
  if (rc == db_err_transaction_open && database_ < 0) return join(database);
  expect(rc, {"%s : db_begin_transaction()", name});
}

void db_transaction::give_way_or_stop(const char* name, uint32_t pause_ms) {
  give_way({"%s : db_end_transaction()", name}, {"%s : db_begin_transaction()", name}, pause_ms,
           nullptr, nullptr);
}

void db_transaction::give_way_or_stop(traced_as commit_text, traced_as begin_text,
                                      uint32_t pause_ms) {
  give_way({"%s", commit_text.text}, {"%s", begin_text.text}, pause_ms, nullptr, nullptr);
}

void db_transaction::give_way(trace_text commit_text, trace_text begin_text, uint32_t pause_ms,
                              void (*outside)(void*), void* context) {
  const int database = database_;
  if (joined_) {
    // The caller's transaction is the thread's one on the database: it is
    // the one that pauses, and the caller's guard holds the new one.
    expect(db_end_transaction(database), commit_text);
  } else {
    expect(commit(), commit_text);
  }
  if (outside) outside(context);
  std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  if (joined_) {
    expect(db_begin_transaction(database), begin_text);
  } else {
    expect(begin(database), begin_text);
  }
}
