// Trace lines per second against fprintf to a file, on the same kind of
// line: the trace adds its date-time prefix, CR LF and a size check per
// write; fprintf gets the same prefix text from strftime-free formatting of
// its own so that both write comparable bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench/interleaved_rounds.h"
#include "core/trace.h"

namespace {

std::string scratch_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kerova-bench-XXXXXX").string();
  return mkdtemp(pattern.data()) ? pattern : ".";
}

void trace_lines(benchmark::State& state) {
  std::string dir = scratch_folder();
  std::string name = dir + "/bench.tra";
  trace_reset_for_tests();
  trace_open(name.c_str(), trace_size_limit, true, true, true);
  int64_t i = 0;
  for (auto _ : state) {
    trace_printf("info: session %d : request %u from %s took %d ms\n", static_cast<int>(i & 1023),
                 static_cast<unsigned>(i), "192.168.10.20", static_cast<int>(i % 97));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  trace_reset_for_tests();
  std::filesystem::remove_all(dir);
}

// The trace's line written by fprintf; with flush, flushed per line: the
// trace writes every line through to the file at once (so that a crash loses
// nothing), which plain fprintf only does when told.
template <bool flush>
void fprintf_lines_of(benchmark::State& state) {
  std::string dir = scratch_folder();
  FILE* f = std::fopen((dir + "/bench.txt").c_str(), "ab");
  int64_t i = 0;
  for (auto _ : state) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    std::fprintf(
        f,
        "%02u/%02u/%02u %02u:%02u:%02u.%03u : info: session %d : request %u from %s took %d ms\r\n",
        unsigned(local.tm_year % 100), unsigned(local.tm_mon + 1), unsigned(local.tm_mday),
        unsigned(local.tm_hour), unsigned(local.tm_min), unsigned(local.tm_sec),
        unsigned(now.tv_nsec / 1000000), static_cast<int>(i & 1023), static_cast<unsigned>(i),
        "192.168.10.20", static_cast<int>(i % 97));
    if constexpr (flush) std::fflush(f);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  std::fclose(f);
  std::filesystem::remove_all(dir);
}

void fprintf_lines(benchmark::State& state) { fprintf_lines_of<false>(state); }
void fprintf_flushed_lines(benchmark::State& state) { fprintf_lines_of<true>(state); }

// The trace against buffered fprintf in interleaved rounds of 2000 lines
// (ratio_median: ours / peer time).
void trace_pair(benchmark::State& state) {
  std::string dir = scratch_folder();
  std::string name = dir + "/pair.tra";
  trace_reset_for_tests();
  trace_open(name.c_str(), trace_size_limit, true, true, true);
  FILE* f = std::fopen((dir + "/pair.txt").c_str(), "ab");
  int64_t i = 0;
  run_interleaved(
      state,
      [&] {
        auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < 2000; k++, i++)
          trace_printf("info: session %d : request %u from %s took %d ms\n",
                       static_cast<int>(i & 1023), static_cast<unsigned>(i), "192.168.10.20",
                       static_cast<int>(i % 97));
        return seconds_since(start);
      },
      [&] {
        auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < 2000; k++, i++) {
          timespec now;
          clock_gettime(CLOCK_REALTIME, &now);
          tm local;
          time_t seconds = now.tv_sec;
          localtime_r(&seconds, &local);
          std::fprintf(f,
                       "%02u/%02u/%02u %02u:%02u:%02u.%03u : info: session %d : request %u from %s "
                       "took %d ms\r\n",
                       unsigned(local.tm_year % 100), unsigned(local.tm_mon + 1),
                       unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
                       unsigned(local.tm_sec), unsigned(now.tv_nsec / 1000000),
                       static_cast<int>(i & 1023), static_cast<unsigned>(i), "192.168.10.20",
                       static_cast<int>(i % 97));
        }
        return seconds_since(start);
      });
  std::fclose(f);
  trace_reset_for_tests();
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(trace_pair)->Iterations(41)->Unit(benchmark::kMillisecond);
BENCHMARK(trace_lines);
BENCHMARK(fprintf_lines);
BENCHMARK(fprintf_flushed_lines);
