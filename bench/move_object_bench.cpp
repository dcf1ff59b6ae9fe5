// Move-object requests per second through the server's channel-6 dispatch:
// one object in a rented area, moved back and forth inside the area by its
// owner while 1 or 100 sessions watch the area. Every request reads and
// writes the object row in its transaction and puts the static-move event
// to each watcher (counted by the fake transport).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/dispatch.h"
#include "server/sessions.h"
#include "tables/area_quotas_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "world/world.h"
#include "server_test_util.h"

namespace {

std::vector<uint8_t> job_of(uint32_t type, size_t size) {
  std::vector<uint8_t> j(size, 0);
  store_u32(j.data(), type);
  return j;
}

void BM_MoveObject(benchmark::State& state) {
  const int watchers = int(state.range(0));
  private_folder here;
  use_fake_transport();
  if (open_server_database(server_database_file_name) != 0) {
    state.SkipWithError("no database");
    return;
  }
  for (int32_t s = 1; s <= watchers; s++) {
    fake().in_use[s] = true;
    session_records[s].state.store(SESSION_LOGGED_IN);
    std::memset(session_records[s].user_signature, 0x10 + (s & 0x3F), 16);
    session_records[s].user_signature[15] = uint8_t(s);
  }
  uint8_t area[area_quotas_table::row_size] = {};
  area[0] = 10;
  area[1] = 20;
  store_u32(area + 2, 7);
  area[10] = 1;
  db_insert(server_tables[server_row::AREA_QUOTAS], area);
  uint8_t member[members2_table::row_size] = {};
  store_u32(member, 7);
  std::memcpy(member + 4, session_records[1].user_signature, 16);
  member[20] = 6;  // the owner of the land
  db_insert(server_tables[server_row::MEMBERS2], member);
  {
    db_transaction t;
    t.begin(server_database);
    for (int32_t s = 1; s <= watchers; s++) subscribe_session_to_area({10, 20}, s);
    t.commit();
  }
  uint8_t flags = 0;
  std::vector<uint8_t> create = job_of(REQUEST_TYPE_CREATE_OBJECT, 21);
  create[4] = 10;
  create[5] = 20;
  store_u16(create.data() + 6, 1000);
  store_u16(create.data() + 8, 200);
  store_u16(create.data() + 10, 3000);
  dispatch_job(6, 1, create, flags);
  uint32_t id = 0;
  for (const auto& p : fake().put)
    if (load_u32(p.job.data()) == EVENT_TYPE_LOAD_OBJECTS_FIXED_PART) id = load_u32(p.job.data() + 8);
  if (id == 0) {
    state.SkipWithError("the object was not created");
    return;
  }
  std::vector<uint8_t> move = job_of(REQUEST_TYPE_MOVE_OBJECT, 28);
  store_u32(move.data() + 4, id);
  store_u32(move.data() + 12, uint32_t(20) << 16 | 3000);
  store_u32(move.data() + 16, 200);
  uint64_t jobs = 0;
  uint16_t x = 1000;
  for (auto _ : state) {
    x = x == 1000 ? 1001 : 1000;
    store_u32(move.data() + 8, uint32_t(10) << 16 | x);
    fake().put.clear();
    if (dispatch_job(6, 1, move, flags) < 0) {
      state.SkipWithError("move refused");
      break;
    }
    jobs += fake().put.size();
  }
  state.counters["requests_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["jobs_per_request"] =
      double(jobs) / double(state.iterations() > 0 ? state.iterations() : 1);
  (void)close_server_database();
  restore_transport();
  for (int32_t s = 1; s <= watchers; s++) session_records[s].state.store(0);
}
BENCHMARK(BM_MoveObject)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
