// Ours and a peer interleaved: one benchmark iteration is one round on each
// side, the side that goes first alternating, so that both meet the same
// machine (on a shared one the disk and the processors change speed from one
// second to the next). The counters are the median of the per-round ratios
// (ours ÷ peer) with its quartiles, smallest and largest, and each side's
// median round.
// KEROVA_BENCH_ROUNDS sets the rounds of the benchmarks that use
// pair_rounds() (15).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

inline int pair_rounds() {
  const char* rounds = std::getenv("KEROVA_BENCH_ROUNDS");
  int n = rounds ? std::atoi(rounds) : 15;
  return n > 0 ? n : 15;
}

// ours() and peer() each run one round and return its seconds.
template <class Ours, class Peer>
void run_interleaved(benchmark::State& state, Ours&& ours, Peer&& peer) {
  std::vector<double> ratios, ours_s, peer_s;
  bool ours_first = true;
  for (auto _ : state) {
    double a, b;
    if (ours_first) {
      a = ours();
      b = peer();
    } else {
      b = peer();
      a = ours();
    }
    ours_first = !ours_first;
    ours_s.push_back(a);
    peer_s.push_back(b);
    ratios.push_back(a / b);
  }
  if (ratios.empty()) return;
  state.counters["ratio_median"] = median_of(ratios);
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_p25"] = ratios[(ratios.size() - 1) / 4];
  state.counters["ratio_p75"] = ratios[(ratios.size() - 1) * 3 / 4];
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
  state.counters["ours_ms"] = median_of(ours_s) * 1e3;
  state.counters["peer_ms"] = median_of(peer_s) * 1e3;
}
