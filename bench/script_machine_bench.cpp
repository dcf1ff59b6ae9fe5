// The script machine beside Lua 5.4 running the same small programs in the
// same binary: an integer loop, a float loop with sin and sqrt, a bubble
// sort of 1000 ints, string building with itos and +, a chain of calls and a
// 16-case switch. Ours runs a whole event, its time slices included.
// BM_paired runs ours and Lua's alternately and reports the per-pair ratio.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "script/compiler.h"
#include "script/machine.h"

namespace {

struct workload {
  const char* ours;
  const char* lua;  // defines run()
};

// clang-format off
const workload workloads[] = {
    {"int r; event start() { int i, s = 0; for (i = 0; i < 100000; i++) { s = s + i * 3 % 7; } r = s; }",
     "function run() local s = 0 for i = 0, 99999 do s = s + i * 3 % 7 end return s end"},
    {"float r; event start() { int i; float x = 0.0, f; for (i = 0; i < 20000; i++) { f = itof(i); "
     "x = x + sin(f) * sqrt(f); } r = x; }",
     "function run() local x = 0.0 local sin, sqrt, rad = math.sin, math.sqrt, math.rad "
     "for i = 0, 19999 do local f = i + 0.0 x = x + sin(rad(f)) * sqrt(f) end return x end"},
    {"int[1000] a; event start() { int i, j, t, n = 1000; for (i = 0; i < n; i++) a[i] = (i * 7919) % 1000; "
     "for (i = 0; i < n - 1; i++) { for (j = 0; j < n - 1 - i; j++) { if (a[j] > a[j + 1]) { t = a[j]; "
     "a[j] = a[j + 1]; a[j + 1] = t; } } } }",
     "function run() local a, n = {}, 1000 for i = 0, n - 1 do a[i] = (i * 7919) % 1000 end "
     "for i = 0, n - 2 do for j = 0, n - 2 - i do if a[j] > a[j + 1] then a[j], a[j + 1] = a[j + 1], a[j] end "
     "end end return a[0] end"},
    {"string(1024) s; event start() { int i, k; for (k = 0; k < 40; k++) { s = \"\"; "
     "for (i = 0; i < 100; i++) s = s + itos(i); } }",
     "function run() local s for k = 1, 40 do s = '' for i = 0, 99 do s = s .. tostring(i) end end return s end"},
    {"int r; int f9(int x) { return x + 9; } int f8(int x) { return f9(x) + 8; } int f7(int x) { return f8(x) + 7; } "
     "int f6(int x) { return f7(x) + 6; } int f5(int x) { return f6(x) + 5; } int f4(int x) { return f5(x) + 4; } "
     "int f3(int x) { return f4(x) + 3; } int f2(int x) { return f3(x) + 2; } int f1(int x) { return f2(x) + 1; } "
     "event start() { int i, s = 0; for (i = 0; i < 10000; i++) s = s + f1(i) % 13; r = s; }",
     "local function f9(x) return x + 9 end local function f8(x) return f9(x) + 8 end "
     "local function f7(x) return f8(x) + 7 end local function f6(x) return f7(x) + 6 end "
     "local function f5(x) return f6(x) + 5 end local function f4(x) return f5(x) + 4 end "
     "local function f3(x) return f4(x) + 3 end local function f2(x) return f3(x) + 2 end "
     "local function f1(x) return f2(x) + 1 end "
     "function run() local s = 0 for i = 0, 9999 do s = s + f1(i) % 13 end return s end"},
    {nullptr, nullptr},  // the switch, made below
};
// clang-format on

std::string switch_script() {
  std::string s =
      "int r; event start() { int i, s = 0; for (i = 0; i < 100000; i++) { switch (i % 16) {";
  for (int c = 0; c < 16; ++c)
    s += " case " + std::to_string(c) + ": s = s + " + std::to_string(c * 3 + 1) + "; break;";
  return s + " default: break; } } r = s; }";
}

std::string switch_lua() {
  std::string s = "function run() local s = 0 for i = 0, 99999 do local v = i % 16 ";
  for (int c = 0; c < 16; ++c) {
    s += (c == 0 ? "if" : "elseif") + std::string(" v == ") + std::to_string(c) + " then s = s + " +
         std::to_string(c * 3 + 1) + " ";
  }
  return s + "end end return s end";
}

std::string ours_of(int k) { return k == 5 ? switch_script() : workloads[k].ours; }
std::string lua_of(int k) { return k == 5 ? switch_lua() : workloads[k].lua; }

// One of our kernels compiled and loaded, run as a whole event.
struct our_kernel {
  loaded_script script;
  script_run_context context;
  const char* error = nullptr;

  explicit our_kernel(int k) {
    std::string text = ours_of(k);
    std::u16string source(text.begin(), text.end());
    source.push_back(0);
    static char compile_error[compile_error_text_size];
    std::optional<std::vector<uint8_t>> image;
    if (compile_script(source, compile_error, nullptr, 0, nullptr, image) != 0) {
      error = compile_error;
    } else if (load_pcode_image(*image, script, nullptr) != 0) {
      error = "load";
    }
  }
  // Null, or what went wrong.
  const char* run() {
    static script_shared_segments shared;
    context.event_number = 0;
    if (start_script_event(script, shared, context) != 1) return "start";
    int r;
    while ((r = interpret_pcode(script, shared, context)) == E_TIME_SLICE_EXHAUSTED) {
    }
    benchmark::DoNotOptimize(script.globals.data());
    return r == 0 ? nullptr : "run";
  }
};

// Lua's kernel in a state of its own.
struct lua_kernel {
  lua_State* L = luaL_newstate();
  const char* error = nullptr;

  explicit lua_kernel(int k) {
    luaL_openlibs(L);
    if (luaL_dostring(L, lua_of(k).c_str()) != LUA_OK) error = lua_tostring(L, -1);
  }
  ~lua_kernel() { lua_close(L); }
  lua_kernel(const lua_kernel&) = delete;
  lua_kernel& operator=(const lua_kernel&) = delete;
  const char* run() {
    lua_getglobal(L, "run");
    const char* failed = lua_pcall(L, 0, 1, 0) == LUA_OK ? nullptr : "lua run";
    lua_pop(L, 1);
    return failed;
  }
};

void BM_script_machine(benchmark::State& state) {
  our_kernel ours(static_cast<int>(state.range(0)));
  if (ours.error) {
    state.SkipWithError(ours.error);
    return;
  }
  for (auto _ : state) {
    if (const char* e = ours.run()) state.SkipWithError(e);
  }
}

void BM_lua(benchmark::State& state) {
  lua_kernel lua(static_cast<int>(state.range(0)));
  if (lua.error) {
    state.SkipWithError(lua.error);
    return;
  }
  for (auto _ : state) {
    if (const char* e = lua.run()) state.SkipWithError(e);
  }
}

// The thread's CPU time in nanoseconds: time taken by other processes on
// this shared machine does not count.
int64_t thread_ns() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

// Ours and Lua's kernel back to back in every iteration, in alternating
// order, each timed on its own; the counters are the median of the
// per-pair ratios ours / Lua with its quartiles and extremes, so that the
// machine's slow and fast phases fall on both alike.
void BM_paired(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  our_kernel ours(k);
  lua_kernel lua(k);
  if (ours.error || lua.error) {
    state.SkipWithError(ours.error ? ours.error : lua.error);
    return;
  }
  std::vector<double> ratios, our_us, lua_us;
  bool ours_first = true;
  for (auto _ : state) {
    int64_t t_ours = 0, t_lua = 0;
    for (int half = 0; half < 2; ++half) {
      const bool run_ours = (half == 0) == ours_first;
      const int64_t t0 = thread_ns();
      const char* e = run_ours ? ours.run() : lua.run();
      const int64_t t = thread_ns() - t0;
      if (e) state.SkipWithError(e);
      (run_ours ? t_ours : t_lua) = t;
    }
    ours_first = !ours_first;
    ratios.push_back(double(t_ours) / double(std::max<int64_t>(t_lua, 1)));
    our_us.push_back(double(t_ours) / 1e3);
    lua_us.push_back(double(t_lua) / 1e3);
  }
  if (ratios.empty()) return;
  state.counters["ratio"] = quantile(ratios, 0.5);
  state.counters["ratio_min"] = quantile(ratios, 0);
  state.counters["ratio_q1"] = quantile(ratios, 0.25);
  state.counters["ratio_q3"] = quantile(ratios, 0.75);
  state.counters["ratio_max"] = quantile(ratios, 1);
  state.counters["ours_us"] = quantile(our_us, 0.5);
  state.counters["lua_us"] = quantile(lua_us, 0.5);
  state.counters["pairs"] = double(ratios.size());
}

// 0 int loop, 1 float loop, 2 bubble sort, 3 strings, 4 calls, 5 switch.
BENCHMARK(BM_script_machine)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lua)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_paired)->DenseRange(0, 5)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

}  // namespace
