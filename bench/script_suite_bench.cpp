// Eleven small programs written the same way for the script machine and for
// Lua 5.4, run in the same binary: Collatz, bit operations, a float
// Mandelbrot, sqrt calls, string building, per-character asc, a bool-array
// sieve, a 60x60 matrix product, 400k calls, fib on an explicit stack and a
// heap sort. Each program leaves a checksum (our first global r, Lua's
// run() result) and a round whose checksums differ is an error. Ours runs a
// whole event, its time slices included.
//
// BM_suite/k runs ours and Lua's alternately (interleaved_rounds.h) on the
// thread's CPU time; BM_geometric_mean, registered last, reports the
// geometric mean of the medians of the programs run before it.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench/interleaved_rounds.h"
#include "script/compiler.h"
#include "script/machine.h"

namespace {

struct program {
  const char* name;
  const char* ours;  // the checksum in the first global, r
  const char* lua;   // run() returns the checksum
};

// clang-format off
const program programs[] = {
    {"collatz",
     "int r; event start() { int n, x, steps = 0; for (n = 1; n < 20000; n++) { x = n; "
     "while (x != 1) { if (x % 2 == 0) x = x / 2; else x = 3 * x + 1; steps++; } } r = steps; }",
     "function run() local steps = 0 for n = 1, 19999 do local x = n "
     "while x ~= 1 do if x % 2 == 0 then x = x // 2 else x = 3 * x + 1 end steps = steps + 1 end end "
     "return steps end"},
    {"bit_ops",
     "int r; event start() { int i, h = 5381, s = 0; for (i = 0; i < 300000; i++) { "
     "h = ((h << 5) ^ (h >> 3) ^ i) & 16777215; s = (s + (h & 1023) + ((h >> 14) | (i & 7))) & 1073741823; } r = s; }",
     "function run() local h, s = 5381, 0 for i = 0, 299999 do "
     "h = ((h << 5) ~ (h >> 3) ~ i) & 16777215 s = (s + (h & 1023) + ((h >> 14) | (i & 7))) & 1073741823 end return s end"},
    {"mandelbrot",
     "int r; event start() { int px, py, k, inside = 0; float cx, cy, x, y, t; "
     "for (py = 0; py < 48; py++) { for (px = 0; px < 64; px++) { "
     "cx = itof(px) * 0.046875 - 2.0; cy = itof(py) * 0.0625 - 1.5; x = 0.0; y = 0.0; k = 0; "
     "while (k < 64 && x * x + y * y <= 4.0) { t = x * x - y * y + cx; y = 2.0 * x * y + cy; x = t; k++; } "
     "inside = inside + k; } } r = inside; }",
     "function run() local inside = 0 for py = 0, 47 do for px = 0, 63 do "
     "local cx, cy = px * 0.046875 - 2.0, py * 0.0625 - 1.5 local x, y, k = 0.0, 0.0, 0 "
     "while k < 64 and x * x + y * y <= 4.0 do local t = x * x - y * y + cx y = 2.0 * x * y + cy x = t k = k + 1 end "
     "inside = inside + k end end return inside end"},
    {"sqrt_calls",
     "int r; event start() { int i, s = 0; for (i = 0; i < 200000; i++) s = s + ftoi(sqrt(itof(i))); r = s; }",
     "local sqrt, floor = math.sqrt, math.floor "
     "function run() local s = 0 for i = 0, 199999 do s = s + floor(sqrt(i)) end return s end"},
    {"string_building",
     "int r; event start() { string(1024) s; int k, i, c = 0; for (k = 0; k < 20; k++) { s = \"\"; "
     "for (i = 0; i < 1000; i++) s = s + itos(i % 10); c = c + len(s); } r = c; }",
     "function run() local c = 0 for k = 0, 19 do local s = '' "
     "for i = 0, 999 do s = s .. tostring(i % 10) end c = c + #s end return c end"},
    {"asc",
     "int r; event start() { string(1024) s; int i, k, n, c = 0; s = \"\"; "
     "for (i = 0; i < 1000; i++) s = s + chr(65 + i % 26); n = len(s); "
     "for (k = 0; k < 80; k++) { for (i = 1; i <= n; i++) c = c + asc(s, i); } r = c; }",
     "local byte, char = string.byte, string.char "
     "function run() local s, c = '', 0 for i = 0, 999 do s = s .. char(65 + i % 26) end local n = #s "
     "for k = 0, 79 do for i = 1, n do c = c + byte(s, i) end end return c end"},
    {"sieve",
     "int r; bool[60001] composite; event start() { int i, j, k, c = 0; "
     "for (k = 0; k < 3; k++) { for (i = 0; i <= 60000; i++) composite[i] = false; c = 0; "
     "for (i = 2; i <= 60000; i++) { if (!composite[i]) { c++; "
     "for (j = i + i; j <= 60000; j = j + i) composite[j] = true; } } } r = c; }",
     "function run() local composite, c = {}, 0 for k = 0, 2 do "
     "for i = 0, 60000 do composite[i] = false end c = 0 "
     "for i = 2, 60000 do if not composite[i] then c = c + 1 "
     "for j = i + i, 60000, i do composite[j] = true end end end end return c end"},
    {"matrix",
     "int r; int[3600] a; int[3600] b; int[3600] c; event start() { int i, j, k, s; "
     "for (i = 0; i < 3600; i++) { a[i] = i % 7 - 3; b[i] = i % 5 - 2; } "
     "for (i = 0; i < 60; i++) { for (j = 0; j < 60; j++) { s = 0; "
     "for (k = 0; k < 60; k++) s = s + a[i * 60 + k] * b[k * 60 + j]; c[i * 60 + j] = s; } } "
     "s = 0; for (i = 0; i < 3600; i++) s = s + c[i] * (i % 11); r = s; }",
     "function run() local a, b, c = {}, {}, {} "
     "for i = 0, 3599 do a[i] = i % 7 - 3 b[i] = i % 5 - 2 end "
     "for i = 0, 59 do for j = 0, 59 do local s = 0 "
     "for k = 0, 59 do s = s + a[i * 60 + k] * b[k * 60 + j] end c[i * 60 + j] = s end end "
     "local s = 0 for i = 0, 3599 do s = s + c[i] * (i % 11) end return s end"},
    {"calls",
     "int r; int step(int x, int i) { return (x + i) & 65535; } "
     "event start() { int i, x = 0; for (i = 0; i < 400000; i++) x = step(x, i); r = x; }",
     "local function step(x, i) return (x + i) & 65535 end "
     "function run() local x = 0 for i = 0, 399999 do x = step(x, i) end return x end"},
    {"fib_stack",
     "int r; int[64] stack; event start() { int k, sp, v, total = 0; "
     "for (k = 0; k < 4; k++) { sp = 0; stack[sp] = 22; sp++; "
     "while (sp > 0) { sp--; v = stack[sp]; if (v < 2) { total = total + v; } "
     "else { stack[sp] = v - 1; sp++; stack[sp] = v - 2; sp++; } } } r = total; }",
     "function run() local stack, total = {}, 0 for k = 0, 3 do local sp = 0 stack[sp] = 22 sp = sp + 1 "
     "while sp > 0 do sp = sp - 1 local v = stack[sp] if v < 2 then total = total + v "
     "else stack[sp] = v - 1 sp = sp + 1 stack[sp] = v - 2 sp = sp + 1 end end end return total end"},
    {"heap_sort",
     "int r; int[12000] a; "
     "void sift(int start, int end) { int root = start, child, t; "
     "while (root * 2 + 1 <= end) { child = root * 2 + 1; "
     "if (child + 1 <= end && a[child] < a[child + 1]) child++; "
     "if (a[root] < a[child]) { t = a[root]; a[root] = a[child]; a[child] = t; root = child; } else return; } } "
     "event start() { int i, n = 12000, seed = 42, t, s = 0; "
     "for (i = 0; i < n; i++) { seed = (seed * 1103515245 + 12345) & 2147483647; a[i] = seed >> 8; } "
     "for (i = (n - 2) / 2; i >= 0; i--) sift(i, n - 1); "
     "for (i = n - 1; i > 0; i--) { t = a[0]; a[0] = a[i]; a[i] = t; sift(0, i - 1); } "
     "for (i = 0; i < n; i = i + 97) s = (s + a[i] % 1000 * (i % 13)) & 1073741823; r = s; }",
     "local a = {} "
     "local function sift(start, last) local root = start "
     "while root * 2 + 1 <= last do local child = root * 2 + 1 "
     "if child + 1 <= last and a[child] < a[child + 1] then child = child + 1 end "
     "if a[root] < a[child] then local t = a[root] a[root] = a[child] a[child] = t root = child else return end end end "
     "function run() local n, seed, s = 12000, 42, 0 "
     "for i = 0, n - 1 do seed = (seed * 1103515245 + 12345) & 2147483647 a[i] = seed >> 8 end "
     "for i = (n - 2) // 2, 0, -1 do sift(i, n - 1) end "
     "for i = n - 1, 1, -1 do local t = a[0] a[0] = a[i] a[i] = t sift(0, i - 1) end "
     "for i = 0, n - 1, 97 do s = (s + a[i] % 1000 * (i % 13)) & 1073741823 end return s end"},
};
// clang-format on
constexpr int program_count = sizeof(programs) / sizeof(programs[0]);

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Our program compiled and loaded, run as a whole event.
struct our_program {
  loaded_script script;
  script_run_context context;
  std::string error;
  int32_t checksum = 0;

  explicit our_program(const char* text) {
    std::u16string source(text, text + std::strlen(text));
    source.push_back(0);
    static char compile_error[compile_error_text_size];
    std::optional<std::vector<uint8_t>> image;
    if (compile_script(source, compile_error, nullptr, 0, nullptr, image) != 0) {
      error = std::string("compile: ") + compile_error;
    } else if (load_pcode_image(*image, script, nullptr) != 0) {
      error = "load";
    }
  }
  // The round's seconds; error set when it failed.
  double run() {
    static script_shared_segments shared;
    context.event_number = 0;
    const double t0 = thread_seconds();
    if (start_script_event(script, shared, context) != 1) {
      error = "start";
      return 1;
    }
    int r;
    while ((r = interpret_pcode(script, shared, context)) == E_TIME_SLICE_EXHAUSTED) {
    }
    const double t = thread_seconds() - t0;
    if (r != 0) error = "run stopped with " + std::to_string(r);
    std::memcpy(&checksum, script.globals.data(), 4);
    return t;
  }
};

struct lua_program {
  lua_State* L = luaL_newstate();
  std::string error;
  int64_t checksum = 0;

  explicit lua_program(const char* text) {
    luaL_openlibs(L);
    if (luaL_dostring(L, text) != LUA_OK) error = lua_tostring(L, -1);
  }
  ~lua_program() { lua_close(L); }
  lua_program(const lua_program&) = delete;
  lua_program& operator=(const lua_program&) = delete;
  double run() {
    const double t0 = thread_seconds();
    lua_getglobal(L, "run");
    const int r = lua_pcall(L, 0, 1, 0);
    const double t = thread_seconds() - t0;
    if (r != LUA_OK) error = lua_tostring(L, -1);
    checksum = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return t;
  }
};

double median_ratio[program_count];

void BM_suite(benchmark::State& state) {
  const int k = int(state.range(0));
  state.SetLabel(programs[k].name);
  our_program ours(programs[k].ours);
  lua_program lua(programs[k].lua);
  if (!ours.error.empty() || !lua.error.empty()) {
    state.SkipWithError((ours.error + lua.error).c_str());
    return;
  }
  bool bad = false;
  run_interleaved(
      state,
      [&] {
        const double t = ours.run();
        bad = bad || !ours.error.empty();
        return t;
      },
      [&] {
        const double t = lua.run();
        bad = bad || !lua.error.empty() || lua.checksum != ours.checksum;
        return t;
      });
  if (bad) {
    std::string e = ours.error + " " + lua.error + " checksums " + std::to_string(ours.checksum) +
                    " / " + std::to_string(lua.checksum);
    state.SkipWithError(e.c_str());
    return;
  }
  state.counters["checksum"] = double(ours.checksum);
  median_ratio[k] = state.counters["ratio_median"];
}

void BM_geometric_mean(benchmark::State& state) {
  for (auto _ : state) {
  }
  double log_sum = 0, worst = 0;
  int n = 0;
  for (double r : median_ratio) {
    if (r <= 0) continue;
    log_sum += std::log(r);
    worst = std::max(worst, r);
    ++n;
  }
  state.counters["programs"] = n;
  state.counters["geometric_mean"] = n ? std::exp(log_sum / n) : 0;
  state.counters["worst"] = worst;
}

BENCHMARK(BM_suite)->DenseRange(0, program_count - 1)->Iterations(pair_rounds())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_geometric_mean)->Iterations(1);

}  // namespace
