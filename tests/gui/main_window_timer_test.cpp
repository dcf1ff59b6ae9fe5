// The main window's timers: kind 15 to the client's event procedure every
// period, re-arming, killing (also from inside the event), no bursts after
// a late pump, and the pump's wait ending for the next expiry.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gui/window_procedures.h"
#include "gui_test_support.h"

namespace {

std::vector<main_event>& events() {
  static std::vector<main_event> e;
  return e;
}
void record(main_event* e) { events().push_back(*e); }

uint64_t fake_now = 0;
uint64_t fake_clock() { return fake_now; }

int timer_events() {
  int n = 0;
  for (const main_event& e : events()) n += e.kind == MAIN_EVENT_TIMER ? 1 : 0;
  return n;
}

struct MainWindowTimer : GuiTest {
  void SetUp() override {
    GuiTest::SetUp();
    events().clear();
    fake_now = 1000;
    gui_set_clock(fake_clock);
    set_main_event_procedure(record);
  }
  void TearDown() override {
    set_main_event_procedure(nullptr);
    gui_set_clock(nullptr);
    GuiTest::TearDown();
  }
  // Pumps at each of the times; the timer events seen after each pump.
  std::vector<int> pump_at(std::initializer_list<uint64_t> times) {
    std::vector<int> seen;
    for (uint64_t t : times) {
      fake_now = t;
      gui_pump();
      seen.push_back(timer_events());
    }
    return seen;
  }
};

TEST_F(MainWindowTimer, FiresEveryPeriodWithNoPayload) {
  set_main_window_timer(1, 100);
  EXPECT_EQ(pump_at({1099, 1100, 1150, 1199, 1200, 1300}), (std::vector<int>{0, 1, 1, 1, 2, 3}));
  for (const main_event& e : events()) {
    EXPECT_EQ(e.kind, 15);
    EXPECT_EQ(e.code, 0u);
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.width, 0);
  }
}

TEST_F(MainWindowTimer, ALatePumpGivesOneEventAndTheNextPeriodCountsFromIt) {
  set_main_window_timer(1, 100);
  // Ten periods late: one event, the next one 100 ms after the pump.
  EXPECT_EQ(pump_at({2050, 2100, 2149, 2150}), (std::vector<int>{1, 1, 1, 2}));
}

TEST_F(MainWindowTimer, ArmingAgainStartsThePeriodAnewAndChangesIt) {
  set_main_window_timer(1, 100);
  fake_now = 1080;
  set_main_window_timer(1, 50);  // the state wants another period
  EXPECT_EQ(pump_at({1100, 1129, 1130, 1180}), (std::vector<int>{0, 0, 1, 2}));
}

TEST_F(MainWindowTimer, KilledTimersStopAndOthersGoOn) {
  set_main_window_timer(1, 100);
  set_main_window_timer(2, 30);
  EXPECT_EQ(pump_at({1030, 1100}), (std::vector<int>{1, 3}));
  kill_main_window_timer(2);
  kill_main_window_timer(7);  // never armed: nothing
  EXPECT_EQ(pump_at({1130, 1200, 1300}), (std::vector<int>{3, 4, 5}));
  kill_main_window_timer(1);
  EXPECT_EQ(pump_at({1400, 5000}), (std::vector<int>{5, 5}));
}

TEST_F(MainWindowTimer, AKillInsideTheEventStopsEveryTimerItNames) {
  set_main_event_procedure([](main_event* e) {
    record(e);
    kill_main_window_timer(1);
    kill_main_window_timer(2);
  });
  set_main_window_timer(1, 100);
  set_main_window_timer(2, 100);
  // Both due in one pump: the first one's event kills the second before it fires.
  EXPECT_EQ(pump_at({1100, 1200, 1300}), (std::vector<int>{1, 1, 1}));
}

TEST_F(MainWindowTimer, TheWaitLimitEndsAtTheNextExpiry) {
  EXPECT_EQ(gui_wait_limit(5000), 5000);
  set_main_window_timer(1, 300);
  set_main_window_timer(2, 700);
  EXPECT_EQ(gui_wait_limit(5000), 300);
  EXPECT_EQ(gui_wait_limit(100), 100);
  fake_now = 1250;
  EXPECT_EQ(gui_wait_limit(5000), 50);
  fake_now = 1400;  // overdue: no wait at all
  EXPECT_EQ(gui_wait_limit(5000), 0);
  gui_pump();
  EXPECT_EQ(gui_wait_limit(5000), 300);  // timer 2 at 1700, timer 1 again at 1700
  gui_reset();
  EXPECT_EQ(gui_wait_limit(5000), 5000);  // a reset forgets the timers
}

TEST_F(MainWindowTimer, APumpWaitEndsForTheTimerOnTheRealClock) {
  gui_set_clock(nullptr);
  set_main_window_timer(1, 20);
  // A sixty-second wait ends at the expiry: the event comes in the first wait or soon after.
  const auto start = std::chrono::steady_clock::now();
  while (timer_events() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(50))
    gui_pump_wait(60000);
  EXPECT_GE(timer_events(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
  kill_main_window_timer(1);
}

TEST_F(MainWindowTimer, ArmedFromAnotherThreadFiresOnTheMainThread) {
  static std::atomic<bool> on_main{false};
  on_main = false;
  set_main_event_procedure([](main_event* e) {
    record(e);
    on_main = gui_on_main_thread();
  });
  std::thread other([] { set_main_window_timer(3, 100); });
  other.join();
  EXPECT_EQ(pump_at({1100}), (std::vector<int>{1}));
  EXPECT_TRUE(on_main.load());
}

}  // namespace
