#include "db/transaction_guard.h"

int db_transaction::begin(int database) {
  if (is_open()) return db_err_transaction_open;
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
  if (!is_open()) return;
  int database = database_;
  database_ = -1;
  // Undoing our own open transaction reports nothing worth acting on: the
  // engine ends it and releases the lock whatever the replay gave.
  (void)db_abort_transaction(database);
}
