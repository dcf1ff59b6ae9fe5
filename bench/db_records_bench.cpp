// The record calls on two of the server's real tables against SQLite doing
// the same work: OBJECT4 (500-byte rows, two unique indexes) and CONTAINER2
// (8000-byte pages, one index), inserted, found, updated, walked and deleted
// in one transaction, and inserted in many small committed ones; and the
// online backup's speed against SQLite's backup API on files of equal size.
// Both sides keep the same durability: our journal with fsync at each step,
// SQLite's rollback journal with synchronous=FULL.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "db/db.h"
#include "interleaved_rounds.h"
#include "platform/files.h"

namespace {

// A step the measurement relies on: a failure ends the run rather than
// timing calls that did nothing.
void bench_must(int64_t rc) {
  if (rc < 0) std::abort();
}

// ---- the two tables, as the server declares them

struct table_shape {
  const char* name;
  const char* layout;
  std::vector<std::pair<const char*, const char*>> indexes;
  uint32_t size;
};

const table_shape object4 = {
    "OBJECT4",
    "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data",
    {{"id", "id,page"}, {"nr", "x,y,exists,nr,page"}},
    500};
const table_shape container2 = {"CONTAINER2",
                                "byte1 typ byte16 sign byte1 lod uint2 page byte7980 data",
                                {{"PRIMARY", "typ,sign,lod,page"}},
                                8000};

// Row i of a table: distinct keys in every index, content that depends on i.
void make_row(const table_shape& t, uint32_t i, uint32_t version, std::vector<uint8_t>& r) {
  r.assign(t.size, uint8_t(i * 31 + version * 7));
  std::memset(r.data(), 0, 20);
  if (&t == &object4) {
    r[0] = uint8_t(i % 251);          // x
    r[1] = uint8_t((i / 251) % 251);  // y
    r[2] = 1;                         // exists
    r[3] = uint8_t(i / 63001);        // nr
    r[4] = 0;
    r[5] = 0;                          // page
    std::memcpy(r.data() + 6, &i, 4);  // id
  } else {
    r[0] = 3;                          // typ
    std::memcpy(r.data() + 1, &i, 4);  // sign
    r[17] = 0;                         // lod
    r[18] = uint8_t(i % 4);            // page
    r[19] = 0;
  }
}

std::vector<uint32_t> shuffled(uint32_t n) {
  std::vector<uint32_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  std::shuffle(v.begin(), v.end(), std::mt19937(7));
  return v;
}

// ---- our side, through the record calls

struct kerova_side {
  std::string name = "bench_rec_kerova_" + std::to_string(getpid()) + ".db";
  const table_shape& t;
  int db = -1, table = -1;
  std::vector<uint8_t> row;

  explicit kerova_side(const table_shape& shape) : t(shape) {
    file_delete(name);
    bench_must(db_create_database(name));
    db = db_open_database(name);
    table_definition def;
    bench_must(db_construct_table_definition(def, t.layout));
    // The table and its indexes in one durable transaction, as SQLite's one
    // CREATE TABLE with its unique constraints.
    bench_must(db_begin_transaction(db));
    bench_must(db_create_table(db, t.name, def));
    for (auto& [iname, fields] : t.indexes) {
      index_definition_record f;
      bench_must(db_construct_index_definition(f, fields));
      bench_must(db_create_index(db, t.name, iname, f));
    }
    bench_must(db_end_transaction(db));
    table = db_open_table(db, t.name, &def);
    // At the default 32 chunks the cache holds about 31 MB of blocks (an
    // entry is 536 bytes), near SQLite's 32 MB; KEROVA_BENCH_CACHE_CHUNKS
    // sets another size.
    if (const char* chunks = std::getenv("KEROVA_BENCH_CACHE_CHUNKS"))
      bench_must(db_set_cache_size(db, uint32_t(std::atoi(chunks))));
  }
  ~kerova_side() {
    (void)db_close_database(db);
    file_delete(name);
  }
  void begin() { bench_must(db_begin_transaction(db)); }
  void commit() { bench_must(db_end_transaction(db)); }
  void insert(uint32_t i) {
    make_row(t, i, 0, row);
    bench_must(db_insert(table, row));
  }
  bool find(uint32_t i) {
    make_row(t, i, 0, row);
    return db_retrieve(table, row, db_equal, t.indexes[0].first) == 0;
  }
  void update(uint32_t i, uint32_t version) {
    make_row(t, i, version, row);
    bench_must(db_update(table, row, t.indexes[0].first));
  }
  void erase(uint32_t i) {
    make_row(t, i, 0, row);
    bench_must(db_delete(table, row, t.indexes[0].first));
  }
  int64_t walk() {
    int64_t sum = 0;
    row.assign(t.size, 0);
    for (uint16_t mode = db_first; db_retrieve(table, row, mode, t.indexes.back().first) == 0;
         mode = db_greater)
      sum += row[100];
    return sum;
  }
};

// ---- SQLite, the same columns, unique indexes and blobs

struct sqlite_side {
  std::string name = "bench_rec_sqlite_" + std::to_string(getpid()) + ".db";
  const table_shape& t;
  sqlite3* db = nullptr;
  sqlite3_stmt *ins = nullptr, *get = nullptr, *upd = nullptr, *del = nullptr, *all = nullptr;
  std::vector<uint8_t> row;
  bool objects;

  explicit sqlite_side(const table_shape& shape) : t(shape), objects(&shape == &object4) {
    unlink(name.c_str());
    sqlite3_open(name.c_str(), &db);
    // The same room for cached pages as our default cache (32 MB).
    sqlite3_exec(db,
                 "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA cache_size=-32768;",
                 nullptr, nullptr, nullptr);
    if (objects) {
      sqlite3_exec(db,
                   "CREATE TABLE t(x INT, y INT, ex INT, nr INT, page INT, id INT, data BLOB,"
                   " UNIQUE(id, page), UNIQUE(x, y, ex, nr, page))",
                   nullptr, nullptr, nullptr);
      sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?, ?, ?)", -1, &ins, nullptr);
      sqlite3_prepare_v2(db, "SELECT x, y, ex, nr, page, id, data FROM t WHERE id = ? AND page = ?",
                         -1, &get, nullptr);
      sqlite3_prepare_v2(
          db, "UPDATE t SET x = ?, y = ?, ex = ?, nr = ?, data = ? WHERE id = ? AND page = ?", -1,
          &upd, nullptr);
      sqlite3_prepare_v2(db, "DELETE FROM t WHERE id = ? AND page = ?", -1, &del, nullptr);
      sqlite3_prepare_v2(db, "SELECT data FROM t ORDER BY x, y, ex, nr, page", -1, &all, nullptr);
    } else {
      sqlite3_exec(db,
                   "CREATE TABLE t(typ INT, sign BLOB, lod INT, page INT, data BLOB, UNIQUE(typ, "
                   "sign, lod, page))",
                   nullptr, nullptr, nullptr);
      sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?)", -1, &ins, nullptr);
      sqlite3_prepare_v2(db,
                         "SELECT data FROM t WHERE typ = ? AND sign = ? AND lod = ? AND page = ?",
                         -1, &get, nullptr);
      sqlite3_prepare_v2(
          db, "UPDATE t SET data = ? WHERE typ = ? AND sign = ? AND lod = ? AND page = ?", -1, &upd,
          nullptr);
      sqlite3_prepare_v2(db, "DELETE FROM t WHERE typ = ? AND sign = ? AND lod = ? AND page = ?",
                         -1, &del, nullptr);
      sqlite3_prepare_v2(db, "SELECT data FROM t ORDER BY typ, sign, lod, page", -1, &all, nullptr);
    }
  }
  ~sqlite_side() {
    for (sqlite3_stmt* s : {ins, get, upd, del, all}) sqlite3_finalize(s);
    sqlite3_close(db);
    unlink(name.c_str());
    unlink((name + "-journal").c_str());
  }
  void begin() { sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr); }
  void commit() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }

  void bind_key(sqlite3_stmt* s, int at) {
    if (objects) {
      uint32_t id;
      std::memcpy(&id, row.data() + 6, 4);
      sqlite3_bind_int64(s, at, id);
      sqlite3_bind_int(s, at + 1, row[5]);
    } else {
      sqlite3_bind_int(s, at, row[0]);
      sqlite3_bind_blob(s, at + 1, row.data() + 1, 16, SQLITE_STATIC);
      sqlite3_bind_int(s, at + 2, row[17]);
      sqlite3_bind_int(s, at + 3, row[18] | (row[19] << 8));
    }
  }
  void run(sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  void insert(uint32_t i) {
    make_row(t, i, 0, row);
    if (objects) {
      for (int c = 0; c < 3; c++) sqlite3_bind_int(ins, c + 1, row[c]);
      sqlite3_bind_int(ins, 4, row[3] | (row[4] << 8));
      sqlite3_bind_int(ins, 5, row[5]);
      uint32_t id;
      std::memcpy(&id, row.data() + 6, 4);
      sqlite3_bind_int64(ins, 6, id);
      sqlite3_bind_blob(ins, 7, row.data() + 10, 490, SQLITE_STATIC);
    } else {
      sqlite3_bind_int(ins, 1, row[0]);
      sqlite3_bind_blob(ins, 2, row.data() + 1, 16, SQLITE_STATIC);
      sqlite3_bind_int(ins, 3, row[17]);
      sqlite3_bind_int(ins, 4, row[18] | (row[19] << 8));
      sqlite3_bind_blob(ins, 5, row.data() + 20, 7980, SQLITE_STATIC);
    }
    run(ins);
  }
  bool find(uint32_t i) {
    make_row(t, i, 0, row);
    bind_key(get, 1);
    bool found = sqlite3_step(get) == SQLITE_ROW;
    if (found) {
      int c = objects ? 6 : 0;
      std::memcpy(row.data() + (objects ? 10 : 20), sqlite3_column_blob(get, c),
                  size_t(sqlite3_column_bytes(get, c)));
    }
    sqlite3_reset(get);
    return found;
  }
  void update(uint32_t i, uint32_t version) {
    make_row(t, i, version, row);
    if (objects) {
      for (int c = 0; c < 3; c++) sqlite3_bind_int(upd, c + 1, row[c]);
      sqlite3_bind_int(upd, 4, row[3] | (row[4] << 8));
      sqlite3_bind_blob(upd, 5, row.data() + 10, 490, SQLITE_STATIC);
      bind_key(upd, 6);
    } else {
      sqlite3_bind_blob(upd, 1, row.data() + 20, 7980, SQLITE_STATIC);
      bind_key(upd, 2);
    }
    run(upd);
  }
  void erase(uint32_t i) {
    make_row(t, i, 0, row);
    bind_key(del, 1);
    run(del);
  }
  int64_t walk() {
    int64_t sum = 0;
    while (sqlite3_step(all) == SQLITE_ROW) {
      const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(all, 0));
      sum += p[90];
    }
    sqlite3_reset(all);
    return sum;
  }
};

template <class Side>
void fill(Side& s, uint32_t n) {
  s.begin();
  for (uint32_t i : shuffled(n)) s.insert(i);
  s.commit();
}

template <class Side>
void insert_one_transaction(benchmark::State& state, const table_shape& t) {
  uint32_t n = uint32_t(state.range(0));
  for (auto _ : state) {
    Side s(t);
    fill(s, n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

template <class Side>
void insert_small_transactions(benchmark::State& state, const table_shape& t) {
  uint32_t n = uint32_t(state.range(0));
  for (auto _ : state) {
    Side s(t);
    for (uint32_t i : shuffled(n)) {
      s.begin();
      s.insert(i);
      s.commit();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

template <class Side>
void find_one_transaction(benchmark::State& state, const table_shape& t) {
  uint32_t n = uint32_t(state.range(0));
  Side s(t);
  fill(s, n);
  std::vector<uint32_t> order = shuffled(n);
  int found = 0;
  for (auto _ : state) {
    s.begin();
    found = 0;
    for (uint32_t i : order) found += s.find(i);
    s.commit();
  }
  if (found != int(n)) state.SkipWithError("records missing");
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

template <class Side>
void update_one_transaction(benchmark::State& state, const table_shape& t) {
  uint32_t n = uint32_t(state.range(0));
  Side s(t);
  fill(s, n);
  std::vector<uint32_t> order = shuffled(n);
  uint32_t version = 1;
  for (auto _ : state) {
    s.begin();
    for (uint32_t i : order) s.update(i, version);
    s.commit();
    version++;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

template <class Side>
void walk_in_order(benchmark::State& state, const table_shape& t) {
  uint32_t n = uint32_t(state.range(0));
  Side s(t);
  fill(s, n);
  for (auto _ : state) {
    s.begin();
    benchmark::DoNotOptimize(s.walk());
    s.commit();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

template <class Side>
void delete_one_transaction(benchmark::State& state, const table_shape& t) {
  uint32_t n = uint32_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Side s(t);
    fill(s, n);
    state.ResumeTiming();
    s.begin();
    for (uint32_t i : shuffled(n)) s.erase(i);
    s.commit();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// ---- the same rows interleaved with SQLite's, round by round
// (interleaved_rounds.h)

// Each round: a new table, filled in one transaction (the row's time).
template <class Side>
struct insert_one_round {
  const table_shape& t;
  uint32_t n;
  double operator()() {
    auto start = std::chrono::steady_clock::now();
    {
      Side s(t);
      fill(s, n);
    }
    return seconds_since(start);
  }
};

template <class Side>
struct insert_small_round {
  const table_shape& t;
  uint32_t n;
  double operator()() {
    auto start = std::chrono::steady_clock::now();
    {
      Side s(t);
      for (uint32_t i : shuffled(n)) {
        s.begin();
        s.insert(i);
        s.commit();
      }
    }
    return seconds_since(start);
  }
};

// A filled table kept across the rounds, made at the first round.
template <class Side>
struct filled_table {
  const table_shape& t;
  uint32_t n;
  std::unique_ptr<Side> s;
  std::vector<uint32_t> order = shuffled(n);
  Side& side() {
    if (!s) {
      s = std::make_unique<Side>(t);
      fill(*s, n);
    }
    return *s;
  }
};

template <class Side>
struct find_round : filled_table<Side> {
  double operator()() {
    Side& s = this->side();
    auto start = std::chrono::steady_clock::now();
    uint32_t found = 0;
    s.begin();
    for (uint32_t i : this->order) found += s.find(i);
    s.commit();
    double took = seconds_since(start);
    if (found != this->n) std::abort();
    return took;
  }
};

template <class Side>
struct update_round : filled_table<Side> {
  uint32_t version = 1;
  double operator()() {
    Side& s = this->side();
    auto start = std::chrono::steady_clock::now();
    s.begin();
    for (uint32_t i : this->order) s.update(i, version);
    s.commit();
    version++;
    return seconds_since(start);
  }
};

template <class Side>
struct walk_round : filled_table<Side> {
  double operator()() {
    Side& s = this->side();
    auto start = std::chrono::steady_clock::now();
    s.begin();
    benchmark::DoNotOptimize(s.walk());
    s.commit();
    return seconds_since(start);
  }
};

// Each round: a new filled table (not timed), all its rows deleted in one
// transaction.
template <class Side>
struct delete_round {
  const table_shape& t;
  uint32_t n;
  double operator()() {
    Side s(t);
    fill(s, n);
    auto start = std::chrono::steady_clock::now();
    s.begin();
    for (uint32_t i : shuffled(n)) s.erase(i);
    s.commit();
    return seconds_since(start);
  }
};

template <template <class> class Round>
void interleaved(benchmark::State& state, const table_shape& t) {
  uint32_t n = uint32_t(state.range(0));
  Round<kerova_side> ours{t, n};
  Round<sqlite_side> peer{t, n};
  run_interleaved(state, ours, peer);
}

#define INTERLEAVED(what, round, shape, arg)                                           \
  void BM_pair_##what##_##shape(benchmark::State& s) { interleaved<round>(s, shape); } \
  BENCHMARK(BM_pair_##what##_##shape)                                                  \
      ->Arg(arg)                                                                       \
      ->Unit(benchmark::kMillisecond)                                                  \
      ->UseRealTime()                                                                  \
      ->Iterations(pair_rounds());

INTERLEAVED(insert_one_transaction, insert_one_round, object4, 10000)
INTERLEAVED(insert_small_transactions, insert_small_round, object4, 100)
INTERLEAVED(find_one_transaction, find_round, object4, 10000)
INTERLEAVED(update_one_transaction, update_round, object4, 10000)
INTERLEAVED(walk_in_order, walk_round, object4, 10000)
INTERLEAVED(delete_one_transaction, delete_round, object4, 10000)
INTERLEAVED(insert_one_transaction, insert_one_round, container2, 2000)
INTERLEAVED(insert_small_transactions, insert_small_round, container2, 50)
INTERLEAVED(find_one_transaction, find_round, container2, 2000)
INTERLEAVED(update_one_transaction, update_round, container2, 2000)
INTERLEAVED(walk_in_order, walk_round, container2, 2000)
INTERLEAVED(delete_one_transaction, delete_round, container2, 2000)

// ---- online backup: MB/s of a copy of a filled database file

void BM_kerova_backup(benchmark::State& state) {
  kerova_side s(container2);
  fill(s, uint32_t(state.range(0)));
  std::string copy = s.name + ".copy";
  int64_t bytes = int64_t(std::filesystem::file_size(s.name));
  for (auto _ : state) {
    if (db_backup_database(s.db, copy, nullptr) != 0) state.SkipWithError("backup failed");
  }
  file_delete(copy);
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["file_MB"] = double(bytes) / 1e6;
}

void BM_sqlite_backup(benchmark::State& state) {
  sqlite_side s(container2);
  fill(s, uint32_t(state.range(0)));
  std::string copy = s.name + ".copy";
  int64_t bytes = int64_t(std::filesystem::file_size(s.name));
  for (auto _ : state) {
    sqlite3* to = nullptr;
    unlink(copy.c_str());
    sqlite3_open(copy.c_str(), &to);
    sqlite3_exec(to, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_backup* b = sqlite3_backup_init(to, "main", s.db, "main");
    if (b == nullptr || sqlite3_backup_step(b, -1) != SQLITE_DONE)
      state.SkipWithError("backup failed");
    sqlite3_backup_finish(b);
    sqlite3_close(to);
  }
  unlink(copy.c_str());
  unlink((copy + "-journal").c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["file_MB"] = double(bytes) / 1e6;
}

// Rates over the wall clock: the durable commits wait for the disk.
#define PAIR(what, shape, arg)                                                                   \
  void BM_kerova_##what##_##shape(benchmark::State& s) { what<kerova_side>(s, shape); }          \
  void BM_sqlite_##what##_##shape(benchmark::State& s) { what<sqlite_side>(s, shape); }          \
  BENCHMARK(BM_kerova_##what##_##shape)->Arg(arg)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK(BM_sqlite_##what##_##shape)->Arg(arg)->Unit(benchmark::kMillisecond)->UseRealTime();

PAIR(insert_one_transaction, object4, 10000)
PAIR(insert_small_transactions, object4, 100)
PAIR(find_one_transaction, object4, 10000)
PAIR(update_one_transaction, object4, 10000)
PAIR(walk_in_order, object4, 10000)
PAIR(delete_one_transaction, object4, 10000)
PAIR(insert_one_transaction, container2, 2000)
PAIR(insert_small_transactions, container2, 50)
PAIR(find_one_transaction, container2, 2000)
PAIR(update_one_transaction, container2, 2000)
PAIR(walk_in_order, container2, 2000)
PAIR(delete_one_transaction, container2, 2000)

BENCHMARK(BM_kerova_backup)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sqlite_backup)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
