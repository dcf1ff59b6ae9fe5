// Chess: perft nodes per second on the five usual positions next to
// Stockfish's perft in the same run (one Stockfish process kept open, each
// round one "go perft" timed from the command to its "Nodes searched" line),
// and the time of a computer move at every level over a table of positions.
// BM_Perft/<position>/<extra plies>: each position at its table depth and one
// ply deeper. KEROVA_CHESS_MAX_LEVEL (8) leaves out the levels above it.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench/interleaved_rounds.h"
#include "script/chess_engine.h"
#include "tests/script/chess_fen.h"

namespace {


struct position {
  const char* name;
  const char* fen;
  int depth;
};

const position positions[] = {
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 5},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 4},
    {"position3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 6},
    {"position4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 5},
    {"position5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 4},
};

// One Stockfish on one thread behind two pipes.
class stockfish {
 public:
  stockfish() {
    // A missing program closes the pipe: writing to it must not end the run.
    signal(SIGPIPE, SIG_IGN);
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to[0], 0);
      dup2(from[1], 1);
      close(to[1]);
      close(from[0]);
      execl("/usr/games/stockfish", "stockfish", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to[0]);
    close(from[1]);
    in_ = fdopen(to[1], "w");
    out_ = fdopen(from[0], "r");
    send("uci\nsetoption name Threads value 1\nisready\n");
    if (!wait_for("readyok")) stop();
  }
  ~stockfish() { stop(); }
  bool ready() const { return in_ != nullptr; }
  // Seconds of one perft and its node count.
  double perft(const std::string& fen, int depth, uint64_t& nodes) {
    send("position fen " + fen + "\nisready\n");
    wait_for("readyok");
    auto start = std::chrono::steady_clock::now();
    send("go perft " + std::to_string(depth) + "\n");
    std::string line;
    nodes = 0;
    if (wait_for("Nodes searched", &line))
      nodes = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    return seconds_since(start);
  }

 private:
  void send(const std::string& text) {
    if (in_ == nullptr) return;
    std::fputs(text.c_str(), in_);
    std::fflush(in_);
  }
  bool wait_for(const char* prefix, std::string* found = nullptr) {
    if (out_ == nullptr) return false;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out_) != nullptr) {
      if (std::strncmp(buffer, prefix, std::strlen(prefix)) == 0) {
        if (found != nullptr) *found = buffer;
        return true;
      }
    }
    return false;
  }
  void stop() {
    if (in_ != nullptr) {
      send("quit\n");
      std::fclose(in_);
      in_ = nullptr;
    }
    if (out_ != nullptr) {
      std::fclose(out_);
      out_ = nullptr;
    }
    if (pid_ > 0) {
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

// The ratios of run_interleaved are our seconds per node ÷ Stockfish's; the
// nodes-per-second ratio is the inverse of their median.
void BM_Perft(benchmark::State& state) {
  position p = positions[state.range(0)];
  p.depth += int(state.range(1));
  state.SetLabel(std::string(p.name) + " depth " + std::to_string(p.depth));
  stockfish peer;
  if (!peer.ready()) {
    state.SkipWithError("stockfish is not installed");
    return;
  }
  const chess_board start = board_from_fen(p.fen);
  uint64_t ours_nodes = 0, peer_nodes = 0;
  std::vector<double> ours_nps, peer_nps;
  run_interleaved(
      state,
      [&] {
        static chess_board board;
        board = start;
        auto t = std::chrono::steady_clock::now();
        ours_nodes = chess_perft(board, p.depth);
        double s = seconds_since(t);
        ours_nps.push_back(double(ours_nodes) / s);
        return s / double(ours_nodes);
      },
      [&] {
        double s = peer.perft(p.fen, p.depth, peer_nodes);
        peer_nps.push_back(double(peer_nodes) / s);
        return s / double(peer_nodes ? peer_nodes : 1);
      });
  state.counters["ours_nodes"] = double(ours_nodes);
  state.counters["peer_nodes"] = double(peer_nodes);
  state.counters["ours_Mnps"] = median_of(ours_nps) / 1e6;
  state.counters["peer_Mnps"] = median_of(peer_nps) / 1e6;
  // Ours ÷ Stockfish in nodes per second, from the rounds taken in pairs.
  state.counters["nps_ratio"] =
      state.counters["ratio_median"] > 0 ? 1.0 / state.counters["ratio_median"] : 0.0;
}
BENCHMARK(BM_Perft)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 4, 1), {0, 1}})
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

const position move_positions[] = {
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 0},
    {"position3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 0},
    {"position4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 0},
    {"position5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 0},
    {"middlegame", "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R w KQ - 0 8", 0},
    {"open queens", "r3k2r/ppp2ppp/2n1bq2/3pp3/3PP3/2N1BQ2/PPP2PPP/R3K2R b KQkq - 0 10", 0},
    {"endgame", "8/5pk1/6p1/8/3R4/6P1/5PK1/3r4 w - - 0 40", 0},
};

int max_level() {
  const char* v = std::getenv("KEROVA_CHESS_MAX_LEVEL");
  return v != nullptr ? std::atoi(v) : 8;
}

// Each iteration: one computer move at the level on a copy of the position.
void BM_ComputerMove(benchmark::State& state) {
  const position& p = move_positions[state.range(0)];
  int level = int(state.range(1));
  state.SetLabel(std::string(p.name) + " level " + std::to_string(level));
  if (level > max_level()) {
    state.SkipWithError("level left out");
    return;
  }
  const chess_board start = board_from_fen(p.fen);
  char move[4] = {};
  std::vector<double> times;
  for (auto _ : state) {
    static chess_board board;
    board = start;
    auto t = std::chrono::steady_clock::now();
    int32_t score = compute_chess_move(board, level, move);
    times.push_back(seconds_since(t));
    benchmark::DoNotOptimize(score);
  }
  state.counters["median_ms"] = median_of(times) * 1e3;
  state.counters["max_ms"] = *std::max_element(times.begin(), times.end()) * 1e3;
  state.SetLabel(std::string(p.name) + " level " + std::to_string(level) + " " +
                 std::string(move, 4));
}
BENCHMARK(BM_ComputerMove)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {2, 4, 6, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
