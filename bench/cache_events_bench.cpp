// Channel-6 events applied into the client cache: objects loaded with five
// meshes each (a fixed-part load and a mesh creation per object, pages 0 and
// 1), 64 events to a transaction as the event cache runs them; beside SQLite
// writing the same rows (500-byte pages keyed by server, area, number and
// page) in transactions of 64. And the clean-up's walk removing areas past
// the limit, beside SQLite deleting the same rows by the same indexes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/cache/area_interest.h"
#include "client/cache/cache_cleanup.h"
#include "client/cache/cache_objects.h"
#include "client/cache/cache_store.h"
#include "client/channels/channel6.h"
#include "client/session/server_connection.h"
#include "client/world/command_queues.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tables/schema_client.h"

namespace {

constexpr int32_t session = 5;
time_stamp stamp_now = 1000;

std::vector<uint8_t> load_job(uint16_t area, uint16_t nr) {
  std::vector<uint8_t> j(6 + 21, 0);
  store_u32(j.data(), EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
  store_u16(j.data() + 4, area);
  store_u16(j.data() + 6, nr);
  store_u32(j.data() + 8, 1000u + nr);
  store_u16(j.data() + 12, nr);
  return j;
}

std::vector<uint8_t> mesh_job(uint16_t area, uint16_t nr) {
  std::vector<uint8_t> j(9, 0);
  store_u32(j.data(), EVENT_TYPE_CREATE_MESH_PARTS);
  store_u16(j.data() + 4, area);
  store_u16(j.data() + 6, nr);
  j[8] = 5;
  return j;
}

struct kerova_cache {
  std::string name = "bench_cache_" + std::to_string(getpid()) + ".db";
  kerova_cache() {
    (void)db_delete_database(name);
    if (open_cache_database(name.c_str()) != 0) std::abort();
    server_connection.connection_id = session;
    server_connection.local_server_id = 1;
    cnet6_disconnect = [](int32_t, bool) {};
    cache_clock.stamp = [] { return stamp_now++; };
    create_area_interest_tables();
  }
  ~kerova_cache() {
    (void)close_cache_database();
    (void)db_delete_database(name);
    server_connection.connection_id = -1;
  }
};

struct sqlite_cache {
  std::string name = "bench_cache_sqlite_" + std::to_string(getpid()) + ".db";
  sqlite3* db = nullptr;
  sqlite3_stmt *ins = nullptr, *upd = nullptr, *get = nullptr, *del_pages = nullptr;
  sqlite3_stmt *area_ins = nullptr, *oldest = nullptr, *del_area = nullptr, *del_objects = nullptr;
  sqlite_cache() {
    unlink(name.c_str());
    sqlite3_open(name.c_str(), &db);
    // The same room for cached pages as our default cache (32 MB).
    sqlite3_exec(db,
                 "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA cache_size=-32768;"
                 "CREATE TABLE o(s INT, x INT, y INT, nr INT, page INT, data BLOB,"
                 " PRIMARY KEY(s, x, y, nr, page));"
                 "CREATE TABLE a(s INT, x INT, y INT, dts INT, filler BLOB, PRIMARY KEY(s, x, y));"
                 "CREATE INDEX cleanup ON a(dts, s, x, y);",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO o VALUES(?, ?, ?, ?, ?, ?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "UPDATE o SET data = ? WHERE s = ? AND x = ? AND y = ? AND nr = ? AND page = 0",
                       -1, &upd, nullptr);
    sqlite3_prepare_v2(db, "SELECT data FROM o WHERE s = ? AND x = ? AND y = ? AND nr = ? AND page = 0",
                       -1, &get, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM o WHERE s = ? AND x = ? AND y = ? AND nr = ? AND page > 0", -1,
                       &del_pages, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO a VALUES(?, ?, ?, ?, zeroblob(116))", -1, &area_ins,
                       nullptr);
    sqlite3_prepare_v2(db, "SELECT s, x, y FROM a ORDER BY dts, s, x, y LIMIT 1", -1, &oldest, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM a WHERE s = ? AND x = ? AND y = ?", -1, &del_area, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM o WHERE s = ? AND x = ? AND y = ?", -1, &del_objects, nullptr);
  }
  ~sqlite_cache() {
    for (sqlite3_stmt* s : {ins, upd, get, del_pages, area_ins, oldest, del_area, del_objects})
      sqlite3_finalize(s);
    sqlite3_close(db);
    unlink(name.c_str());
  }
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  void key(sqlite3_stmt* s, int at, uint16_t area, uint16_t nr) {
    sqlite3_bind_int(s, at, 1);
    sqlite3_bind_int(s, at + 1, area & 255);
    sqlite3_bind_int(s, at + 2, area >> 8);
    sqlite3_bind_int(s, at + 3, nr);
  }
  void run(sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  // The rows of one object load and its mesh creation, as our handlers write them.
  void object(uint16_t area, uint16_t nr, uint8_t* page) {
    sqlite3_reset(get);
    key(get, 1, area, nr);
    sqlite3_step(get);
    sqlite3_reset(get);
    key(ins, 1, area, nr);
    sqlite3_bind_int(ins, 5, 0);
    sqlite3_bind_blob(ins, 6, page, 491, SQLITE_STATIC);
    run(ins);
    key(del_pages, 1, area, nr);
    run(del_pages);
    sqlite3_bind_int(area_ins, 1, 1);
    sqlite3_bind_int(area_ins, 2, area & 255);
    sqlite3_bind_int(area_ins, 3, area >> 8);
    sqlite3_bind_int64(area_ins, 4, stamp_now++);
    run(area_ins);
    // The mesh creation: page 0 again and page 1.
    key(get, 1, area, nr);
    sqlite3_step(get);
    sqlite3_reset(get);
    sqlite3_bind_blob(upd, 1, page, 491, SQLITE_STATIC);
    key(upd, 2, area, nr);
    run(upd);
    key(ins, 1, area, nr);
    sqlite3_bind_int(ins, 5, 1);
    sqlite3_bind_blob(ins, 6, page, 491, SQLITE_STATIC);
    run(ins);
  }
};

// Items: objects (two events each), 32 objects = 64 events per transaction.
void BM_kerova_cache_events(benchmark::State& state) {
  kerova_cache cache;
  uint32_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 32; ++i, ++n) {
      uint16_t area = uint16_t(n / 2000), nr = uint16_t(n % 2000);
      cnet6_treat_job(session, load_job(area, nr));
      cnet6_treat_job(session, mesh_job(area, nr));
    }
    execute_event_cache();
    clear_world_command_queues();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 32);
}
BENCHMARK(BM_kerova_cache_events)->Unit(benchmark::kMicrosecond);

void BM_sqlite_cache_events(benchmark::State& state) {
  sqlite_cache cache;
  uint8_t page[491] = {1, 2, 3};
  uint32_t n = 0;
  for (auto _ : state) {
    cache.exec("BEGIN");
    for (int i = 0; i < 32; ++i, ++n) cache.object(uint16_t(n / 2000), uint16_t(n % 2000), page);
    cache.exec("COMMIT");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 32);
}
BENCHMARK(BM_sqlite_cache_events)->Unit(benchmark::kMicrosecond);

// The clean-up walk: 200 areas of 10 objects past the limit, removed oldest first.
void BM_kerova_cleanup_walk(benchmark::State& state) {
  kerova_cache cache;
  for (auto _ : state) {
    state.PauseTiming();
    (void)db_begin_transaction(cache_database);
    for (int a = 0; a < 200; ++a) {
      std::vector<uint8_t> job(6 + 21 * 10, 0);
      store_u32(job.data(), EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
      store_u16(job.data() + 4, make_area_key(uint8_t(100 + a % 100), uint8_t(100 + a / 100)));
      for (int k = 0; k < 10; ++k) store_u16(job.data() + 6 + 21 * k, uint16_t(k));
      (void)treat_event_load_objects_fixed_part(6, session, job, true);
    }
    add_cached_area_count(int32_t(cached_areas_max));
    (void)db_end_transaction(cache_database);
    clear_world_command_queues();
    state.ResumeTiming();
    while (!periodic_cleanup_cache()) {
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}
BENCHMARK(BM_kerova_cleanup_walk)->Unit(benchmark::kMillisecond);

void BM_sqlite_cleanup_walk(benchmark::State& state) {
  sqlite_cache cache;
  uint8_t page[491] = {1};
  for (auto _ : state) {
    state.PauseTiming();
    cache.exec("BEGIN");
    for (int a = 0; a < 200; ++a)
      for (int k = 0; k < 10; ++k)
        cache.object(make_area_key(uint8_t(100 + a % 100), uint8_t(100 + a / 100)), uint16_t(k), page);
    cache.exec("COMMIT");
    state.ResumeTiming();
    cache.exec("BEGIN");
    for (int a = 0; a < 200; ++a) {
      sqlite3_step(cache.oldest);
      int s = sqlite3_column_int(cache.oldest, 0), x = sqlite3_column_int(cache.oldest, 1),
          y = sqlite3_column_int(cache.oldest, 2);
      sqlite3_reset(cache.oldest);
      for (sqlite3_stmt* d : {cache.del_objects, cache.del_area}) {
        sqlite3_bind_int(d, 1, s);
        sqlite3_bind_int(d, 2, x);
        sqlite3_bind_int(d, 3, y);
        cache.run(d);
      }
    }
    cache.exec("COMMIT");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}
BENCHMARK(BM_sqlite_cleanup_walk)->Unit(benchmark::kMillisecond);

}  // namespace
