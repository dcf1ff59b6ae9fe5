// Game records live under the chess mutex. While a game's searching flag is
// set its board belongs to its search thread; the record is freed by
// remove_chess_game when no search runs, else by the thread when it ends.
#include "script/chess_games.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "core/trace.h"
#include "script/chess_engine.h"

namespace {

struct chess_game {
  uint32_t object = 0;
  chess_board board{};
  uint32_t level = 4;
  char computed_move[4] = {};
  bool done = false;
  bool searching = false;
  bool abandoned = false;
  std::atomic<bool> stop{false};  // abandoned, seen by the search without the mutex
};

std::mutex chess_mutex;
std::condition_variable searches_ended;
std::vector<chess_game*> games;
int searches = 0;

chess_game* find_game(uint32_t object) {
  for (chess_game* g : games)
    if (g->object == object) return g;
  return nullptr;
}

// How far below the world's priority a search runs (nice steps).
constexpr int chess_search_nice = 10;

int processor_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int(n) : 1;
}

void run_chess_engine(chess_game* game) {
  // The search yields to the world: the thread's own nice value goes up
  // (Linux gives every thread its own).
  pthread_setname_np(pthread_self(), chess_search_thread_name);
  const id_t thread = id_t(gettid());
  errno = 0;
  int nice_now = getpriority(PRIO_PROCESS, thread);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, thread, std::min(19, nice_now + chess_search_nice));
  char move[4] = {};
  set_chess_search_stop(&game->stop);
  (void)compute_chess_move(game->board, int(game->level), move);
  set_chess_search_stop(nullptr);
  std::lock_guard<std::mutex> lock(chess_mutex);
  std::memcpy(game->computed_move, move, 4);
  game->done = true;
  game->searching = false;
  if (game->abandoned) delete game;
  if (--searches == 0) searches_ended.notify_all();
}

}  // namespace

void remove_chess_game(uint32_t object) {
  std::lock_guard<std::mutex> lock(chess_mutex);
  chess_game* g = find_game(object);
  if (g == nullptr) return;
  games.erase(std::find(games.begin(), games.end(), g));
  if (g->searching) {
    g->abandoned = true;
    g->stop = true;
  } else
    delete g;
}

std::string reset_chess_game(uint32_t object) {
  remove_chess_game(object);
  auto* g = new chess_game;
  g->object = object;
  chess_display_entry display[32];
  init_chess_game(g->board, display);
  std::string text;
  for (const chess_display_entry& e : display) text.append(e.text, 7);
  std::lock_guard<std::mutex> lock(chess_mutex);
  games.push_back(g);
  return text;
}

int get_chess_status(uint32_t object) {
  std::lock_guard<std::mutex> lock(chess_mutex);
  chess_game* g = find_game(object);
  if (g == nullptr) return -99;
  if (g->searching) return -1;
  return chess_game_status(g->board);
}

int start_chess_engine_thread(uint32_t object, int level, char move[4]) {
  std::lock_guard<std::mutex> lock(chess_mutex);
  chess_game* g = find_game(object);
  if (g == nullptr) return -99;
  if (g->searching) return 1;
  if (g->done) {
    std::memcpy(move, g->computed_move, 4);
    return 0;
  }
  if (level != 2 && level != 4 && level != 6 && level != 8) return -2;
  if (chess_game_status(g->board) != 0) return -3;
  // The search has no node limit: the number running at once is bounded so
  // that scripts cannot take every processor; the caller simply asks again.
  if (searches >= chess_search_slots()) return 1;
  g->searching = true;
  g->done = false;
  g->level = uint32_t(level);
  try {
    std::thread(run_chess_engine, g).detach();
  } catch (const std::system_error& e) {
    g->searching = false;
    trace_printf("error: chess search thread not started : %s\n", e.what());
    return -4;
  }
  ++searches;
  return 1;
}

int play_chess_move(uint32_t object, const char move[4], std::string& message, std::string& moves,
                    int& mtype, int& info) {
  message.clear();
  moves.clear();
  mtype = 0;
  info = 0;
  std::lock_guard<std::mutex> lock(chess_mutex);
  chess_game* g = find_game(object);
  if (g == nullptr) return -99;
  if (g->searching) return -1;
  g->done = false;
  char text[51];
  chess_display_entry display[2];
  int count = 0;
  bool accepted = check_chess_move(g->board, move, text, display, count, mtype, info);
  message = text;
  for (int i = 0; i < count; ++i) moves.append(display[i].text, 7);
  return accepted ? 0 : 1;
}

int chess_search_slots() {
  std::string text;
  read_setting(settings_keys::server_chess_search_share, text);
  char* end = nullptr;
  long share = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || share < 0 || share > 100)
    share = std::strtol(settings_keys::server_chess_search_share.default_value, nullptr, 10);
  long slots = processor_count() * share / 100;
  return int(std::clamp<long>(slots, 1, chess_search_limit));
}

int running_chess_searches() {
  std::lock_guard<std::mutex> lock(chess_mutex);
  return searches;
}

void wait_for_chess_searches() {
  std::unique_lock<std::mutex> lock(chess_mutex);
  searches_ended.wait(lock, [] { return searches == 0; });
}
