// The compiler on generated scripts of 20 to 60 KB, beside Lua 5.4 loading
// (parsing and compiling to bytecode) an equivalent Lua source of the same
// shape in the same run: the front end alone (text to checked tree), and
// the whole compilation to a pcode image.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "interleaved_rounds.h"
#include "script/compiler.h"
#include "script/compiler_internal.h"
#include "tests/script/generated_scripts.h"

namespace {

// The Lua source of the same shape as generated_script(n).
std::string make_lua(int n) {
  std::string s = "local total = 0\nlocal last = ''\n";
  for (int i = 0; i < n; ++i) {
    std::string f = "f" + std::to_string(i);
    s += "local function " + f + "(a, b)\n  local sum = 0\n  local text = ''\n";
    s += "  for i = 0, a - 1 do\n    sum = sum + i * b + (a - i) // 3\n";
    s += "    if sum > 1000 then\n      sum = sum % 97\n    else\n      sum = sum + 2\n    end\n  "
         "end\n";
    s += "  local k = sum % 4\n  if k == 0 then\n    text = 'zero'\n  elseif k == 1 then\n    text "
         "= 'one'\n";
    s += "  else\n    text = 'many' .. tostring(sum)\n  end\n";
    if (i > 0) s += "  sum = sum + f" + std::to_string(i - 1) + "(b, a)\n";
    s += "  last = text\n  return sum\nend\n\n";
  }
  s += "function start()\n  total = f" + std::to_string(n - 1) +
       "(3, 4)\n  print(tostring(total))\nend\n";
  return s;
}

// Lua keeps at most 200 locals per function: the Lua source's functions are
// locals of the chunk, so large counts use globals there instead.
std::string lua_source(int n) {
  std::string s = make_lua(n);
  if (n > 190) {
    std::string::size_type p;
    while ((p = s.find("local function ")) != std::string::npos) s.replace(p, 15, "function ");
  }
  return s;
}

void BM_front_end(benchmark::State& state) {
  std::string text = generated_script(static_cast<int>(state.range(0)));
  std::u16string source(text.begin(), text.end());
  source.push_back(0);
  char error_text[compile_error_text_size];
  for (auto _ : state) {
    int r = run_front_end(source, error_text, nullptr);
    if (r != 0) state.SkipWithError(error_text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["source_kb"] = static_cast<double>(text.size()) / 1024.0;
}

void BM_compile_script(benchmark::State& state) {
  std::string text = generated_script(static_cast<int>(state.range(0)));
  std::u16string source(text.begin(), text.end());
  source.push_back(0);
  char error_text[compile_error_text_size];
  std::optional<std::vector<uint8_t>> image;
  for (auto _ : state) {
    int r = compile_script(source, error_text, nullptr, 0, nullptr, image);
    if (r != 0) state.SkipWithError(error_text);
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["source_kb"] = static_cast<double>(text.size()) / 1024.0;
}

void BM_lua_loadbuffer(benchmark::State& state) {
  std::string text = lua_source(static_cast<int>(state.range(0)));
  lua_State* L = luaL_newstate();
  for (auto _ : state) {
    int r = luaL_loadbuffer(L, text.data(), text.size(), "bench");
    if (r != LUA_OK) state.SkipWithError(lua_tostring(L, -1));
    lua_pop(L, 1);
    benchmark::DoNotOptimize(r);
  }
  lua_close(L);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["source_kb"] = static_cast<double>(text.size()) / 1024.0;
}

// Ours and Lua's load of the paired sources in turns: each iteration times
// one compilation and one load (which goes first alternates), so that the
// machine's swings hit both sides of a pair alike. Counters: the median of
// the per-pair ratios ours / Lua with its quartiles, lowest and highest, and
// the two sides' medians in milliseconds (interleaved_rounds.h).
void BM_compile_against_lua(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::string text = generated_script(n);
  std::u16string source(text.begin(), text.end());
  source.push_back(0);
  std::string lua_text = lua_source(n);
  char error_text[compile_error_text_size];
  std::optional<std::vector<uint8_t>> image;
  lua_State* L = luaL_newstate();
  using clock = std::chrono::steady_clock;
  auto ours = [&] {
    auto t0 = clock::now();
    int r = compile_script(source, error_text, nullptr, 0, nullptr, image);
    auto t1 = clock::now();
    if (r != 0) state.SkipWithError(error_text);
    benchmark::DoNotOptimize(image);
    return std::chrono::duration<double>(t1 - t0).count();
  };
  auto lua = [&] {
    auto t0 = clock::now();
    int r = luaL_loadbuffer(L, lua_text.data(), lua_text.size(), "bench");
    auto t1 = clock::now();
    if (r != LUA_OK) state.SkipWithError(lua_tostring(L, -1));
    lua_pop(L, 1);
    return std::chrono::duration<double>(t1 - t0).count();
  };
  run_interleaved(state, ours, lua);
  lua_close(L);
}

}  // namespace

// 50, 100 and 150 functions: about 20, 40 and 60 KB of script source.
BENCHMARK(BM_front_end)->Arg(50)->Arg(100)->Arg(150);
BENCHMARK(BM_compile_script)->Arg(50)->Arg(100)->Arg(150);
BENCHMARK(BM_lua_loadbuffer)->Arg(50)->Arg(100)->Arg(150);
BENCHMARK(BM_compile_against_lua)->Arg(50)->Arg(100)->Arg(150);
