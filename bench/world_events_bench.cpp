// broadcast_object_state against the same work over SQLite: one object of
// 32 meshes (page 0 and eleven further pages) in an area of 500 objects,
// watched by 1 or 100 sessions. Our side reads the pages and the watchers
// from the server database; the peer reads the same rows from SQLite tables
// with the same keys and indexes, and both build the jobs with the same
// entry code and hand them to the same counting sink. Two cases: the whole
// object (since 0: every kind, 32 entries per mesh kind) and a static move
// (one 23-byte job per watcher).
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "tables/area_notif_table.h"
#include "tables/schema_server.h"
#include "world/object_events.h"
#include "world/object_meshes.h"
#include "world/world_output.h"
#include "object_rows_peer.h"

namespace {

constexpr area_key home{10, 20};
constexpr uint32_t objects_in_area = 500;
constexpr uint16_t watched_nr = 250;
constexpr int64_t created = 1000, moved = 2000;

// Object n of the area: page 0 and, for the watched one, 32 meshes.
void make_object(uint16_t nr, std::vector<uint8_t>& page0, mesh_table& meshes) {
  page0.assign(object_record_size, 0);
  object4_table::set_x(page0.data(), home.x);
  object4_table::set_y(page0.data(), home.y);
  object4_table::set_exists(page0.data(), 1);
  object4_table::set_nr(page0.data(), nr);
  object4_table::set_id(page0.data(), 1000u + nr);
  for (uint32_t at : {object_page0::fixed_stamp, object_page0::attributes_stamp,
                      object_page0::mesh_count_stamp, object_page0::sounds_stamp})
    set_object_stamp(page0.data(), at, created);
  set_object_stamp(page0.data(), object_page0::static_stamp, moved);
  uint8_t n = nr == watched_nr ? 32 : 1;
  object4_table::set_mesh_count(page0.data(), n);
  std::memset(meshes.meshes, 0, sizeof meshes.meshes);
  for (uint8_t i = 0; i < n; ++i) {
    uint8_t sig[16];
    std::memset(sig, i + 1, 16);
    make_new_mesh(meshes.at(i), sig, created);
    store_i64(meshes.at(i) + mesh_record::position_stamp, created);
    store_i64(meshes.at(i) + mesh_record::options_stamp, created);
  }
}

struct world_fixture : object_rows_peer {
  std::vector<uint8_t> watched;  // page 0 of the watched object
  int watchers = 0;

  explicit world_fixture(int watcher_count)
      : object_rows_peer("kerova-bench-events"), watchers(watcher_count) {
    exec("CREATE TABLE notif (x INT, y INT, cs INT, filler BLOB, PRIMARY KEY (x, y, cs))"
         " WITHOUT ROWID");
    exec("CREATE UNIQUE INDEX notif_session ON notif (cs, x, y)");
    exec("BEGIN");
    std::vector<uint8_t> page0;
    auto meshes = std::make_unique<mesh_table>();
    sqlite3_stmt* put = prepare("INSERT INTO object4 VALUES (?,?,?,?,?,?,?)");
    for (uint16_t nr = 0; nr < objects_in_area; ++nr) {
      make_object(nr, page0, *meshes);
      write_meshes(page0.data(), *meshes);  // our further pages
      bench_must(db_insert(server_tables[server_row::OBJECT4], page0));
      uint32_t pages = object_page_count(object4_table::mesh_count_of(page0.data()));
      for (uint32_t p = 0; p <= pages; ++p) {
        std::vector<uint8_t> row(object_record_size);
        if (p == 0)
          row = page0;
        else
          read_object_page(object4_table::id_of(page0.data()), uint8_t(p), row.data());
        insert_lite(put, row);
      }
      if (nr == watched_nr) watched = page0;
    }
    sqlite3_finalize(put);
    sqlite3_stmt* sub = prepare("INSERT INTO notif VALUES (?,?,?,?)");
    std::vector<uint8_t> filler(200, 0);
    for (int s = 0; s < watcher_count; ++s) {
      std::vector<uint8_t> r(area_notif_table::row_size, 0);
      area_notif_table::set_x(r.data(), home.x);
      area_notif_table::set_y(r.data(), home.y);
      area_notif_table::set_cs(r.data(), s * 7);
      bench_must(db_insert(server_tables[server_row::AREA_NOTIF], r));
      // A neighbour area's watcher, who must not be counted.
      area_notif_table::set_y(r.data(), uint8_t(home.y + 1));
      bench_must(db_insert(server_tables[server_row::AREA_NOTIF], r));
      for (int y : {int(home.y), home.y + 1}) {
        sqlite3_bind_int(sub, 1, home.x);
        sqlite3_bind_int(sub, 2, y);
        sqlite3_bind_int(sub, 3, s * 7);
        sqlite3_bind_blob(sub, 4, filler.data(), 200, SQLITE_STATIC);
        if (sqlite3_step(sub) != SQLITE_DONE) std::abort();
        sqlite3_reset(sub);
      }
    }
    sqlite3_finalize(sub);
    exec("COMMIT");
    set_world_job_sink(&counting_sink);
  }
};

// The peer's builder: the same entries from the same rows, read by SQLite.
struct lite_builder {
  sqlite3_stmt* pages;
  sqlite3_stmt* watchers;
  explicit lite_builder(world_fixture& f) {
    pages = f.prepare(
        "SELECT data FROM object4 WHERE x=? AND y=? AND e=1 AND nr=? AND page>0 ORDER BY page");
    watchers = f.prepare("SELECT cs FROM notif WHERE x=? AND y=? ORDER BY cs");
  }
  ~lite_builder() {
    sqlite3_finalize(pages);
    sqlite3_finalize(watchers);
  }
  void broadcast(const uint8_t* page0, int64_t since) {
    object_event_buffers b;
    collect_object_entries(b, page0, since);
    uint32_t count = object4_table::mesh_count_of(page0);
    uint16_t nr = object4_table::nr_of(page0);
    if (count >= 1) collect_mesh_entries(b, nr, page0 + object_page0::mesh0, 0, since);
    sqlite3_bind_int(pages, 1, page0[0]);
    sqlite3_bind_int(pages, 2, page0[1]);
    sqlite3_bind_int(pages, 3, nr);
    uint32_t i = 1;
    while (i < count && sqlite3_step(pages) == SQLITE_ROW) {
      const uint8_t* row = static_cast<const uint8_t*>(sqlite3_column_blob(pages, 0));
      for (uint32_t slot = 0; slot < meshes_per_page && i < count; ++slot, ++i)
        collect_mesh_entries(b, nr, row + object4_table::further_meshes[slot], uint8_t(i), since);
    }
    sqlite3_reset(pages);
    std::vector<int32_t> sessions;
    sqlite3_bind_int(watchers, 1, page0[0]);
    sqlite3_bind_int(watchers, 2, page0[1]);
    while (sqlite3_step(watchers) == SQLITE_ROW) sessions.push_back(sqlite3_column_int(watchers, 0));
    sqlite3_reset(watchers);
    for (uint32_t k = 0; k < OBJECT_EVENT_KINDS; ++k) {
      if (b.count(k) == 0) continue;
      std::vector<uint8_t> job = make_area_event(k, object_area(page0), b);
      for (int32_t s : sessions) world_put_job(6, uint32_t(s), job);
    }
  }
};

void report(benchmark::State& state) {
  state.counters["jobs/call"] = double(jobs_put) / double(state.iterations());
  state.counters["bytes/call"] = double(bytes_put) / double(state.iterations());
  jobs_put = bytes_put = 0;
}

void BM_broadcast_object_state(benchmark::State& state) {
  world_fixture f(int(state.range(0)));
  int64_t since = state.range(1) ? moved - 1 : 0;
  jobs_put = bytes_put = 0;
  // As in a handler: inside the request's transaction.
  db_transaction t;
  bench_must(t.begin(server_database));
  for (auto _ : state) broadcast_object_state(6, f.watched.data(), since);
  t.roll_back();
  report(state);
}

void BM_sqlite_same_broadcast(benchmark::State& state) {
  world_fixture f(int(state.range(0)));
  lite_builder peer(f);
  int64_t since = state.range(1) ? moved - 1 : 0;
  jobs_put = bytes_put = 0;
  f.exec("BEGIN");
  for (auto _ : state) peer.broadcast(f.watched.data(), since);
  f.exec("COMMIT");
  report(state);
}

// Arguments: watchers, then 0 for the whole object or 1 for a static move.
BENCHMARK(BM_broadcast_object_state)->ArgsProduct({{1, 100}, {0, 1}})->ArgNames({"watchers", "move"});
BENCHMARK(BM_sqlite_same_broadcast)->ArgsProduct({{1, 100}, {0, 1}})->ArgNames({"watchers", "move"});

}  // namespace
