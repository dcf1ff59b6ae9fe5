// A user transaction held for one scope: the only way code above the engine
// begins and ends one. begin() opens it; commit() ends it keeping its changes
// and returns the commit's status; roll_back() ends it without them. Leaving
// the scope with the transaction still open rolls it back, so no early
// return leaves the global database lock held (an open user transaction
// holds one level of it until its end).
//
// A guard ends only the transaction it began: a begin refused with -208
// (one is open already, the caller's own for instance) leaves that one
// alone. A long transaction gives way by commit() or roll_back(), a pause
// outside the lock, and begin() again on the same guard.
//
// The lock belongs to the thread that began, so the guard is ended on that
// thread; the database stays open until the guard has ended.
#pragma once

#include "db/db.h"

class db_transaction {
 public:
  db_transaction() = default;
  ~db_transaction() { roll_back(); }
  db_transaction(const db_transaction&) = delete;
  db_transaction& operator=(const db_transaction&) = delete;

  // 0, or the engine's code with nothing begun: -208 when this guard or
  // anyone else has a user transaction open on the database already.
  [[nodiscard]] int begin(int database);
  // Ends the transaction keeping its changes: 0, or the code of the
  // commit (or of the first remembered failure), in which case nothing of
  // it stays. -209 when this guard holds none.
  [[nodiscard]] int commit();
  // Ends the transaction without its changes; nothing when none is open.
  void roll_back();

  bool is_open() const { return database_ >= 0; }

 private:
  int database_ = -1;  // the database of the open transaction, or -1
};
