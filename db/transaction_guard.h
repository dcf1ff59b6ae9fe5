// A user transaction held for one scope: the only way code above the engine
// begins and ends one. begin() opens it; commit() ends it keeping its changes
// and returns the commit's status; roll_back() ends it without them. Leaving
// the scope with the transaction still open rolls it back, so no early
// return leaves the global database lock held (an open user transaction
// holds one level of it until its end).
//
// A guard ends only the transaction it began: a begin refused with -208
// (one is open already, the caller's own for instance) leaves that one
// alone. A long transaction gives way by give_way_or_stop(): a commit, a
// pause outside the lock, and a begin again on the same guard.
//
// Tables the caller cannot do without take the _or_stop forms: a failed
// begin or commit is traced "error: <name> : db_begin_transaction() returned
// <code>" (db_end_transaction() for the commit) and stops the process, as
// db_expect does. A caller whose trace names the step its own way passes
// traced_as{"its whole text"} instead of a name.
//
// The joined form works inside the caller's transaction: join() or a begin
// of begin_or_join() that finds one open takes it as it is, and the guard
// neither commits nor rolls it back.
//
// The lock belongs to the thread that began, so the guard is ended on that
// thread; the database stays open until the guard has ended.
#pragma once

#include <cstdint>
#include <type_traits>

#include "db/db.h"

// The whole trace text of a failed begin or commit, for a caller whose
// trace does not read "<name> : db_begin_transaction()".
struct traced_as {
  const char* text;
};

class db_transaction {
 public:
  db_transaction() = default;
  // A guard whose stops let before_stop see the failing code first (the
  // client's cache sets a damaged file aside so the next start rebuilds it).
  explicit db_transaction(void (*before_stop)(int code)) : before_stop_(before_stop) {}
  ~db_transaction() { roll_back(); }
  db_transaction(const db_transaction&) = delete;
  db_transaction& operator=(const db_transaction&) = delete;

  // 0, or the engine's code with nothing begun: -208 when this guard or
  // anyone else has a user transaction open on the database already.
  [[nodiscard]] int begin(int database);
  // Ends the transaction keeping its changes: 0, or the code of the
  // commit (or of the first remembered failure), in which case nothing of
  // it stays. -209 when this guard holds none (a joined one included).
  [[nodiscard]] int commit();
  // Ends the transaction without its changes; nothing when none is open
  // or the guard is joined.
  void roll_back();

  // begin() and commit() whose failure stops the process, traced under
  // name: "<name> : db_begin_transaction()", "<name> : db_end_transaction()".
  // The commit of a joined guard does nothing.
  void begin_or_stop(int database, const char* name);
  void begin_or_stop(int database, traced_as what);
  void commit_or_stop(const char* name);
  void commit_or_stop(traced_as what);

  // The joined form. join() takes the caller's transaction on database,
  // which the caller knows is open; begin_or_join() begins one of its own,
  // or joins when one is open already, and stops on any other failure.
  void join(int database);
  void begin_or_join(int database, const char* name);

  // The give-way step of a long transaction: commits, runs outside() and
  // pauses pause_ms with the lock free for the threads that wait, then
  // begins again on the same database. Failures stop as the _or_stop forms
  // do, the commit traced under commit_text, the begin under begin_text. A
  // joined guard gives way for the caller's transaction, the one this
  // thread holds on the database, and stays joined to the new one.
  void give_way_or_stop(const char* name, uint32_t pause_ms = 10);
  void give_way_or_stop(traced_as commit_text, traced_as begin_text, uint32_t pause_ms = 10);
  template <typename F>
  requires std::is_invocable_v<F&>
  void give_way_or_stop(const char* name, uint32_t pause_ms, F&& outside) {
    give_way(
        {"%s : db_end_transaction()", name}, {"%s : db_begin_transaction()", name}, pause_ms,
        [](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &outside);
  }

  // Holds a transaction of its own.
  bool is_open() const { return database_ >= 0 && !joined_; }
  // Works inside the caller's transaction.
  bool is_joined() const { return joined_; }

 private:
  // A trace text as a format with one string argument.
  struct trace_text {
    const char* format;
    const char* argument;
  };
  [[noreturn]] void stop(int code, trace_text what) const;
  void expect(int code, trace_text what) const {
    if (code != 0) stop(code, what);
  }
  void give_way(trace_text commit_text, trace_text begin_text, uint32_t pause_ms,
                void (*outside)(void*), void* context);

  int database_ = -1;  // the database of the open or joined transaction, or -1
  bool joined_ = false;
  void (*before_stop_)(int code) = nullptr;
};
