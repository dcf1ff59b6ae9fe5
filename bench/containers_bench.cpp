// Stored containers against SQLite blobs doing the same work: storing a
// content of 64 KiB or 1 MiB under a fresh key in one transaction (our
// 8000-byte pages against one blob row with a primary key of type,
// signature and level), and reading one back whole. Bytes per second are
// the content bytes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/transaction_guard.h"
#include "tables/schema_server.h"
#include "world/stored_containers.h"

namespace {

struct fixture {
  std::string folder, previous;
  sqlite3* lite = nullptr;
  uint64_t counter = 0;
  fixture() {
    char here[4096];
    if (getcwd(here, sizeof here)) previous = here;
    char pattern[] = "/tmp/kerova-bench-containers-XXXXXX";
    folder = mkdtemp(pattern);
    if (chdir(folder.c_str()) != 0 || open_server_database(server_database_file_name) != 0)
      std::abort();
    if (sqlite3_open((folder + "/peer.db").c_str(), &lite) != SQLITE_OK) std::abort();
    sqlite3_exec(lite, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(lite,
                 "CREATE TABLE container(typ INTEGER, sign BLOB, lod INTEGER, refs INTEGER, "
                 "used INTEGER, data BLOB, PRIMARY KEY(typ, sign, lod))",
                 nullptr, nullptr, nullptr);
  }
  ~fixture() {
    (void)close_server_database();
    sqlite3_close(lite);
    if (chdir(previous.c_str()) != 0) std::abort();
    std::string cmd = "rm -rf '" + folder + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  void next_sign(uint8_t sign[16]) {
    ++counter;
    std::memset(sign, 0, 16);
    std::memcpy(sign, &counter, sizeof counter);
  }
};

fixture& world() {
  static fixture f;
  return f;
}

std::vector<uint8_t> content(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 2654435761u >> 13);
  return v;
}

void BM_StoreContainer(benchmark::State& state) {
  fixture& f = world();
  std::vector<uint8_t> c = content(size_t(state.range(0)));
  for (auto _ : state) {
    uint8_t sign[16];
    f.next_sign(sign);
    db_transaction t;
    if (t.begin(server_database) != 0) std::abort();
    benchmark::DoNotOptimize(store_container(6, sign, 0, c));
    if (t.commit() != 0) std::abort();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_StoreSqliteBlob(benchmark::State& state) {
  fixture& f = world();
  std::vector<uint8_t> c = content(size_t(state.range(0)));
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(f.lite, "INSERT INTO container VALUES(6, ?, 0, 0, 0, ?)", -1, &insert, nullptr);
  for (auto _ : state) {
    uint8_t sign[16];
    f.next_sign(sign);
    sqlite3_exec(f.lite, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_blob(insert, 1, sign, 16, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, c.data(), int(c.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
    sqlite3_exec(f.lite, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ReadContainer(benchmark::State& state) {
  fixture& f = world();
  std::vector<uint8_t> c = content(size_t(state.range(0)));
  uint8_t sign[16];
  f.next_sign(sign);
  {
    db_transaction t;
    if (t.begin(server_database) != 0) std::abort();
    (void)store_container(6, sign, 0, c);
    if (t.commit() != 0) std::abort();
  }
  for (auto _ : state) {
    db_transaction t;
    if (t.begin(server_database) != 0) std::abort();
    std::vector<uint8_t> got = retrieve_container(6, sign, 0);
    benchmark::DoNotOptimize(got.data());
    if (t.commit() != 0) std::abort();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ReadSqliteBlob(benchmark::State& state) {
  fixture& f = world();
  std::vector<uint8_t> c = content(size_t(state.range(0)));
  uint8_t sign[16];
  f.next_sign(sign);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(f.lite, "INSERT INTO container VALUES(6, ?, 0, 0, 0, ?)", -1, &s, nullptr);
  sqlite3_bind_blob(s, 1, sign, 16, SQLITE_TRANSIENT);
  sqlite3_bind_blob(s, 2, c.data(), int(c.size()), SQLITE_STATIC);
  if (sqlite3_step(s) != SQLITE_DONE) std::abort();
  sqlite3_finalize(s);
  sqlite3_prepare_v2(f.lite, "SELECT data FROM container WHERE typ=6 AND sign=? AND lod=0", -1, &s,
                     nullptr);
  for (auto _ : state) {
    sqlite3_exec(f.lite, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_blob(s, 1, sign, 16, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_ROW) std::abort();
    const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, 0));
    std::vector<uint8_t> got(p, p + sqlite3_column_bytes(s, 0));
    benchmark::DoNotOptimize(got.data());
    sqlite3_reset(s);
    sqlite3_exec(f.lite, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(s);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_StoreContainer)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_StoreSqliteBlob)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_ReadContainer)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_ReadSqliteBlob)->Arg(65536)->Arg(1 << 20);

}  // namespace
