// The storage core against SQLite on the same work: 500-byte records keyed by
// a 64-bit integer, inserted, looked up, scanned in key order and deleted,
// in one large transaction and in many small committed ones. Both sides keep
// the same durability: a committed transaction survives a crash (our journal
// with fsync at each step; SQLite's rollback journal with synchronous=FULL).
//
// Our side runs twice: at the storage level (index tree and record chains
// inside storage transactions, rows "kerova"), and through the record calls
// that the rest of the program uses (db_insert, db_retrieve, db_delete inside
// db_begin_transaction and db_end_transaction, rows "kerova_api"). The block
// hook is empty except in the row marked "scrambled".
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/cache/transaction.h"
#include "db/catalogue.h"
#include "db/db.h"
#include "db/db_descriptor.h"
#include "db/index_tree.h"
#include "db/record_chain.h"
#include "interleaved_rounds.h"
#include "net/crypto/scrambler.h"

namespace {

// A step the measurement relies on: a failure ends the run rather than
// timing calls that did nothing.
void bench_must(int64_t rc) {
  if (rc < 0) std::abort();
}

constexpr int record_size = 500;

std::vector<uint64_t> shuffled_keys(int n) {
  std::vector<uint64_t> keys(static_cast<size_t>(n));
  std::iota(keys.begin(), keys.end(), 1);
  std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
  return keys;
}

void fill_value(uint8_t* v, uint64_t key, int size) {
  for (int i = 0; i < size; i++) v[i] = uint8_t(key * 131 + uint64_t(i));
}

// ---- our storage core

struct kerova_db {
  std::string name = "bench_kerova_" + std::to_string(getpid()) + ".db";
  int handle = -1;
  db_descriptor* d = nullptr;
  int64_t table = 0;
  index_definition def{};
  std::vector<uint8_t> rec = std::vector<uint8_t>(record_size);

  kerova_db() {
    file_delete(name);
    create_database_file(name);
    handle = intern_db_open_database(name, false, true);
    d = get_db_descriptor(handle);
    table_definition t;
    bench_must(db_construct_table_definition(t, "uint8 k byte492 v"));
    intern_db_create_table(handle, "T", t);
    index_definition_record f;
    bench_must(db_construct_index_definition(f, "k"));
    intern_db_create_index(handle, "T", "K", f);
    begin();
    cached_block holder;
    table = find_table_block(*d, "T", holder);
    holder.release();
    load_table_index(*d, table, 0, record_size, def, nullptr);
    commit();
  }
  ~kerova_db() {
    intern_db_close_database(handle);
    file_delete(name);
  }
  void begin() {
    if (begin_storage_transaction(*d) == 0) d->user_transaction = true;
  }
  int commit() {
    int rc = commit_storage_transaction(*d);
    if (rc != 0) roll_back_storage_transaction(*d);
    end_storage_transaction(*d);
    return rc;
  }
  void insert(uint64_t k) {
    store_u64(rec.data(), k);
    fill_value(rec.data() + 8, k, record_size - 8);
    int64_t first = store_new_record(*d, rec);
    if (insert_index_key(*d, table, 0, def, rec, first, nullptr) != 0)
      free_record_chain(*d, first, record_size);
  }
  bool lookup(uint64_t k) {
    store_u64(rec.data(), k);
    uint8_t key[max_key_length];
    build_index_key(def, rec, key);
    int64_t root, record;
    read_index_root(*d, table, 0, &root);
    if (find_index_key(*d, root, def, key, &record) != 1) return false;
    return read_record_chain(*d, record, rec) == 0;
  }
  void erase(uint64_t k) {
    store_u64(rec.data(), k);
    int64_t record;
    if (delete_index_key(*d, table, 0, def, rec, &record) == 1)
      free_record_chain(*d, record, record_size);
  }
  int64_t scan() {
    int64_t root;
    read_index_root(*d, table, 0, &root);
    struct ctx {
      kerova_db* self;
      int64_t sum;
    } c{this, 0};
    walk_index_tree(
        *d, root, def,
        [](void* p, const uint8_t*, int64_t record) {
          auto* c = static_cast<ctx*>(p);
          read_record_chain(*c->self->d, record, c->self->rec);
          c->sum += c->self->rec[9];
          return 0;
        },
        &c);
    return c.sum;
  }
};

// ---- our record calls

struct kerova_api_db {
  std::string name = "bench_kerova_api_" + std::to_string(getpid()) + ".db";
  int handle = -1;
  int table = -1;
  std::vector<uint8_t> rec = std::vector<uint8_t>(record_size);

  kerova_api_db() {
    (void)db_delete_database(name);
    file_delete(name);
    bench_must(db_create_database(name));
    handle = db_open_database(name);
    table_definition t;
    bench_must(db_construct_table_definition(t, "uint8 k byte492 v"));
    bench_must(db_create_table(handle, "T", t));
    index_definition_record f;
    bench_must(db_construct_index_definition(f, "k"));
    bench_must(db_create_index(handle, "T", "K", f));
    table = db_open_table(handle, "T", &t);
  }
  ~kerova_api_db() {
    (void)db_close_database(handle);
    file_delete(name);
  }
  void begin() { bench_must(db_begin_transaction(handle)); }
  int commit() { return db_end_transaction(handle); }
  void insert(uint64_t k) {
    store_u64(rec.data(), k);
    fill_value(rec.data() + 8, k, record_size - 8);
    bench_must(db_insert(table, rec));
  }
  bool lookup(uint64_t k) {
    store_u64(rec.data(), k);
    return db_retrieve(table, rec, db_equal, "K") == 0;
  }
  void erase(uint64_t k) {
    store_u64(rec.data(), k);
    bench_must(db_delete(table, rec, "K"));
  }
  int64_t scan() {
    int64_t sum = 0;
    for (int rc = db_retrieve(table, rec, db_first, "K"); rc == 0;
         rc = db_retrieve(table, rec, db_greater, "K"))
      sum += rec[9];
    return sum;
  }
};

// ---- SQLite

struct sqlite_db {
  std::string name = "bench_sqlite_" + std::to_string(getpid()) + ".db";
  sqlite3* db = nullptr;
  sqlite3_stmt *ins = nullptr, *get = nullptr, *del = nullptr, *all = nullptr;
  std::vector<uint8_t> value = std::vector<uint8_t>(record_size - 8);

  sqlite_db() {
    unlink(name.c_str());
    sqlite3_open(name.c_str(), &db);
    // The same room for cached pages as our default cache (32 MB).
    sqlite3_exec(db,
                 "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA cache_size=-32768;",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB) WITHOUT ROWID;", nullptr,
                 nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO t(k, v) VALUES(?, ?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &get, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM t WHERE k = ?", -1, &del, nullptr);
    sqlite3_prepare_v2(db, "SELECT k, v FROM t ORDER BY k", -1, &all, nullptr);
  }
  ~sqlite_db() {
    for (sqlite3_stmt* s : {ins, get, del, all}) sqlite3_finalize(s);
    sqlite3_close(db);
    unlink(name.c_str());
    unlink((name + "-journal").c_str());
  }
  void begin() { sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr); }
  int commit() { return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
  void insert(uint64_t k) {
    fill_value(value.data(), k, record_size - 8);
    sqlite3_bind_int64(ins, 1, int64_t(k));
    sqlite3_bind_blob(ins, 2, value.data(), int(value.size()), SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  bool lookup(uint64_t k) {
    sqlite3_bind_int64(get, 1, int64_t(k));
    bool found = sqlite3_step(get) == SQLITE_ROW;
    if (found) std::memcpy(value.data(), sqlite3_column_blob(get, 0), value.size());
    sqlite3_reset(get);
    return found;
  }
  void erase(uint64_t k) {
    sqlite3_bind_int64(del, 1, int64_t(k));
    sqlite3_step(del);
    sqlite3_reset(del);
  }
  int64_t scan() {
    int64_t sum = 0;
    while (sqlite3_step(all) == SQLITE_ROW) {
      std::memcpy(value.data(), sqlite3_column_blob(all, 1), value.size());
      sum += value[1];
    }
    sqlite3_reset(all);
    return sum;
  }
};

template <class DB>
void fill(DB& db, const std::vector<uint64_t>& keys) {
  db.begin();
  for (uint64_t k : keys) db.insert(k);
  db.commit();
}

// ---- the work, the same for both

template <class DB>
void insert_one_transaction(benchmark::State& state) {
  auto keys = shuffled_keys(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    {
      DB db;
      state.ResumeTiming();
      db.begin();
      for (uint64_t k : keys) db.insert(k);
      db.commit();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

template <class DB>
void insert_small_transactions(benchmark::State& state) {
  auto keys = shuffled_keys(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    {
      DB db;
      state.ResumeTiming();
      for (uint64_t k : keys) {
        db.begin();
        db.insert(k);
        db.commit();
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

template <class DB>
void lookup(benchmark::State& state, bool one_transaction) {
  auto keys = shuffled_keys(10000);
  DB db;
  fill(db, keys);
  std::vector<uint64_t> probe(keys.begin(), keys.begin() + state.range(0));
  int found = 0;
  for (auto _ : state) {
    if (one_transaction) db.begin();
    for (uint64_t k : probe) {
      if (!one_transaction) db.begin();
      found += db.lookup(k);
      if (!one_transaction) db.commit();
    }
    if (one_transaction) db.commit();
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

template <class DB>
void range_scan(benchmark::State& state) {
  auto keys = shuffled_keys(int(state.range(0)));
  DB db;
  fill(db, keys);
  for (auto _ : state) {
    db.begin();
    benchmark::DoNotOptimize(db.scan());
    db.commit();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

template <class DB>
void delete_records(benchmark::State& state, bool one_transaction) {
  auto keys = shuffled_keys(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    {
      DB db;
      fill(db, keys);
      state.ResumeTiming();
      if (one_transaction) db.begin();
      for (uint64_t k : keys) {
        if (!one_transaction) db.begin();
        db.erase(k);
        if (!one_transaction) db.commit();
      }
      if (one_transaction) db.commit();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_kerova_insert_one_txn(benchmark::State& s) { insert_one_transaction<kerova_db>(s); }
void BM_sqlite_insert_one_txn(benchmark::State& s) { insert_one_transaction<sqlite_db>(s); }
void BM_kerova_insert_small_txns(benchmark::State& s) { insert_small_transactions<kerova_db>(s); }
void BM_sqlite_insert_small_txns(benchmark::State& s) { insert_small_transactions<sqlite_db>(s); }
void BM_kerova_lookup_one_txn(benchmark::State& s) { lookup<kerova_db>(s, true); }
void BM_sqlite_lookup_one_txn(benchmark::State& s) { lookup<sqlite_db>(s, true); }
void BM_kerova_lookup_small_txns(benchmark::State& s) { lookup<kerova_db>(s, false); }
void BM_sqlite_lookup_small_txns(benchmark::State& s) { lookup<sqlite_db>(s, false); }
void BM_kerova_range_scan(benchmark::State& s) { range_scan<kerova_db>(s); }
void BM_sqlite_range_scan(benchmark::State& s) { range_scan<sqlite_db>(s); }
void BM_kerova_delete_one_txn(benchmark::State& s) { delete_records<kerova_db>(s, true); }
void BM_sqlite_delete_one_txn(benchmark::State& s) { delete_records<sqlite_db>(s, true); }
void BM_kerova_delete_small_txns(benchmark::State& s) { delete_records<kerova_db>(s, false); }
void BM_sqlite_delete_small_txns(benchmark::State& s) { delete_records<sqlite_db>(s, false); }

void BM_kerova_api_insert_one_txn(benchmark::State& s) { insert_one_transaction<kerova_api_db>(s); }
void BM_kerova_api_insert_small_txns(benchmark::State& s) {
  insert_small_transactions<kerova_api_db>(s);
}
void BM_kerova_api_lookup_one_txn(benchmark::State& s) { lookup<kerova_api_db>(s, true); }
void BM_kerova_api_lookup_small_txns(benchmark::State& s) { lookup<kerova_api_db>(s, false); }
void BM_kerova_api_range_scan(benchmark::State& s) { range_scan<kerova_api_db>(s); }
void BM_kerova_api_delete_one_txn(benchmark::State& s) { delete_records<kerova_api_db>(s, true); }
void BM_kerova_api_delete_small_txns(benchmark::State& s) {
  delete_records<kerova_api_db>(s, false);
}

void BM_kerova_scrambled_insert_one_txn(benchmark::State& s) {
  set_db_block_hook(scramble_block);
  insert_one_transaction<kerova_db>(s);
  set_db_block_hook(nullptr);
}

// The record-call range scan with SQLite's interleaved, round by round
// (interleaved_rounds.h).
template <class DB>
double timed_scan(DB& db) {
  auto start = std::chrono::steady_clock::now();
  db.begin();
  benchmark::DoNotOptimize(db.scan());
  db.commit();
  return seconds_since(start);
}

void BM_pair_api_range_scan(benchmark::State& state) {
  auto keys = shuffled_keys(int(state.range(0)));
  kerova_api_db ours;
  sqlite_db peer;
  fill(ours, keys);
  fill(peer, keys);
  run_interleaved(
      state, [&] { return timed_scan(ours); }, [&] { return timed_scan(peer); });
}

BENCHMARK(BM_kerova_insert_one_txn)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_api_insert_one_txn)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_insert_one_txn)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_scrambled_insert_one_txn)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_insert_small_txns)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_api_insert_small_txns)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_insert_small_txns)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_lookup_one_txn)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_api_lookup_one_txn)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_lookup_one_txn)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_lookup_small_txns)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_api_lookup_small_txns)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_lookup_small_txns)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_range_scan)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_api_range_scan)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_range_scan)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_delete_one_txn)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_api_delete_one_txn)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_delete_one_txn)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_delete_small_txns)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kerova_api_delete_small_txns)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_delete_small_txns)->Arg(100)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_pair_api_range_scan)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(pair_rounds());

}  // namespace
