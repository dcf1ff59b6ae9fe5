// Long random sequences of record calls on a table with four unique indexes,
// run against SQLite doing the same work: every result code and every record
// found in every search mode must agree, through user transactions that
// commit or abort and through reopening the file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

#include "record_test_util.h"

namespace {

// uint4 id | uint4 a | int4 b | string12 name | byte3 tag  = 27 bytes
constexpr const char* layout = "uint4 id uint4 a int4 b string12 name byte3 tag";
constexpr size_t record_size = 27;

struct index_shape {
  const char* name;
  const char* fields;   // engine field list
  const char* columns;  // SQLite columns in key order
  int column_count;
};
const index_shape shapes[] = {
    {"PRIMARY", "id", "id", 1},
    {"BY_A", "a, id", "a, id", 2},
    {"UNIQUE_B", "b", "b", 1},
    {"BY_NAME", "name, tag", "name, tag", 2},
};

struct fields {
  uint32_t id, a;
  int32_t b;
  uint8_t name[12];
  uint8_t tag[3];
};

std::vector<uint8_t> encode(const fields& f) {
  std::vector<uint8_t> r(record_size);
  std::memcpy(r.data(), &f.id, 4);
  std::memcpy(r.data() + 4, &f.a, 4);
  std::memcpy(r.data() + 8, &f.b, 4);
  std::memcpy(r.data() + 12, f.name, 12);
  std::memcpy(r.data() + 24, f.tag, 3);
  return r;
}

// The name as its key sees it: nothing after the first zero byte.
std::vector<uint8_t> name_key(const uint8_t* name) {
  std::vector<uint8_t> k(name, name + 12);
  bool ended = false;
  for (auto& c : k) {
    if (ended) c = 0;
    if (c == 0) ended = true;
  }
  return k;
}

class sqlite_peer {
 public:
  sqlite_peer() {
    sqlite3_open(":memory:", &db_);
    exec(
        "CREATE TABLE t(id INTEGER NOT NULL, a INTEGER NOT NULL, b INTEGER NOT NULL, name BLOB NOT "
        "NULL,"
        " tag BLOB NOT NULL, raw BLOB NOT NULL, UNIQUE(id), UNIQUE(a, id), UNIQUE(b), UNIQUE(name, "
        "tag))");
  }
  ~sqlite_peer() { sqlite3_close(db_); }
  void exec(const char* sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  int insert(const fields& f) {
    sqlite3_stmt* s = prepare("INSERT INTO t VALUES(?, ?, ?, ?, ?, ?)");
    bind_all(s, f, 1);
    int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc == SQLITE_CONSTRAINT) return db_err_duplicate;
    return rc == SQLITE_DONE ? 0 : -1000 - rc;
  }

  int update(const fields& f, int index) {
    if (!exists(f, index)) return db_err_no_record;
    std::string sql = "UPDATE t SET id = ?, a = ?, b = ?, name = ?, tag = ?, raw = ? WHERE (" +
                      std::string(shapes[index].columns) + ") = (" +
                      placeholders(shapes[index].column_count, 7) + ")";
    sqlite3_stmt* s = prepare(sql.c_str());
    bind_all(s, f, 1);
    bind_key(s, f, index, 7);
    int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc == SQLITE_CONSTRAINT) return db_err_duplicate;
    return rc == SQLITE_DONE ? 0 : -1000 - rc;
  }

  int remove(const fields& f, int index) {
    std::string sql = "DELETE FROM t WHERE (" + std::string(shapes[index].columns) + ") = (" +
                      placeholders(shapes[index].column_count, 1) + ")";
    sqlite3_stmt* s = prepare(sql.c_str());
    bind_key(s, f, index, 1);
    int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return -1000 - rc;
    return sqlite3_changes(db_) == 0 ? db_err_no_record : 0;
  }

  // The record the mode finds, or -238.
  int retrieve(const fields& f, int index, int mode, std::vector<uint8_t>& out) {
    static const char* const where[] = {
        "", " WHERE (%s) < (%s)", " WHERE (%s) = (%s)", " WHERE (%s) <= (%s)", " WHERE (%s) > (%s)",
        "", " WHERE (%s) >= (%s)"};
    bool descending = mode == db_less || mode == db_less_or_equal || mode == db_last;
    std::string cols = shapes[index].columns;
    std::string order;
    for (const char* c = cols.c_str(); *c;) {
      const char* end = std::strchr(c, ',');
      std::string one = end ? std::string(c, end) : std::string(c);
      if (!order.empty()) order += ", ";
      order += one + (descending ? " DESC" : " ASC");
      if (!end) break;
      c = end + 2;
    }
    char clause[256];
    std::snprintf(clause, sizeof clause, where[mode], cols.c_str(),
                  placeholders(shapes[index].column_count, 1).c_str());
    std::string sql = "SELECT raw FROM t" + std::string(clause) + " ORDER BY " + order + " LIMIT 1";
    sqlite3_stmt* s = prepare(sql.c_str());
    if (mode != db_first && mode != db_last) bind_key(s, f, index, 1);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, 0));
      out.assign(p, p + sqlite3_column_bytes(s, 0));
      sqlite3_finalize(s);
      return 0;
    }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE ? db_err_no_record : -1000 - rc;
  }

  int64_t count() {
    sqlite3_stmt* s = prepare("SELECT count(*) FROM t");
    sqlite3_step(s);
    int64_t n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;

  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    return s;
  }
  static std::string placeholders(int n, int first) {
    std::string out;
    for (int i = 0; i < n; i++) out += (i ? ", ?" : "?") + std::to_string(first + i);
    return out;
  }
  static void bind_column(sqlite3_stmt* s, int at, const fields& f, const char* column) {
    std::string c = column;
    if (c == "id") sqlite3_bind_int64(s, at, f.id);
    if (c == "a") sqlite3_bind_int64(s, at, f.a);
    if (c == "b") sqlite3_bind_int64(s, at, f.b);
    if (c == "name") {
      std::vector<uint8_t> k = name_key(f.name);
      sqlite3_bind_blob(s, at, k.data(), int(k.size()), SQLITE_TRANSIENT);
    }
    if (c == "tag") sqlite3_bind_blob(s, at, f.tag, 3, SQLITE_TRANSIENT);
  }
  static void bind_all(sqlite3_stmt* s, const fields& f, int first) {
    const char* cols[] = {"id", "a", "b", "name", "tag"};
    for (int i = 0; i < 5; i++) bind_column(s, first + i, f, cols[i]);
    std::vector<uint8_t> raw = encode(f);
    sqlite3_bind_blob(s, first + 5, raw.data(), int(raw.size()), SQLITE_TRANSIENT);
  }
  static void bind_key(sqlite3_stmt* s, const fields& f, int index, int first) {
    std::string cols = shapes[index].columns;
    int at = first;
    size_t pos = 0;
    while (pos <= cols.size()) {
      size_t end = cols.find(", ", pos);
      std::string one = cols.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      bind_column(s, at++, f, one.c_str());
      if (end == std::string::npos) break;
      pos = end + 2;
    }
  }
  bool exists(const fields& f, int index) {
    std::string sql = "SELECT 1 FROM t WHERE (" + std::string(shapes[index].columns) + ") = (" +
                      placeholders(shapes[index].column_count, 1) + ")";
    sqlite3_stmt* s = prepare(sql.c_str());
    bind_key(s, f, index, 1);
    bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    return found;
  }
};

// Values drawn from small ranges, so that keys collide and trees split.
fields random_fields(std::mt19937& rng) {
  fields f{};
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  f.id = pick(50) == 0 ? (pick(2) ? 0xFFFFFFFFu : 0u) : pick(700);
  f.a = pick(40) == 0 ? 0xFFFFFFFFu : pick(30);
  static const int32_t edges[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
  f.b = pick(40) == 0 ? edges[pick(5)] : int32_t(pick(2000)) - 1000;
  static const char* const names[] = {"", "a", "ab", "abc", "zz", "twelve_chars", "b", "Ab"};
  const char* n = names[pick(8)];
  std::memcpy(f.name, n, std::strlen(n));
  // Bytes after the terminator are data, not key.
  if (std::strlen(n) < 11 && pick(3) == 0) f.name[std::strlen(n) + 1] = uint8_t(rng());
  f.tag[0] = uint8_t(pick(4));
  f.tag[1] = uint8_t(pick(3) * 0x7F);
  f.tag[2] = uint8_t(rng());
  return f;
}

void run_sequence(uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  scratch_database s("diff" + std::to_string(seed));
  ASSERT_GE(s.handle, 0);
  std::vector<std::pair<const char*, const char*>> indexes;
  for (const index_shape& x : shapes) indexes.push_back({x.name, x.fields});
  int t = create_and_open(s.handle, "T", layout, indexes);
  ASSERT_GT(t, 0);
  sqlite_peer peer;
  bool in_transaction = false;
  int transaction_left = 0;
  std::vector<fields> seen;

  for (int step = 0; step < steps; step++) {
    if (!in_transaction && rng() % 60 == 0) {
      ASSERT_EQ(db_begin_transaction(s.handle), 0);
      peer.exec("BEGIN");
      in_transaction = true;
      transaction_left = 1 + int(rng() % 40);
    }
    // Either a fresh record or one seen before with a few fields changed.
    fields f = random_fields(rng);
    if (!seen.empty() && rng() % 2) {
      fields old = seen[rng() % seen.size()];
      uint32_t keep = rng();
      if (keep & 1) f.id = old.id;
      if (keep & 2) f.a = old.a;
      if (keep & 4) f.b = old.b;
      if (keep & 8) std::memcpy(f.name, old.name, 12);
      if (keep & 16) std::memcpy(f.tag, old.tag, 3);
    }
    int op = int(rng() % 10);
    int index = int(rng() % 4);
    std::vector<uint8_t> r = encode(f);
    if (op < 3) {
      int want = peer.insert(f);
      ASSERT_EQ(db_insert(t, r), want) << "step " << step;
      if (want == 0) seen.push_back(f);
    } else if (op < 5) {
      int want = peer.update(f, index);
      ASSERT_EQ(db_update(t, r, shapes[index].name), want) << "step " << step << " index " << index;
      if (want == 0) seen.push_back(f);
    } else if (op < 6) {
      int want = peer.remove(f, index);
      ASSERT_EQ(db_delete(t, r, shapes[index].name), want) << "step " << step << " index " << index;
      ASSERT_EQ(r, encode(f));
    } else {
      int mode = int(rng() % 7);
      std::vector<uint8_t> want_record;
      int want = peer.retrieve(f, index, mode, want_record);
      int got = db_retrieve(t, r, uint16_t(mode), shapes[index].name);
      ASSERT_EQ(got, want) << "step " << step << " index " << index << " mode " << mode;
      if (got == 0)
        ASSERT_EQ(r, want_record) << "step " << step << " index " << index << " mode " << mode;
      else
        ASSERT_EQ(r, encode(f));
    }
    if (in_transaction && --transaction_left == 0) {
      if (rng() % 3 == 0) {
        ASSERT_EQ(db_abort_transaction(s.handle), 0);
        peer.exec("ROLLBACK");
      } else {
        ASSERT_EQ(db_end_transaction(s.handle), 0);
        peer.exec("COMMIT");
      }
      in_transaction = false;
    }
    if (!in_transaction && rng() % 500 == 0) {
      ASSERT_EQ(s.reopen(), 0);
      t = db_open_table(s.handle, "T", nullptr);
      ASSERT_GT(t, 0);
    }
  }
  if (in_transaction) {
    ASSERT_EQ(db_end_transaction(s.handle), 0);
    peer.exec("COMMIT");
  }
  // Every index walks the same records in both directions.
  for (int index = 0; index < 4; index++) {
    int64_t n = 0;
    std::vector<uint8_t> r(record_size, 0), back(record_size, 0);
    for (uint16_t mode = db_first; db_retrieve(t, r, mode, shapes[index].name) == 0;
         mode = db_greater)
      n++;
    EXPECT_EQ(n, peer.count()) << shapes[index].name;
    n = 0;
    for (uint16_t mode = db_last; db_retrieve(t, back, mode, shapes[index].name) == 0;
         mode = db_less)
      n++;
    EXPECT_EQ(n, peer.count()) << shapes[index].name;
  }
}

// Steps per seed; the soak run takes far more.
int sequence_steps() {
  const char* env = std::getenv("KEROVA_RECORD_OPS");
  return env ? std::atoi(env) : 3000;
}

TEST(DbRecordsDifferential, AgainstSqlite) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    run_sequence(seed, sequence_steps());
    if (HasFatalFailure()) return;
  }
}

}  // namespace
