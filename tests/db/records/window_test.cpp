// Successive searches of one index are answered from the keys around the last
// one while nothing changed; every kind of change in between (a record call,
// another transaction, a rollback, another handle, another process's commit)
// must show in the next answer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <optional>

#include "record_test_util.h"

namespace {

constexpr const char* layout = "uint4 id uint4 other byte8 data";
constexpr uint32_t other_of(uint32_t id) { return 1000000 - 3 * id; }  // SECOND runs backwards

std::vector<uint8_t> row(uint32_t id, uint32_t other, uint8_t data = 0) {
  std::vector<uint8_t> r(16, 0);
  store_u32(r.data(), id);
  store_u32(r.data() + 4, other);
  r[8] = data;
  return r;
}

// The records by id, as the table must hold them.
struct model {
  std::map<uint32_t, std::vector<uint8_t>> by_id;
  std::map<uint32_t, uint32_t> id_by_other;
  void put(const std::vector<uint8_t>& r) {
    erase(load_u32(r.data()));
    by_id[load_u32(r.data())] = r;
    id_by_other[load_u32(r.data() + 4)] = load_u32(r.data());
  }
  void erase(uint32_t id) {
    auto it = by_id.find(id);
    if (it == by_id.end()) return;
    id_by_other.erase(load_u32(it->second.data() + 4));
    by_id.erase(it);
  }
  // What a search of mode in one index gives for a key value.
  std::optional<std::vector<uint8_t>> expect(bool second, uint32_t key, uint16_t mode) const {
    std::map<uint32_t, uint32_t> ids;
    for (auto& [id, r] : by_id) ids[second ? load_u32(r.data() + 4) : id] = id;
    std::map<uint32_t, uint32_t>::const_iterator it;
    switch (mode) {
      case db_first:
        it = ids.begin();
        break;
      case db_last:
        it = ids.empty() ? ids.end() : std::prev(ids.end());
        break;
      case db_equal:
        it = ids.find(key);
        break;
      case db_greater:
        it = ids.upper_bound(key);
        break;
      case db_greater_or_equal:
        it = ids.lower_bound(key);
        break;
      case db_less:
      case db_less_or_equal:
        it = mode == db_less ? ids.lower_bound(key) : ids.upper_bound(key);
        it = it == ids.begin() ? ids.end() : std::prev(it);
        break;
    }
    if (it == ids.end()) return std::nullopt;
    return by_id.at(it->second);
  }
};

class IndexWindow : public testing::Test {
 protected:
  scratch_database s{"window"};
  int table = -1;
  model m;

  void SetUp() override {
    ASSERT_GE(s.handle, 0);
    table = create_and_open(s.handle, "T", layout, {{"PRIMARY", "id"}, {"SECOND", "other"}});
    ASSERT_GT(table, 0);
    // Even ids: several leaves and inner entries in both trees, odd ids free.
    ASSERT_EQ(db_begin_transaction(s.handle), 0);
    for (uint32_t id = 2; id <= 1600; id += 2) insert(row(id, other_of(id), uint8_t(id)));
    ASSERT_EQ(db_end_transaction(s.handle), 0);
  }

  void insert(const std::vector<uint8_t>& r, int via = 0) {
    ASSERT_EQ(db_insert(via ? via : table, r), 0);
    m.put(r);
  }
  void erase(uint32_t id) {
    std::vector<uint8_t> r = row(id, 0);
    ASSERT_EQ(db_delete(table, r, "PRIMARY"), 0);
    m.erase(id);
  }

  // One search through the interface checked against the model.
  void check(bool second, uint32_t key, uint16_t mode, int t = 0) {
    std::vector<uint8_t> r = second ? row(0, key) : row(key, 0);
    int rc = db_retrieve(t ? t : table, r, mode, second ? "SECOND" : "PRIMARY");
    auto want = m.expect(second, key, mode);
    if (!want) {
      EXPECT_EQ(rc, db_err_no_record) << "key " << key << " mode " << mode << " second " << second;
    } else {
      ASSERT_EQ(rc, 0) << "key " << key << " mode " << mode << " second " << second;
      EXPECT_EQ(r, *want) << "key " << key << " mode " << mode << " second " << second;
    }
  }
  void check_all_modes(bool second, uint32_t key, int t = 0) {
    for (uint16_t mode = 0; mode <= db_greater_or_equal; mode++) check(second, key, mode, t);
  }
  // Walks one index in the mode's direction from key, n steps, checking each.
  uint32_t walk(bool second, uint32_t key, uint16_t mode, int n) {
    for (int i = 0; i < n; i++) {
      auto want = m.expect(second, key, mode);
      check(second, key, mode);
      if (!want) break;
      key = load_u32(want->data() + (second ? 4 : 0));
    }
    return key;
  }
};

TEST_F(IndexWindow, EveryModeAtEveryKeyInOneTransactionAndAcrossThem) {
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  for (uint32_t key = 0; key <= 1602; key++) check_all_modes(false, key);
  ASSERT_EQ(db_end_transaction(s.handle), 0);
  // Implicit transactions: the kept cache carries the window from call to call.
  for (uint32_t key = 1602; key + 1 > 0; key -= 7) check_all_modes(false, key);
  for (uint32_t id = 0; id <= 1602; id += 5) check_all_modes(true, other_of(id));
  EXPECT_EQ(walk(false, 0, db_greater, 2000), 1600u);
  EXPECT_EQ(walk(false, 1601, db_less, 2000), 2u);
  EXPECT_EQ(walk(true, 0, db_greater, 2000), other_of(2));
}

TEST_F(IndexWindow, RecordCallsBetweenStepsShow) {
  for (bool user : {false, true}) {
    SCOPED_TRACE(user ? "user transaction" : "implicit transactions");
    if (user) {
      ASSERT_EQ(db_begin_transaction(s.handle), 0);
    }
    uint32_t at = walk(false, 100 + (user ? 400 : 0), db_greater, 5);
    insert(row(at + 1, 7, 1));  // right after the last answer
    check(false, at, db_greater);
    check_all_modes(true, 7);
    erase(at + 1);
    erase(at + 2);  // the next one
    check(false, at, db_greater);
    check(false, at + 4, db_less);
    // An update moves a record in the other index only.
    uint32_t o = walk(true, other_of(at + 20), db_greater, 3);
    std::vector<uint8_t> r = *m.expect(true, o, db_greater);
    store_u32(r.data() + 4, o + 1);
    ASSERT_EQ(db_update(table, r, "PRIMARY"), 0);
    uint32_t moved_from = load_u32(m.expect(true, o, db_greater)->data() + 4);
    m.put(r);
    check(true, o, db_greater);
    check(true, moved_from, db_equal);
    check_all_modes(true, o + 1);
    // Data changes alone must show too.
    r[8] ^= 0xFF;
    ASSERT_EQ(db_update(table, r, "SECOND"), 0);
    m.put(r);
    check(true, o, db_greater);
    // Emptying a stretch that spans leaves, then walking over it.
    for (uint32_t id = at + 6; id < at + 200; id += 2) erase(id);
    walk(false, at, db_greater, 5);
    walk(false, at + 210, db_less, 5);
    if (user) {
      ASSERT_EQ(db_end_transaction(s.handle), 0);
    }
  }
}

TEST_F(IndexWindow, RollbackTakesBackWhatTheWindowSaw) {
  model before = m;
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  uint32_t at = walk(false, 300, db_greater, 3);
  insert(row(at + 1, 5));
  check(false, at, db_greater);
  erase(at + 2);
  check(false, at + 1, db_greater);
  ASSERT_EQ(db_abort_transaction(s.handle), 0);
  m = before;
  check(false, at, db_greater);
  check(false, at + 1, db_greater);
  check_all_modes(true, 5);
  // A call that fails inside a user transaction is not a change either way.
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  walk(false, at, db_greater, 2);
  EXPECT_EQ(db_insert(table, row(at + 2, 9)), db_err_duplicate);
  check(false, at, db_greater);
  ASSERT_EQ(db_end_transaction(s.handle), 0);
  check_all_modes(true, 9);
}

TEST_F(IndexWindow, AnotherTransactionAndAnotherHandleBetweenSteps) {
  uint32_t at = walk(false, 700, db_greater, 3);
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  insert(row(at + 1, 11));
  ASSERT_EQ(db_end_transaction(s.handle), 0);
  check(false, at, db_greater);
  // The same table open twice: a change through one handle shows in the other.
  int second = db_open_table(s.handle, "T", nullptr);
  ASSERT_GT(second, 0);
  at = walk(false, 900, db_greater, 3);
  insert(row(at + 1, 13), second);
  check(false, at, db_greater);
  check(false, at + 1, db_less, second);
  ASSERT_EQ(db_close_table(second), 0);
  // Reopened: a new handle starts without a window.
  ASSERT_EQ(db_close_table(table), 0);
  table = db_open_table(s.handle, "T", nullptr);
  ASSERT_GT(table, 0);
  check_all_modes(false, at);
}

TEST_F(IndexWindow, AnotherProcessCommitBetweenSteps) {
  for (int round = 0; round < 2; round++) {
    uint32_t at = walk(false, 1000 + 100 * round, db_greater, 3);
    check(true, other_of(at), db_less);
    pid_t pid = fork();
    if (pid == 0) {
      int h = db_open_database(s.name);
      if (h < 0) _exit(2);
      int t = db_open_table(h, "T", nullptr);
      if (t < 0) _exit(3);
      std::vector<uint8_t> fresh = row(at + 1, other_of(at) - 1);
      std::vector<uint8_t> gone = row(at + 2, 0);
      if (round == 0 && db_insert(t, fresh) != 0) _exit(4);
      if (round == 1 && db_delete(t, gone, "PRIMARY") != 0) _exit(5);
      (void)db_close_table(t);
      (void)db_close_database(h);
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    if (round == 0)
      m.put(row(at + 1, other_of(at) - 1));
    else
      m.erase(at + 2);
    check(false, at, db_greater);
    check(true, other_of(at), db_less);
    check_all_modes(false, at + 1);
  }
}

}  // namespace
