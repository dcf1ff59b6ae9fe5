// The catch-up of one area for a session that enters it: the deleted-object
// runs and every live object's parts changed since the session's time, for
// an area of 9000 objects (the most its quota holds), each with one mesh and
// every tenth with four (a further page), and 200 deletion markers. Our side
// walks the server database's "nr" index; the peer reads the same rows from
// SQLite with the same key order, builds the same entries with the same
// code and hands the jobs to the same counting sink. Two cases: a session
// without a cache (since 0: everything) and one whose cache is a moment old
// (only the static moves made after it).
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "tables/schema_server.h"
#include "world/area_catch_up.h"
#include "world/object_events.h"
#include "world/object_meshes.h"
#include "world/world_output.h"
#include "object_rows_peer.h"

namespace {

constexpr area_key home{10, 20};
constexpr uint16_t live_objects = 9000, markers = 200;
constexpr int64_t created = 1000, moved = 2000;

void make_object(uint16_t nr, std::vector<uint8_t>& page0, mesh_table& meshes) {
  page0.assign(object_record_size, 0);
  object4_table::set_x(page0.data(), home.x);
  object4_table::set_y(page0.data(), home.y);
  object4_table::set_exists(page0.data(), 1);
  object4_table::set_nr(page0.data(), nr);
  object4_table::set_id(page0.data(), 1000u + nr);
  for (uint32_t at : {object_page0::fixed_stamp, object_page0::attributes_stamp,
                      object_page0::mesh_count_stamp})
    set_object_stamp(page0.data(), at, created);
  // One object in three was moved after the second session's time.
  set_object_stamp(page0.data(), object_page0::static_stamp, nr % 3 == 0 ? moved : created);
  uint8_t n = nr % 10 == 0 ? 4 : 1;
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

struct area_fixture : object_rows_peer {
  area_fixture() : object_rows_peer("kerova-bench-catch-up") {
    exec("BEGIN");
    db_transaction t;
    bench_must(t.begin(server_database));
    sqlite3_stmt* put = prepare("INSERT INTO object4 VALUES (?,?,?,?,?,?,?)");
    std::vector<uint8_t> page0;
    auto meshes = std::make_unique<mesh_table>();
    for (uint16_t nr = 0; nr < live_objects + markers; ++nr) {
      make_object(nr, page0, *meshes);
      if (nr >= live_objects) {
        // A marker: a deleted object's number, deleted after the session's time.
        std::vector<uint8_t> marker(object_record_size, 0);
        std::memcpy(marker.data(), page0.data(), 10);
        object4_table::set_exists(marker.data(), 0);
        set_object_stamp(marker.data(), object_page0::fixed_stamp, moved);
        bench_must(db_insert(server_tables[server_row::OBJECT4], marker));
        insert_lite(put, marker);
        continue;
      }
      write_meshes(page0.data(), *meshes);
      bench_must(db_insert(server_tables[server_row::OBJECT4], page0));
      insert_lite(put, page0);
      for (uint32_t p = 1; p <= object_page_count(object4_table::mesh_count_of(page0.data())); ++p) {
        std::vector<uint8_t> row(object_record_size);
        if (!read_object_page(object4_table::id_of(page0.data()), uint8_t(p), row.data())) std::abort();
        insert_lite(put, row);
      }
    }
    sqlite3_finalize(put);
    bench_must(t.commit());
    exec("COMMIT");
    set_world_job_sink(&counting_sink);
  }
};

// The peer: the same two walks over the same key order, read by SQLite.
struct lite_catch_up {
  sqlite3_stmt* dead;
  sqlite3_stmt* live;
  explicit lite_catch_up(area_fixture& f) {
    dead = f.prepare("SELECT nr, data FROM object4 WHERE x=? AND y=? AND e=0 ORDER BY nr, page");
    live = f.prepare("SELECT data FROM object4 WHERE x=? AND y=? AND e=1 ORDER BY nr, page");
  }
  ~lite_catch_up() {
    sqlite3_finalize(dead);
    sqlite3_finalize(live);
  }
  void run(int64_t since) {
    std::vector<deleted_run> runs;
    sqlite3_bind_int(dead, 1, home.x);
    sqlite3_bind_int(dead, 2, home.y);
    while (sqlite3_step(dead) == SQLITE_ROW) {
      const uint8_t* row = static_cast<const uint8_t*>(sqlite3_column_blob(dead, 1));
      if (object_stamp(row, object_page0::fixed_stamp) <= since) continue;
      uint16_t nr = uint16_t(sqlite3_column_int(dead, 0));
      if (!runs.empty() && uint32_t(runs.back().first) + runs.back().count == nr)
        ++runs.back().count;
      else
        runs.push_back({nr, 1});
    }
    sqlite3_reset(dead);
    if (!runs.empty()) world_put_job(6, 1, make_delete_objects_event(home, runs));
    object_event_buffers b;
    sqlite3_bind_int(live, 1, home.x);
    sqlite3_bind_int(live, 2, home.y);
    uint16_t nr = 0;
    uint32_t meshes = 0, mesh_index = 0;
    while (sqlite3_step(live) == SQLITE_ROW) {
      const uint8_t* row = static_cast<const uint8_t*>(sqlite3_column_blob(live, 0));
      if (row[object4_table::page.offset] == 0) {
        nr = object4_table::nr_of(row);
        meshes = object4_table::mesh_count_of(row);
        collect_object_entries(b, row, since);
        if (meshes >= 1) collect_mesh_entries(b, nr, row + object_page0::mesh0, 0, since);
        mesh_index = 1;
        continue;
      }
      for (uint32_t slot = 0; slot < meshes_per_page && mesh_index < meshes; ++slot, ++mesh_index)
        collect_mesh_entries(b, nr, row + object4_table::further_meshes[slot], uint8_t(mesh_index),
                             since);
    }
    sqlite3_reset(live);
    for (uint32_t k = 0; k < OBJECT_EVENT_KINDS; ++k)
      if (b.count(k) != 0) world_put_job(6, 1, make_area_event(k, home, b));
  }
};

void report(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(state.iterations()) * live_objects);  // live objects caught up
  state.counters["jobs/call"] = double(jobs_put) / double(state.iterations());
  state.counters["bytes/call"] = double(bytes_put) / double(state.iterations());
  jobs_put = bytes_put = 0;
}

void BM_area_catch_up(benchmark::State& state) {
  area_fixture f;
  int64_t since = state.range(0) ? moved - 1 : 0;
  jobs_put = bytes_put = 0;
  // As in the ready-to-send step: inside one transaction.
  db_transaction t;
  bench_must(t.begin(server_database));
  for (auto _ : state) {
    send_deleted_objects_since(since, home, 1, 6);
    send_area_objects_since(since, home, 1, 6);
  }
  t.roll_back();
  report(state);
}

void BM_sqlite_same_catch_up(benchmark::State& state) {
  area_fixture f;
  lite_catch_up peer(f);
  int64_t since = state.range(0) ? moved - 1 : 0;
  jobs_put = bytes_put = 0;
  f.exec("BEGIN");
  for (auto _ : state) peer.run(since);
  f.exec("COMMIT");
  report(state);
}

// Argument: 0 for a session without a cache, 1 for a cache older than the moves.
BENCHMARK(BM_area_catch_up)->Arg(0)->Arg(1)->ArgName("cached")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_same_catch_up)->Arg(0)->Arg(1)->ArgName("cached")->Unit(benchmark::kMillisecond);

}  // namespace
