// Move generation in perft nodes per second: our engine's generator (with
// its legality test by make, attack test and unmake) next to Stockfish's
// perft on the same position, run as a process in the same benchmark run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/chess_engine.h"

namespace {

void BM_OurPerft(benchmark::State& state) {
  chess_board board;
  chess_display_entry display[32];
  init_chess_game(board, display);
  int depth = int(state.range(0));
  uint64_t nodes = 0;
  for (auto _ : state) {
    nodes = chess_perft(board, depth);
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["nodes_per_s"] =
      benchmark::Counter(double(nodes) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OurPerft)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

// Stockfish on one thread; its start-up is timed apart and taken off.
void BM_StockfishPerft(benchmark::State& state) {
  const char* program = "/usr/games/stockfish";
  int depth = int(state.range(0));
  auto run = [&](int d) {
    std::string command = std::string("printf 'setoption name Threads value 1\\nposition startpos\\ngo perft ") +
                          std::to_string(d) + "\\nquit\\n' | " + program + " > /dev/null 2>&1";
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  if (run(1) < 0) {
    state.SkipWithError("stockfish is not installed");
    return;
  }
  const uint64_t nodes = depth == 4 ? 197281 : 4865609;
  for (auto _ : state) {
    double startup = run(1);
    double total = run(depth);
    state.SetIterationTime(total - startup > 1e-6 ? total - startup : 1e-6);
  }
  state.counters["nodes_per_s"] =
      benchmark::Counter(double(nodes) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StockfishPerft)->Arg(4)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
