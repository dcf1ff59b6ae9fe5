// Chess searches that scripts start, attacked as they were: many objects
// ask for the deepest search at once. No more run than the setting's share
// of the processors gives, each below the world's priority, while a
// world-like thread keeps ticking.
//
// KEROVA_CHESS_SECONDS sets how long the attack runs (2 s here; scripts/soak
// runs it longer and reports the tick's lateness).
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "script/chess_games.h"
#include "tests/platform/temp_folder.h"

namespace {

using clock_type = std::chrono::steady_clock;

int processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return int(std::thread::hardware_concurrency());
}

// The nice values of this process's threads that carry the search name.
std::vector<int> search_thread_nice() {
  std::vector<int> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != chess_search_thread_name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    // Fields after the name: state is field 3, nice field 19.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i)
      if (i == 19) out.push_back(std::stoi(field));
  }
  return out;
}

struct chess_fixture : testing::Test {
  temp_folder here;
  std::filesystem::path previous = std::filesystem::current_path();
  void SetUp() override { std::filesystem::current_path(here.path); }
  void TearDown() override {
    std::filesystem::current_path(previous);
    drop_settings_cache();
  }
  void set_share(const std::string& share) {
    std::ofstream("kerova_server.ini")
        << "[settings]\n" << (share.empty() ? "" : "chess_search_share = " + share + "\n");
    drop_settings_cache();
  }
};

TEST_F(chess_fixture, SlotsAreAShareOfTheProcessors) {
  const int n = processors();
  auto expected = [&](int share) { return std::clamp(n * share / 100, 1, chess_search_limit); };
  struct row {
    const char* setting;
    int share;
  } rows[] = {{"", 25}, {"25", 25}, {"100", 100}, {"50", 50}, {"1", 1}, {"0", 0},
              {"250", 25}, {"-5", 25}, {"half", 25}};
  for (const row& r : rows) {
    set_share(r.setting);
    EXPECT_EQ(chess_search_slots(), expected(r.share)) << "\"" << r.setting << "\" on " << n;
  }
}

TEST_F(chess_fixture, AnAttackOfDeepSearchesKeepsToItsSlots) {
  set_share("");
  const int slots = chess_search_slots();
  const char* env = std::getenv("KEROVA_CHESS_SECONDS");
  const double seconds = env ? std::atof(env) : 2.0;
  // A world-like thread: a tick every 20 ms with 2 ms of work, at normal
  // priority; its lateness is reported.
  std::atomic<bool> stop{false};
  std::vector<double> late_ms;
  std::thread world([&] {
    auto next = clock_type::now();
    while (!stop) {
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
      auto woke = clock_type::now();
      late_ms.push_back(std::chrono::duration<double, std::milli>(woke - next).count());
      while (clock_type::now() - woke < std::chrono::milliseconds(2)) {
      }
    }
  });
  constexpr uint32_t first = 9000;
  const uint32_t objects = uint32_t(3 * chess_search_limit);
  for (uint32_t o = first; o < first + objects; ++o) (void)reset_chess_game(o);
  int most = 0, searched = 0, asked = 0;
  bool niced_checked = false;
  const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
  while (clock_type::now() < end) {
    // Every object polls as a script's timer would; a finished game starts over.
    for (uint32_t o = first; o < first + objects; ++o) {
      char move[4];
      ++asked;
      int r = start_chess_engine_thread(o, 8, move);
      if (r == 0 || r == -3) {
        (void)reset_chess_game(o);
        ++searched;
      }
      most = std::max(most, running_chess_searches());
    }
    if (!niced_checked && running_chess_searches() == slots) {
      // Every search thread named and below the world's priority.
      auto deadline = clock_type::now() + std::chrono::seconds(10);
      std::vector<int> nice;
      while ((nice = search_thread_nice()).size() < size_t(running_chess_searches()) &&
             clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_FALSE(nice.empty());
      for (int v : nice) EXPECT_GE(v, 10);
      niced_checked = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(most, slots) << "the attack filled every slot and no more";
  EXPECT_TRUE(niced_checked);
  for (uint32_t o = first; o < first + objects; ++o) remove_chess_game(o);
  wait_for_chess_searches();
  EXPECT_EQ(running_chess_searches(), 0);
  stop = true;
  world.join();
  std::sort(late_ms.begin(), late_ms.end());
  double p99 = late_ms.empty() ? 0 : late_ms[late_ms.size() * 99 / 100];
  double worst = late_ms.empty() ? 0 : late_ms.back();
  std::printf("chess attack: %d processors, %d slots, %u objects polling for %.0f s: %d searches "
              "done; world tick lateness p99 %.2f ms, worst %.2f ms over %zu ticks\n",
              processors(), slots, objects, seconds, searched, p99, worst, late_ms.size());
}

}  // namespace
