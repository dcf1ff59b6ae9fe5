// The scheduler as the world thread runs it: world ticks (one transaction
// each, treat_some_events inside) over a real server database file.
//  - 10,000 touch events queued across 1,000 scripts that count them: the
//    events run per second and the worst tick.
//  - 100 scripts whose touch handler loops for ever: every run is one time
//    slice, suspended into the saved-run containers and resumed; the worst
//    tick shows that no script holds the world thread past its slice, the
//    longest single event what one suspend and resume costs at worst.
// A plain run of the same handler on the bare machine stands beside them:
// the cost of a slice without the queues and the containers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "script/compiler.h"
#include "script/machine.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/server_database_link.h"
#include "world/world.h"

namespace {

namespace si = script_item;

std::vector<uint8_t> compile(const char* text) {
  std::u16string source;
  for (const char* p = text; *p; ++p) source.push_back(char16_t(*p));
  source.push_back(0);
  char error[compile_error_text_size];
  std::optional<std::vector<uint8_t>> image;
  if (compile_script(source, error, nullptr, 0, nullptr, image) != 0 || !image) std::abort();
  return *image;
}

struct scratch_world {
  std::string file = "/tmp/kerova_bench_scheduler_" + std::to_string(getpid()) + ".db";
  scratch_world() {
    unlink(file.c_str());
    if (create_server_database(file.c_str()) != 0 || open_server_database(file.c_str()) != 0)
      std::abort();
    create_script_tables();
  }
  ~scratch_world() {
    (void)close_server_database();
    unlink(file.c_str());
  }
  void add_scripts(uint32_t count, const std::vector<uint8_t>& image) {
    db_transaction t;
    if (t.begin(server_database) != 0) std::abort();
    for (uint32_t i = 0; i < count; ++i) {
      std::vector<uint8_t> row(object_item2_table::row_size, 0);
      object_item2_table::set_object_id(row.data(), 1000 + i);
      object_item2_table::set_item_nr(row.data(), 1);
      object_item2_table::set_type(row.data(), si::script_type);
      si::set_state(row.data(), si::running);
      if (db_insert(server_tables[server_row::OBJECT_ITEM2], row) != 0) std::abort();
      uint16_t weight;
      if (allocate_running_script(weight, nullptr, image, row.data()) < 0) std::abort();
    }
    if (t.commit() != 0) std::abort();
  }
  void queue_touches(uint32_t scripts, uint32_t each) {
    db_transaction t;
    if (t.begin(server_database) != 0) std::abort();
    std::vector<uint8_t> data(44, 0);
    for (uint32_t k = 0; k < each; ++k)
      for (uint32_t i = 0; i < scripts; ++i) {
        uint8_t id[8];
        make_script_id(id, 1000 + i, 1);
        if (!queue_script_event(id, 1.0f, SCRIPT_EVENT_TOUCH, data, false, false)) std::abort();
      }
    if (t.commit() != 0) std::abort();
  }
  double loop_ms = 0;  // the last tick's loop, without its commit
  // One world tick's script part: its own transaction; the tick's wall time in ms.
  double tick() {
    auto start = std::chrono::steady_clock::now();
    db_transaction t;
    if (t.begin(server_database) != 0) std::abort();
    treat_some_events();
    loop_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
    if (t.commit() != 0) std::abort();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }
  bool idle() {
    db_transaction t;
    if (t.begin(server_database) != 0) std::abort();
    uint8_t row[12];
    bool none = db_retrieve(server_tables[server_row::SCHEDULER_QUEUE], row, db_first, "key1") ==
                db_err_no_record;
    t.roll_back();
    return none;
  }
};

void BM_Scheduler10000EventsAcross1000Scripts(benchmark::State& state) {
  scratch_world w;
  w.add_scripts(1000, compile("int g; event touch() { g = g + 1; }"));
  double worst = 0, worst_loop = 0;
  int64_t events = 0, ticks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.queue_touches(1000, 10);
    state.ResumeTiming();
    while (!w.idle()) {
      worst = std::max(worst, w.tick());
      worst_loop = std::max(worst_loop, w.loop_ms);
      ticks++;
    }
    events += 10000;
  }
  state.counters["events_per_s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
  state.counters["worst_tick_ms"] = worst;
  state.counters["worst_loop_ms"] = worst_loop;
  state.counters["ticks"] = double(ticks) / double(state.iterations());
}
BENCHMARK(BM_Scheduler10000EventsAcross1000Scripts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scheduler's loop clock, read before the first event of a tick and
// after each one: the longest gap is the longest single event.
struct event_gaps {
  double last = 0, longest = 0;
  // The same on the world thread's processor clock: on a loaded machine the
  // wall clock also counts the time the thread waited for a processor.
  double last_cpu = 0, longest_cpu = 0;
  int reads = 0;
};
event_gaps gaps;
uint32_t gap_clock() {
  double now = std::chrono::duration<double, std::milli>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  double cpu = double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  if (gaps.reads++ > 0) {
    gaps.longest = std::max(gaps.longest, now - gaps.last);
    gaps.longest_cpu = std::max(gaps.longest_cpu, cpu - gaps.last_cpu);
  }
  gaps.last = now;
  gaps.last_cpu = cpu;
  return uint32_t(int64_t(now));
}

void BM_WorstTickWith100LoopingScripts(benchmark::State& state) {
  scratch_world w;
  set_script_loop_clock_for_tests(gap_clock);
  gaps = event_gaps{};
  int most_events = 0;
  w.add_scripts(100, compile("event touch() { while (true) { } }"));
  w.queue_touches(100, 1);
  double worst = 0, total = 0, worst_loop = 0;
  // Each script's first suspension stores its whole work segment as a new
  // container; in the last half of the ticks every script has long been
  // suspended once and the ticks only rewrite saved runs.
  int ticks = 0;
  double worst_later = 0, worst_commit = 0, worst_later_commit = 0;
  for (auto _ : state) {
    gaps.reads = 0;
    double ms = w.tick();
    // The tick's commit: what the saves of its events cost at its end.
    double commit = ms - w.loop_ms;
    worst_commit = std::max(worst_commit, commit);
    if (2 * ticks++ >= int(state.max_iterations)) {
      worst_later = std::max(worst_later, ms);
      worst_later_commit = std::max(worst_later_commit, commit);
    }
    most_events = std::max(most_events, gaps.reads - 1);
    worst = std::max(worst, ms);
    worst_loop = std::max(worst_loop, w.loop_ms);
    total += ms;
  }
  state.counters["worst_tick_ms"] = worst;
  state.counters["worst_loop_ms"] = worst_loop;
  state.counters["worst_later_tick_ms"] = worst_later;
  state.counters["worst_commit_ms"] = worst_commit;
  state.counters["worst_later_commit_ms"] = worst_later_commit;
  state.counters["mean_tick_ms"] = total / double(state.iterations());
  state.counters["longest_event_ms"] = gaps.longest;
  state.counters["longest_event_cpu_ms"] = gaps.longest_cpu;
  state.counters["most_events_per_tick"] = most_events;
  set_script_loop_clock_for_tests(nullptr);
}
BENCHMARK(BM_WorstTickWith100LoopingScripts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// The same looping handler's slice on the bare machine, nothing saved.
void BM_BareMachineSliceOfTheLoop(benchmark::State& state) {
  std::vector<uint8_t> image = compile("event touch() { while (true) { } }");
  loaded_script script;
  const char* reason = nullptr;
  if (load_pcode_image(image, script, &reason) != 0) std::abort();
  script_shared_segments shared;
  script_run_context context;
  context.event_number = int32_t(SCRIPT_EVENT_TOUCH);
  context.event_length = 16;
  if (start_script_event(script, shared, context) != 1) std::abort();
  for (auto _ : state) {
    int r = interpret_pcode(script, shared, context);
    if (r != E_TIME_SLICE_EXHAUSTED) std::abort();
  }
}
BENCHMARK(BM_BareMachineSliceOfTheLoop);

}  // namespace
