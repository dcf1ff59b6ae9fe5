// Stored containers against SQLite blobs doing the same work, ours and the
// peer in interleaved rounds (bench/interleaved_rounds.h):
// - storing a content of 64 KiB or 1 MiB under a fresh key, one committed
//   transaction per store (our 8000-byte pages against one blob row with a
//   primary key of type, signature and level);
// - reading one back whole, one transaction per read;
// - saving a suspended script's 1,051,044-byte work segment after a run
//   that changed a few bytes: ours through the copy of the stored part the
//   restore left (update_container_from_copy), and the rewrite that compares
//   each stored page (update_container, the way before), against SQLite's
//   incremental blob write (sqlite3_blob_write) of the same changed ranges;
//   the save alone inside an open transaction, and the save with its commit.
// Durability of each peer (the last argument): 0 WAL with synchronous=NORMAL
// (no sync at a commit, the peer measured before), 1 WAL with
// synchronous=FULL (one sync per commit), 2 the rollback journal with
// synchronous=FULL, the same kind of journal as ours. Ours syncs at every
// commit (journal, flagged header, home blocks, header).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/transaction_guard.h"
#include "interleaved_rounds.h"
#include "tables/schema_server.h"
#include "world/stored_containers.h"

namespace {

using clock_type = std::chrono::steady_clock;

const char* const peer_settings[] = {
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;",
    "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;",
};
constexpr int peer_count = 3;

struct fixture {
  std::string folder, previous;
  sqlite3* lite[peer_count] = {};
  uint64_t counter = 0;
  fixture() {
    char here[4096];
    if (getcwd(here, sizeof here)) previous = here;
    char pattern[] = "/tmp/kerova-bench-containers-XXXXXX";
    folder = mkdtemp(pattern);
    if (chdir(folder.c_str()) != 0 || open_server_database(server_database_file_name) != 0)
      std::abort();
    for (int p = 0; p < peer_count; ++p) {
      std::string name = folder + "/peer" + std::to_string(p) + ".db";
      if (sqlite3_open(name.c_str(), &lite[p]) != SQLITE_OK) std::abort();
      sqlite3_exec(lite[p], peer_settings[p], nullptr, nullptr, nullptr);
      sqlite3_exec(lite[p],
                   "CREATE TABLE container(typ INTEGER, sign BLOB, lod INTEGER, refs INTEGER, "
                   "used INTEGER, data BLOB, PRIMARY KEY(typ, sign, lod))",
                   nullptr, nullptr, nullptr);
    }
  }
  ~fixture() {
    (void)close_server_database();
    for (sqlite3* l : lite) sqlite3_close(l);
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

void must(bool ok) {
  if (!ok) std::abort();
}

void begin_ours() { must(db_begin_transaction(server_database) == 0); }
void commit_ours() { must(db_end_transaction(server_database) == 0); }

void lite_exec(sqlite3* l, const char* sql) {
  must(sqlite3_exec(l, sql, nullptr, nullptr, nullptr) == SQLITE_OK);
}

// One blob row under a fresh key; the key goes to sign.
int64_t insert_blob(sqlite3* l, sqlite3_stmt* insert, const uint8_t sign[16],
                    const std::vector<uint8_t>& c) {
  sqlite3_bind_blob(insert, 1, sign, 16, SQLITE_TRANSIENT);
  sqlite3_bind_blob(insert, 2, c.data(), int(c.size()), SQLITE_STATIC);
  must(sqlite3_step(insert) == SQLITE_DONE);
  sqlite3_reset(insert);
  return sqlite3_last_insert_rowid(l);
}

sqlite3_stmt* prepare(sqlite3* l, const char* sql) {
  sqlite3_stmt* s = nullptr;
  must(sqlite3_prepare_v2(l, sql, -1, &s, nullptr) == SQLITE_OK);
  return s;
}

// ---- stores: one committed transaction per fresh key

constexpr int stores_per_round = 8;

void BM_pair_store(benchmark::State& state) {
  fixture& f = world();
  const std::vector<uint8_t> c = content(size_t(state.range(0)));
  sqlite3* l = f.lite[state.range(1)];
  sqlite3_stmt* insert = prepare(l, "INSERT INTO container VALUES(6, ?, 0, 0, 0, ?)");
  auto ours = [&] {
    auto start = clock_type::now();
    for (int i = 0; i < stores_per_round; ++i) {
      uint8_t sign[16];
      f.next_sign(sign);
      begin_ours();
      benchmark::DoNotOptimize(store_container(6, sign, 0, c));
      commit_ours();
    }
    return seconds_since(start);
  };
  auto peer = [&] {
    auto start = clock_type::now();
    for (int i = 0; i < stores_per_round; ++i) {
      uint8_t sign[16];
      f.next_sign(sign);
      lite_exec(l, "BEGIN");
      insert_blob(l, insert, sign, c);
      lite_exec(l, "COMMIT");
    }
    return seconds_since(start);
  };
  run_interleaved(state, ours, peer);
  sqlite3_finalize(insert);
}

// ---- reads: one transaction per whole read

constexpr int reads_per_round = 100;

void BM_pair_read(benchmark::State& state) {
  fixture& f = world();
  const std::vector<uint8_t> c = content(size_t(state.range(0)));
  sqlite3* l = f.lite[state.range(1)];
  uint8_t sign[16];
  f.next_sign(sign);
  begin_ours();
  (void)store_container(6, sign, 0, c);
  commit_ours();
  sqlite3_stmt* insert = prepare(l, "INSERT INTO container VALUES(6, ?, 0, 0, 0, ?)");
  insert_blob(l, insert, sign, c);
  sqlite3_finalize(insert);
  sqlite3_stmt* select = prepare(l, "SELECT data FROM container WHERE typ=6 AND sign=? AND lod=0");
  auto ours = [&] {
    auto start = clock_type::now();
    for (int i = 0; i < reads_per_round; ++i) {
      begin_ours();
      std::vector<uint8_t> got = retrieve_container(6, sign, 0);
      benchmark::DoNotOptimize(got.data());
      commit_ours();
    }
    return seconds_since(start);
  };
  auto peer = [&] {
    auto start = clock_type::now();
    for (int i = 0; i < reads_per_round; ++i) {
      lite_exec(l, "BEGIN");
      sqlite3_bind_blob(select, 1, sign, 16, SQLITE_TRANSIENT);
      must(sqlite3_step(select) == SQLITE_ROW);
      const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
      std::vector<uint8_t> got(p, p + sqlite3_column_bytes(select, 0));
      benchmark::DoNotOptimize(got.data());
      sqlite3_reset(select);
      lite_exec(l, "COMMIT");
    }
    return seconds_since(start);
  };
  run_interleaved(state, ours, peer);
  sqlite3_finalize(select);
}

// ---- a suspended script's save: a few bytes changed in the 1 MB segment

constexpr uint32_t saved_work_bytes = 0x1009A4;
constexpr int saves_per_round = 4;

// What a slice of a looping script changes: its registers, a local, an
// int-stack entry and a byte of the event area, a little different each time.
struct run_changes {
  uint32_t round = 0;
  std::vector<uint32_t> offsets;
  void apply(std::vector<uint8_t>& work) {
    ++round;
    offsets = {0, 4, 16 + (round * 36) % 4000, 0x8000 + (round * 4) % 256, 0x100000 + round % 16};
    for (uint32_t at : offsets) work[at] = uint8_t(work[at] + 1 + round);
  }
};

// Looping scripts take turns: each save follows the restore of its own part
// (not timed, in the same transaction, as on the server), and there are more
// parts than the block cache holds. mode 0: ours through the copy the
// restore left; 1: ours comparing every stored page. with_commit: the
// commit of each save is timed too.
constexpr int saved_parts = 40;

void pair_save(benchmark::State& state, int mode, bool with_commit) {
  fixture& f = world();
  sqlite3* l = f.lite[state.range(0)];
  std::vector<uint8_t> base = content(saved_work_bytes);
  std::memset(base.data() + 0x20000, 0, saved_work_bytes - 0x20000 - 0x9A4);  // untouched room
  struct part {
    uint8_t sign[16];
    int64_t rowid;
    std::vector<uint8_t> ours, peer;
    run_changes ours_run, peer_run;
  };
  std::vector<part> parts(saved_parts);
  sqlite3_stmt* insert = prepare(l, "INSERT INTO container VALUES(6, ?, 0, 0, 0, ?)");
  for (part& p : parts) {
    f.next_sign(p.sign);
    p.ours = p.peer = base;
    begin_ours();
    update_container(6, p.sign, base);
    commit_ours();
    p.rowid = insert_blob(l, insert, p.sign, base);
  }
  sqlite3_finalize(insert);
  sqlite3_stmt* select = prepare(l, "SELECT data FROM container WHERE rowid=?");
  container_copy copy;
  int ours_next = 0, peer_next = 0;
  auto ours = [&] {
    double total = 0;
    for (int i = 0; i < saves_per_round; ++i) {
      part& p = parts[size_t(ours_next++ % saved_parts)];
      begin_ours();
      if (mode == 0) {
        retrieve_container_copy(6, p.sign, copy);
      } else {
        std::vector<uint8_t> got = retrieve_container(6, p.sign, 0);
        benchmark::DoNotOptimize(got.data());
      }
      p.ours_run.apply(p.ours);
      auto start = clock_type::now();
      if (mode == 0)
        update_container_from_copy(6, p.sign, p.ours, copy);
      else
        update_container(6, p.sign, p.ours);
      if (with_commit) commit_ours();
      total += seconds_since(start);
      if (!with_commit) commit_ours();
    }
    return total;
  };
  auto peer = [&] {
    double total = 0;
    for (int i = 0; i < saves_per_round; ++i) {
      part& p = parts[size_t(peer_next++ % saved_parts)];
      lite_exec(l, "BEGIN");
      sqlite3_bind_int64(select, 1, p.rowid);
      must(sqlite3_step(select) == SQLITE_ROW);
      const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
      std::vector<uint8_t> got(b, b + sqlite3_column_bytes(select, 0));
      benchmark::DoNotOptimize(got.data());
      sqlite3_reset(select);
      p.peer_run.apply(p.peer);
      auto start = clock_type::now();
      sqlite3_blob* blob = nullptr;
      must(sqlite3_blob_open(l, "main", "container", "data", p.rowid, 1, &blob) == SQLITE_OK);
      for (uint32_t at : p.peer_run.offsets)
        must(sqlite3_blob_write(blob, p.peer.data() + at, 1, int(at)) == SQLITE_OK);
      sqlite3_blob_close(blob);
      if (with_commit) lite_exec(l, "COMMIT");
      total += seconds_since(start);
      if (!with_commit) lite_exec(l, "COMMIT");
    }
    return total;
  };
  run_interleaved(state, ours, peer);
  sqlite3_finalize(select);
  // Both sides hold what a whole save writes.
  begin_ours();
  for (part& p : parts) must(retrieve_container(6, p.sign, 0) == p.ours);
  commit_ours();
  select = prepare(l, "SELECT data FROM container WHERE rowid=?");
  for (part& p : parts) {
    sqlite3_bind_int64(select, 1, p.rowid);
    must(sqlite3_step(select) == SQLITE_ROW);
    const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
    must(std::vector<uint8_t>(b, b + sqlite3_column_bytes(select, 0)) == p.peer);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
}

void BM_pair_save_work_from_copy(benchmark::State& s) { pair_save(s, 0, false); }
void BM_pair_save_work_comparing_pages(benchmark::State& s) { pair_save(s, 1, false); }
void BM_pair_save_work_from_copy_committed(benchmark::State& s) { pair_save(s, 0, true); }
void BM_pair_save_work_comparing_pages_committed(benchmark::State& s) { pair_save(s, 1, true); }

#define PAIRED(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(pair_rounds())

PAIRED(BM_pair_store)->ArgsProduct({{65536, 1 << 20}, {0, 1, 2}});
PAIRED(BM_pair_read)->ArgsProduct({{65536, 1 << 20}, {0, 2}});
PAIRED(BM_pair_save_work_from_copy)->Arg(2);
PAIRED(BM_pair_save_work_comparing_pages)->Arg(2);
PAIRED(BM_pair_save_work_from_copy_committed)->Arg(0)->Arg(1)->Arg(2);
PAIRED(BM_pair_save_work_comparing_pages_committed)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
