#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "gui/client_input.h"
#include "gui/controls.h"
#include "gui_test_support.h"

namespace {

using DialogRegistry = GuiTest;

TEST(DialogEvent, IsFortyFourLittleEndianBytes) {
  EXPECT_EQ(sizeof(dialog_event), 44u);
  EXPECT_EQ(offsetof(dialog_event, dialog_id), 0u);
  EXPECT_EQ(offsetof(dialog_event, kind), 4u);
  EXPECT_EQ(offsetof(dialog_event, control_id), 8u);
  EXPECT_EQ(offsetof(dialog_event, payload), 12u);
  dialog_event e{};
  e.payload[1] = 0x01020304;
  uint8_t bytes[44];
  memcpy(bytes, &e, sizeof bytes);
  EXPECT_EQ(bytes[16], 0x04);
  EXPECT_EQ(bytes[19], 0x01);
}

TEST_F(DialogRegistry, OpenFromAnotherThreadReturnsWithTheWindowMade) {
  std::atomic<bool> done{false};
  std::atomic<wsys_window> seen{0};
  std::thread network([&] {
    open_dialog(16, recording_handler);
    seen = find_dialog_window(16);
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  network.join();
  ASSERT_NE(seen.load(), 0u);
  EXPECT_EQ(find_dialog_window(16), seen.load());
  ASSERT_EQ(count_kind(16, DIALOG_EVENT_CREATE), 1);
  EXPECT_EQ(recorded_events()[0].window, seen.load());
  // The creation ran on this, the main thread.
  dialog_record* d = dialog_of_window(seen);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->border, 2);
  EXPECT_EQ(d->title_height, 20);
  EXPECT_STREQ(d->title_font.face, "Tahoma");
  EXPECT_STREQ(d->default_font.face, "Microsoft Sans Serif");
  EXPECT_EQ(d->body_color, 0xC0C0C0);
  EXPECT_EQ(d->unfocused_alpha, 165);
}

TEST_F(DialogRegistry, CloseBeforeCreationRefusesItAndFreesTheId) {
  std::atomic<bool> done{false};
  std::thread network([&] {
    open_dialog(16, recording_handler);
    done = true;
  });
  // The open waits in the queue: the close arrives before the window exists.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gui_queue_length() == 0) ASSERT_LT(std::chrono::steady_clock::now(), end);
  close_dialog(16);
  EXPECT_EQ(post_to_dialog(16, 5), 0);
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  network.join();
  EXPECT_EQ(find_dialog_window(16), 0u);
  EXPECT_TRUE(recorded_events().empty());
  // Free afterwards: a new open makes its window.
  open_dialog(16, recording_handler);
  EXPECT_NE(find_dialog_window(16), 0u);
  EXPECT_EQ(count_kind(16, DIALOG_EVENT_CREATE), 1);
}

TEST_F(DialogRegistry, ReopenedIdGetsANewWindowWhileTheOldOneClosesOnce) {
  open_dialog(16, recording_handler);
  wsys_window first = find_dialog_window(16);
  ASSERT_NE(first, 0u);
  // Closed from a network thread: it waits until the main thread delivered kind 1.
  std::atomic<bool> done{false};
  std::thread network([&] {
    close_dialog(16);
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  network.join();
  EXPECT_EQ(find_dialog_window(16), 0u);
  EXPECT_EQ(post_to_dialog(16, 1), 0);
  open_dialog(16, recording_handler);
  wsys_window second = find_dialog_window(16);
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
  ASSERT_EQ(count_kind(16, DIALOG_EVENT_CLOSE), 1);
  for (auto& r : recorded_events())
    if (r.event.kind == DIALOG_EVENT_CLOSE) {
      EXPECT_EQ(r.window, first);
    }
  gui_pump();
  EXPECT_EQ(dialog_of_window(first), nullptr);
  EXPECT_NE(dialog_of_window(second), nullptr);
  close_dialog(16);
  gui_pump();
  EXPECT_EQ(count_kind(16, DIALOG_EVENT_CLOSE), 2);
  EXPECT_EQ(dialog_of_window(second), nullptr);
}

TEST_F(DialogRegistry, CloseCurrentDialogDeliversKindOneNested) {
  int depth = 0;
  event_step() = [&](const dialog_event& e) {
    if (e.kind == DIALOG_EVENT_POSTED) {
      depth++;
      close_current_dialog();
      depth--;
    }
    if (e.kind == DIALOG_EVENT_CLOSE) {
      EXPECT_EQ(depth, 1);
    }
  };
  open_dialog(3, recording_handler);
  EXPECT_EQ(post_to_dialog(3, 9), 1);
  gui_pump();
  EXPECT_EQ(count_kind(3, DIALOG_EVENT_CLOSE), 1);
  EXPECT_EQ(find_dialog_window(3), 0u);
}

TEST_F(DialogRegistry, PostedCodesArriveAsKindThirtyInOrder) {
  open_dialog(7, recording_handler);
  std::thread network([] {
    for (int32_t code = 1; code <= 50; code++) EXPECT_EQ(post_to_dialog(7, code), 1);
  });
  network.join();
  EXPECT_EQ(post_to_dialog(8, 1), 0);  // never opened
  gui_pump();
  std::vector<int32_t> codes;
  for (auto& r : recorded_events())
    if (r.event.kind == DIALOG_EVENT_POSTED) {
      codes.push_back(r.event.payload[1]);
      EXPECT_EQ(r.event.dialog_id, 7);
      EXPECT_EQ(r.event.control_id, 0);
      EXPECT_EQ(r.event.payload[0], 0);
    }
  ASSERT_EQ(codes.size(), 50u);
  for (int32_t i = 0; i < 50; i++) EXPECT_EQ(codes[i], i + 1);
}

// A user's action in a window counts as client activity; what the toolkit
// itself delivers (creation, posts, timers, activation) does not.
TEST_F(DialogRegistry, UserActionsInAWindowSetTheActivityBit) {
  open_dialog(7, recording_handler);
  (void)post_to_dialog(7, 5);
  gui_pump();
  EXPECT_EQ(take_client_activity_bits() & ACTIVITY_WINDOW_ACTION, 0u);
  dialog_record* d = dialog_of_window(find_dialog_window(7));
  ASSERT_NE(d, nullptr);
  struct row {
    int32_t kind;
    bool counts;
  };
  const row rows[] = {{DIALOG_EVENT_BUTTON, true},         {DIALOG_EVENT_CHECKBOX, true},
                      {DIALOG_EVENT_FOCUS, true},          {DIALOG_EVENT_WINDOW_PRESS, true},
                      {DIALOG_EVENT_RIGHT_RELEASE, true},  {DIALOG_EVENT_POSTED, false},
                      {DIALOG_EVENT_TIMER, false},         {DIALOG_EVENT_ACTIVATED, false},
                      {DIALOG_EVENT_DEACTIVATED, false},   {DIALOG_EVENT_CREATE, false}};
  for (const row& r : rows) {
    dialog_event e{};
    e.kind = r.kind;
    call_dialog_handler(*d, e);
    EXPECT_EQ(take_client_activity_bits(), r.counts ? ACTIVITY_WINDOW_ACTION : 0u) << r.kind;
  }
}

uint64_t fake_now = 1000;
uint64_t fake_clock() { return fake_now; }

TEST_F(DialogRegistry, TimerArmedTwiceFiresOnce) {
  fake_now = 1000;
  gui_set_clock(fake_clock);
  build_step() = [] { set_dialog_timer(100); };
  event_step() = [](const dialog_event& e) {
    if (e.kind == DIALOG_EVENT_POSTED) set_dialog_timer(100);
  };
  open_dialog(5, recording_handler);
  fake_now = 1050;
  EXPECT_EQ(post_to_dialog(5, 1), 1);
  gui_pump();
  fake_now = 1120;  // past the first arming, before the second
  gui_pump();
  EXPECT_EQ(count_kind(5, DIALOG_EVENT_TIMER), 0);
  fake_now = 1150;
  gui_pump();
  fake_now = 5000;
  gui_pump();
  EXPECT_EQ(count_kind(5, DIALOG_EVENT_TIMER), 1);
  gui_set_clock(nullptr);
}

TEST_F(DialogRegistry, ManyThreadsOpenAndCloseWithoutLosingAnId) {
  constexpr int THREADS = 4, ROUNDS = 50;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([t, &finished] {
      for (int r = 0; r < ROUNDS; r++) {
        open_dialog(100 + t, recording_handler);
        EXPECT_EQ(post_to_dialog(100 + t, r), 1);
        close_dialog(100 + t);
      }
      finished++;
    });
  ASSERT_TRUE(pump_until([&] { return finished.load() == THREADS; }));
  for (auto& t : threads) t.join();
  gui_pump();
  for (int t = 0; t < THREADS; t++) {
    EXPECT_EQ(find_dialog_window(100 + t), 0u);
    EXPECT_EQ(count_kind(100 + t, DIALOG_EVENT_CREATE), ROUNDS);
    EXPECT_EQ(count_kind(100 + t, DIALOG_EVENT_CLOSE), ROUNDS);
  }
}

TEST_F(DialogRegistry, SettingsScaleAndMask) {
  set_ui_scale(2);
  build_step() = [] {
    dialog_record& d = *current_dialog();
    EXPECT_EQ(d.border, 4);
    EXPECT_EQ(d.title_height, 40);
    EXPECT_EQ(d.default_font.height, 24);
    set_dialog_border(3);
    set_dialog_title_height(0);
    set_dialog_body_color(0x12345678);
    font_record f{};
    strcpy(f.face, "Tahoma");
    f.height = 10;
    f.color = 0x7F010203;
    set_default_font(f);
    set_dialog_position(10, 20);
    set_dialog_size(100, 50);
  };
  open_dialog(1, recording_handler);
  dialog_record* d = dialog_of_window(find_dialog_window(1));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->border, 6);
  EXPECT_EQ(d->title_height, 0);
  EXPECT_EQ(d->body_color, 0x345678);
  EXPECT_EQ(d->default_font.height, 20);
  EXPECT_EQ(d->default_font.color, 0x010203);
  // Main window origin (100, 50) plus the frame (8, 8 + 23) plus the scaled position.
  EXPECT_EQ(d->rect.left, 100 + 8 + 20);
  EXPECT_EQ(d->rect.top, 50 + 8 + 23 + 40);
  EXPECT_EQ(d->rect.right - d->rect.left, 200);
  EXPECT_EQ(d->rect.bottom - d->rect.top, 100);
}

}  // namespace
