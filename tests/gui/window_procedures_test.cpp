// The window procedures on the headless window system: messages in, dialog
// events, client input events, pictures, caret and opacity out. Each event
// kind the procedures produce (2 to 8, 12, 17, 23 to 29), Tab order, the
// caret, the position hand-shake and the dialogs following the main window.
#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "gui/canvas.h"
#include "gui/control_painters.h"
#include "gui/controls.h"
#include "gui/toolkit_state.h"
#include "gui/window_procedures.h"
#include "gui_test_support.h"
#include "platform/wsys/headless.h"

namespace {

std::vector<main_event>& main_events() {
  static std::vector<main_event> events;
  return events;
}
void record_main(main_event* e) { main_events().push_back(*e); }

// What the edit behaviour was handed (the edit's own behaviour lives elsewhere).
struct handed {
  int32_t action;
  int32_t x, y;
  uint32_t key;
};
std::vector<handed>& handed_inputs() {
  static std::vector<handed> h;
  return h;
}

constexpr wsys_rect MAIN_RECT{100, 50, 900, 650};
constexpr wsys_frame FRAME{8, 8, 23};

struct WindowProcedures : GuiTest {
  wsys_window main = 0;
  void SetUp() override {
    headless_reset();
    GuiTest::SetUp();
    main = headless_add_window(MAIN_RECT, FRAME);
    headless_set_main_window(main);
    main_events().clear();
    handed_inputs().clear();
    set_main_event_procedure(record_main);
    control_behaviour edit;
    edit.mouse = [](dialog_record&, control_record&, control_mouse_action a, int32_t x, int32_t y,
                    bool) { handed_inputs().push_back({a, x, y, 0}); };
    edit.key = [](dialog_record&, control_record&, uint32_t code) {
      handed_inputs().push_back({-1, 0, 0, code});
      return code < 0x80000;  // characters are the field's, keys are not
    };
    set_control_behaviour(CONTROL_EDIT, edit);
  }
  void TearDown() override {
    set_main_event_procedure(nullptr);
    set_control_behaviour(CONTROL_EDIT, {});
    GuiTest::TearDown();
    headless_reset();
  }

  // Opens dialog id built by build (inside its creation event) at (10, 10)
  // of size 300 x 200; returns its window.
  wsys_window open(int32_t id, std::function<void()> build) {
    build_step() = [build] {
      set_dialog_position(10, 10);
      set_dialog_size(300, 200);
      build();
    };
    open_dialog(id, recording_handler);
    build_step() = nullptr;
    return find_dialog_window(id);
  }
  dialog_record& record(wsys_window w) { return *dialog_of_window(w); }
  control_record& control(wsys_window w, int32_t id) {
    for (auto& c : record(w).controls)
      if (c->id == id) return *c;
    ADD_FAILURE() << "no control " << id;
    return *record(w).controls.front();
  }
  // Client pixels of the point (dx, dy) pixels inside the control.
  int32_t px(wsys_window w, int32_t id, int32_t dx) { return record(w).border + control(w, id).x + dx; }
  int32_t py(wsys_window w, int32_t id, int32_t dy) {
    return record(w).border + record(w).title_height + control(w, id).y + dy;
  }
  int64_t send(wsys_window w, uint32_t kind, int32_t x = 0, int32_t y = 0, uint32_t held = 0) {
    wsys_message m;
    m.kind = kind;
    m.x = x;
    m.y = y;
    m.held = held;
    return headless_send(w, m);
  }
  void key(wsys_window w, uint32_t kind, uint32_t vk, uint32_t held = 0, int32_t repeat = 1) {
    wsys_message m;
    m.kind = kind;
    m.key = vk;
    m.scan = 0x3F;
    m.held = held;
    m.repeat = repeat;
    headless_send(w, m);
  }
  // The events of a kind the dialog got since the last clear.
  std::vector<dialog_event> events_of(int32_t kind) {
    std::vector<dialog_event> out;
    for (auto& r : recorded_events())
      if (r.event.kind == kind) out.push_back(r.event);
    return out;
  }
};

TEST_F(WindowProcedures, DialogWindowIsMadePlacedShownAndDestroyed) {
  wsys_window w = open(40, [] {});
  ASSERT_NE(w, 0u);
  headless_window_state s = headless_window(w);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.owner, main);
  // (10, 10) logical against the main window's client area.
  EXPECT_EQ(s.rect.left, 100 + 8 + 10);
  EXPECT_EQ(s.rect.top, 50 + 8 + 23 + 10);
  EXPECT_EQ(s.rect.right - s.rect.left, 300);
  EXPECT_TRUE(s.has_invalid);
  close_dialog(40);
  gui_pump();
  EXPECT_TRUE(headless_window(w).destroyed);
}

// Window control events at both scales: positions inside the control, logical.
class WindowControlEvents : public WindowProcedures, public ::testing::WithParamInterface<int> {};

TEST_P(WindowControlEvents, KindsTwentyThreeToTwentyNineCarryLogicalPositions) {
  const int32_t n = GetParam();
  set_ui_scale(n);
  wsys_window w = open(41, [] {
    create_listbox(150, 20, 100, 100, 16, 16, 40, 6);
    create_window_control(20, 20, 100, 60, 5);
    for (int i = 0; i < 10; i++) insert_item(i + 1, u"item", item_attributes{}, 6);
  });
  recorded_events().clear();
  const int32_t x = px(w, 5, 7 * n), y = py(w, 5, 9 * n);
  send(w, WSYS_LBUTTON_DOWN, x, y, WSYS_HELD_LEFT);
  send(w, WSYS_MOUSE_MOVE, x + 2 * n, y + 4 * n, WSYS_HELD_LEFT);
  send(w, WSYS_LBUTTON_UP, x + 2 * n, y + 4 * n);
  send(w, WSYS_MOUSE_MOVE, x + 4 * n, y, 0);
  send(w, WSYS_RBUTTON_DOWN, x, y);
  send(w, WSYS_RBUTTON_UP, x + n, y + n);
  struct expect {
    int32_t kind, ex, ey;
  };
  const expect want[] = {{23, 7, 9}, {24, 9, 13}, {25, 9, 13}, {26, 11, 9},
                         {27, 7, 9}, {28, 8, 10}, {29, 8, 10}};
  for (const expect& e : want) {
    auto got = events_of(e.kind);
    ASSERT_EQ(got.size(), 1u) << "kind " << e.kind;
    EXPECT_EQ(got[0].control_id, 5) << "kind " << e.kind;
    EXPECT_EQ(got[0].payload[3], e.ex) << "kind " << e.kind;
    EXPECT_EQ(got[0].payload[4], e.ey) << "kind " << e.kind;
  }
  // The first press focused it: kind 4 with 0 at +12.
  auto focus = events_of(DIALOG_EVENT_FOCUS);
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].payload[0], 0);

  // A release outside the window control after a press in it: both 0x80000000.
  recorded_events().clear();
  send(w, WSYS_LBUTTON_DOWN, x, y, WSYS_HELD_LEFT);
  send(w, WSYS_LBUTTON_UP, 1, 1);
  auto out = events_of(25);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].payload[3], static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(out[0].payload[4], static_cast<int32_t>(0x80000000u));

  // Kind 29 of a focused listbox names the line under the mouse.
  recorded_events().clear();
  const int32_t lh = control(w, 6).list.line_height;
  send(w, WSYS_RBUTTON_DOWN, px(w, 6, 10), py(w, 6, 2 + 2 * lh + 1));
  send(w, WSYS_RBUTTON_UP, px(w, 6, 10), py(w, 6, 2 + 2 * lh + 1));
  auto line = events_of(29);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].control_id, 6);
  EXPECT_EQ(line[0].payload[2], 3);
  // On the frame (y < 2) no line.
  recorded_events().clear();
  send(w, WSYS_RBUTTON_UP, px(w, 6, 10), py(w, 6, 1));
  ASSERT_EQ(events_of(29).size(), 1u);
  EXPECT_EQ(events_of(29)[0].payload[2], 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowControlEvents, ::testing::Values(1, 2));

TEST_F(WindowProcedures, ButtonGivesKindSevenOnReleaseEvenOutsideButNotWhenTheMouseLeaves) {
  wsys_window w = open(42, [] { create_button(20, 20, 80, 24, "&OK", 3); });
  const int32_t x = px(w, 3, 5), y = py(w, 3, 5);
  send(w, WSYS_LBUTTON_DOWN, x, y, WSYS_HELD_LEFT);
  EXPECT_EQ(headless_capture(), w);
  EXPECT_TRUE(control(w, 3).pressed);
  send(w, WSYS_LBUTTON_UP, 290, 190);
  EXPECT_EQ(headless_capture(), 0u);
  EXPECT_FALSE(control(w, 3).pressed);
  EXPECT_EQ(events_of(DIALOG_EVENT_BUTTON).size(), 1u);
  send(w, WSYS_LBUTTON_DOWN, x, y, WSYS_HELD_LEFT);
  send(w, WSYS_MOUSE_LEAVE);
  EXPECT_FALSE(control(w, 3).pressed);
  EXPECT_EQ(events_of(DIALOG_EVENT_BUTTON).size(), 1u);
  // Space presses, Space released releases with kind 7.
  key(w, WSYS_CHAR, ' ');
  EXPECT_TRUE(control(w, 3).pressed);
  key(w, WSYS_KEY_UP, 0x20);
  EXPECT_FALSE(control(w, 3).pressed);
  EXPECT_EQ(events_of(DIALOG_EVENT_BUTTON).size(), 2u);
}

TEST_F(WindowProcedures, CheckboxTogglesByClickAndSpaceOnlyWhenEditable) {
  wsys_window w = open(43, [] {
    create_checkbox(20, 20, 100, 20, 12, u"one", 1);
    create_checkbox(20, 50, 100, 20, 12, u"two", 2);
    set_editable(false, 2);
  });
  headless_paint(w);
  send(w, WSYS_LBUTTON_DOWN, px(w, 1, 3), py(w, 1, 3), WSYS_HELD_LEFT);
  send(w, WSYS_LBUTTON_UP, px(w, 1, 3), py(w, 1, 3));
  EXPECT_TRUE(control(w, 1).checked);
  // The toggle invalidated the checkbox's rectangle.
  headless_window_state s = headless_window(w);
  ASSERT_TRUE(s.has_invalid);
  EXPECT_LE(s.invalid.left, px(w, 1, 0));
  EXPECT_GE(s.invalid.right, px(w, 1, control(w, 1).x_size));
  key(w, WSYS_CHAR, ' ');
  EXPECT_FALSE(control(w, 1).checked);
  EXPECT_EQ(events_of(DIALOG_EVENT_CHECKBOX).size(), 2u);
  send(w, WSYS_LBUTTON_DOWN, px(w, 2, 3), py(w, 2, 3), WSYS_HELD_LEFT);
  key(w, WSYS_CHAR, ' ');
  EXPECT_FALSE(control(w, 2).checked);
  EXPECT_EQ(events_of(DIALOG_EVENT_CHECKBOX).size(), 2u);
}

TEST_F(WindowProcedures, KeysGoToTheClientOrTheFocusedControl) {
  wsys_window w = open(44, [] { create_edit(20, 20, 100, 20, 40, 1); });
  struct key_case {
    uint32_t kind, vk, held;
    bool to_client;
    uint32_t code;
  };
  const key_case cases[] = {
      {WSYS_CHAR, 27, 0, true, 27},                         // Escape as the character
      {WSYS_KEY_UP, 0x74, 0, true, 0x180074},               // F5 released
      {WSYS_KEY_DOWN, 0x87, WSYS_HELD_CTRL, true, 0xA0087}, // Ctrl+F24
      {WSYS_KEY_DOWN, 0x10, WSYS_HELD_SHIFT, true, 0x90010},
      {WSYS_CHAR, 'a', 0, false, 'a'},
      {WSYS_KEY_DOWN, 0x41, 0, false, 0x80041},
      {WSYS_KEY_DOWN, 0x1B, 0, false, 0x8001B},             // Escape's key goes to the control
  };
  for (const key_case& c : cases) {
    main_events().clear();
    handed_inputs().clear();
    key(w, c.kind, c.vk, c.held);
    if (c.to_client) {
      ASSERT_EQ(main_events().size(), 1u) << c.code;
      EXPECT_EQ(main_events()[0].kind, MAIN_EVENT_KEY);
      EXPECT_EQ(main_events()[0].code, c.code);
      EXPECT_EQ(main_events()[0].scan_code, 0x3Fu);
      EXPECT_TRUE(handed_inputs().empty());
    } else {
      EXPECT_TRUE(main_events().empty()) << c.code;
      ASSERT_EQ(handed_inputs().size(), 1u) << c.code;
      EXPECT_EQ(handed_inputs()[0].key, c.code);
    }
  }
  // One event per repetition.
  main_events().clear();
  key(w, WSYS_CHAR, 27, 0, 3);
  EXPECT_EQ(main_events().size(), 3u);
  // With pass_keys every key and the wheel go to the client.
  dialog_record& d = record(w);
  d.pass_keys = 1;
  main_events().clear();
  handed_inputs().clear();
  key(w, WSYS_CHAR, 'a');
  wsys_message wheel;
  wheel.kind = WSYS_MOUSE_WHEEL;
  wheel.wheel = -240;
  headless_send(w, wheel);
  ASSERT_EQ(main_events().size(), 2u);
  EXPECT_EQ(main_events()[0].code, uint32_t('a'));
  EXPECT_EQ(main_events()[1].kind, MAIN_EVENT_WHEEL);
  EXPECT_EQ(main_events()[1].y, -2);
  EXPECT_TRUE(handed_inputs().empty());
  // Alt+F4 asks the client to close; the dialog stays.
  main_events().clear();
  key(w, WSYS_SYSKEY_DOWN, 0x73, WSYS_HELD_ALT);
  ASSERT_FALSE(main_events().empty());
  EXPECT_EQ(main_events().back().kind, MAIN_EVENT_CLOSE);
  EXPECT_NE(find_dialog_window(44), 0u);
}

TEST_F(WindowProcedures, TabOrderIsCreationOrderSkippingDisabledAndTexts) {
  wsys_window w = open(45, [] {
    create_text(5, 5, 50, 20, 1);
    create_button(60, 5, 50, 20, "a", 2);
    create_button(120, 5, 50, 20, "b", 3);
    create_edit(180, 5, 50, 20, 10, 4);
    create_button(240, 5, 50, 20, "c", 5);
    enable_control(false, 3);
  });
  // The first focusable control got the focus after kind 0.
  EXPECT_EQ(record(w).focused_control->id, 2);
  struct step {
    uint32_t vk, held;
    int32_t focused;
    uint32_t code;
  };
  const step steps[] = {{0x09, 0, 4, 0x80009},     {0x0D, 0, 5, 13},  // Enter passed on as 13
                        {0x28, 0, 2, 0x80028},     {0x09, WSYS_HELD_SHIFT, 5, 0x90009},
                        {0x26, 0, 4, 0x80026},     {0x25, 0, 2, 0x80025},
                        {0x0D, WSYS_HELD_CTRL, 4, 0xA000D}};
  for (const step& s : steps) {
    recorded_events().clear();
    key(w, WSYS_KEY_DOWN, s.vk, s.held);
    EXPECT_EQ(record(w).focused_control->id, s.focused) << s.code;
    auto focus = events_of(DIALOG_EVENT_FOCUS);
    ASSERT_EQ(focus.size(), 1u) << s.code;
    EXPECT_EQ(focus[0].control_id, s.focused);
    EXPECT_EQ(static_cast<uint32_t>(focus[0].payload[0]), s.code);
  }
}

TEST_F(WindowProcedures, TabWithTheOnlyFocusableControlDisabledKeepsTheFocus) {
  wsys_window w = open(46, [] {
    create_text(5, 5, 50, 20, 1);
    create_button(60, 5, 50, 20, "a", 2);
  });
  dialog_record& d = record(w);
  ASSERT_EQ(d.focused_control->id, 2);
  d.focused_control->disabled = 1;
  recorded_events().clear();
  key(w, WSYS_KEY_DOWN, 0x09);
  EXPECT_EQ(d.focused_control->id, 2);
  EXPECT_TRUE(events_of(DIALOG_EVENT_FOCUS).empty());
  // A dialog without a focusable control keeps no focus.
  wsys_window w2 = open(47, [] { create_text(5, 5, 50, 20, 1); });
  key(w2, WSYS_KEY_DOWN, 0x09);
  EXPECT_EQ(record(w2).focused_control, nullptr);
}

TEST_F(WindowProcedures, HitTestZonesCloseBoxCaptionAndControls) {
  for (int32_t rb : {0, 4}) {
    wsys_window w = open(48, [rb] {
      set_dialog_resize_border(rb);
      create_text(5, 5, 50, 20, 1);
      create_edit(100, 5, 80, 20, 10, 2);
    });
    const wsys_rect r = record(w).rect;
    auto hit = [&](int32_t x, int32_t y) { return send(w, WSYS_HIT_TEST, r.left + x, r.top + y); };
    const int32_t W = r.right - r.left, H = r.bottom - r.top;
    if (rb == 0) {
      EXPECT_EQ(hit(0, 0), WSYS_HIT_CAPTION);
      EXPECT_EQ(hit(W - 1, H - 1), WSYS_HIT_CAPTION);
    } else {
      EXPECT_EQ(hit(0, 0), WSYS_HIT_TOP_LEFT);
      EXPECT_EQ(hit(3, 100), WSYS_HIT_LEFT);
      EXPECT_EQ(hit(4, 100), WSYS_HIT_CAPTION);
      EXPECT_EQ(hit(W - 4, 100), WSYS_HIT_RIGHT);
      EXPECT_EQ(hit(W - 5, 100), WSYS_HIT_CAPTION);
      EXPECT_EQ(hit(100, 0), WSYS_HIT_TOP);
      EXPECT_EQ(hit(W - 1, 0), WSYS_HIT_TOP_RIGHT);
      EXPECT_EQ(hit(0, H - 1), WSYS_HIT_BOTTOM_LEFT);
      EXPECT_EQ(hit(100, H - 4), WSYS_HIT_BOTTOM);
      EXPECT_EQ(hit(W - 1, H - 1), WSYS_HIT_BOTTOM_RIGHT);
    }
    const dialog_record& d = record(w);
    // The close box square at the right end of the title bar.
    EXPECT_EQ(hit(W - rb - d.title_height, rb + 1), WSYS_HIT_CLIENT);
    EXPECT_EQ(hit(W - rb - d.title_height - 1, rb + 1), WSYS_HIT_CAPTION);
    // A text moves the dialog, an edit is a control with the I-beam.
    EXPECT_EQ(hit(px(w, 1, 2), py(w, 1, 2)), WSYS_HIT_CAPTION);
    EXPECT_EQ(toolkit().cursor, WSYS_CURSOR_ARROW);
    EXPECT_EQ(hit(px(w, 2, 2), py(w, 2, 2)), WSYS_HIT_CLIENT);
    EXPECT_EQ(toolkit().cursor, WSYS_CURSOR_IBEAM);
    close_dialog(48);
    gui_pump();
  }
}

TEST_F(WindowProcedures, ReleaseInTheTitleBarClosesOnlyWithACloseBox) {
  for (bool box : {false, true}) {
    wsys_window w = open(49, [box] { set_dialog_close_box(box); });
    const int32_t y = record(w).border + record(w).title_height / 2;
    send(w, WSYS_LBUTTON_DOWN, 150, y, WSYS_HELD_LEFT);
    send(w, WSYS_LBUTTON_UP, 150, y);
    gui_pump();
    EXPECT_EQ(find_dialog_window(49) == 0, box);
    EXPECT_EQ(count_kind(49, DIALOG_EVENT_CLOSE), box ? 1 : 0);
    close_dialog(49);
    gui_pump();
    recorded_events().clear();
  }
}

// The hand-shake: a request becomes whatever the handler answers.
TEST_F(WindowProcedures, PositionRequestsGoThroughTheHandler) {
  set_ui_scale(2);
  std::function<void(const dialog_event&)> answer;
  wsys_window w = open(50, [] {});
  event_step() = [&](const dialog_event& e) {
    if (answer) answer(e);
  };
  const wsys_rect before = record(w).rect;
  auto request = [&](wsys_rect r, uint32_t flags = 0) {
    recorded_events().clear();
    wsys_message m;
    m.kind = WSYS_POSITION_CHANGING;
    m.rect = r;
    m.flags = flags;
    headless_send(w, m);
    return m.rect;
  };
  // Ignored: the dialog stays; kind 2 with the logical request, no kind 3.
  wsys_rect moved{before.left + 40, before.top + 20, before.right + 40, before.bottom + 20};
  wsys_rect got = request(moved);
  EXPECT_EQ(got.left, before.left);
  EXPECT_EQ(got.top, before.top);
  auto pos = events_of(DIALOG_EVENT_POSITION);
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0].payload[3], (moved.left - (100 + 8)) / 2);
  EXPECT_EQ(pos[0].payload[4], (moved.top - (50 + 8 + 23)) / 2);
  EXPECT_TRUE(events_of(DIALOG_EVENT_SIZE).empty());
  // Answered (corrected to x = 7): the final rectangle is the answer.
  answer = [](const dialog_event& e) {
    if (e.kind == DIALOG_EVENT_POSITION) set_dialog_position(7, e.payload[4]);
    if (e.kind == DIALOG_EVENT_SIZE) set_dialog_size(e.payload[5], e.payload[6]);
  };
  got = request(moved);
  EXPECT_EQ(got.left, 100 + 8 + 14);
  EXPECT_EQ(got.top, moved.top);
  EXPECT_EQ(record(w).rect.left, got.left);
  EXPECT_EQ(got.right - got.left, before.right - before.left);
  // A size request gives kind 3 and is taken.
  got = request({got.left, got.top, got.left + 400, got.top + 300}, WSYS_NO_MOVE);
  ASSERT_EQ(events_of(DIALOG_EVENT_SIZE).size(), 1u);
  EXPECT_EQ(events_of(DIALOG_EVENT_SIZE)[0].payload[5], 200);
  EXPECT_EQ(got.right - got.left, 400);
  // After a display change the request is held without events.
  const wsys_rect kept = record(w).rect;
  send(w, WSYS_DISPLAY_CHANGE);
  got = request({0, 0, 50, 50});
  EXPECT_TRUE(recorded_events().empty());
  EXPECT_EQ(got.left, kept.left);
  EXPECT_EQ(got.right, kept.right);
  event_step() = nullptr;
}

TEST_F(WindowProcedures, OpacityIsAppliedOnFocusChangesOnlyWhenItDiffers) {
  wsys_window w = open(51, [] { set_dialog_alpha(240, 100); });
  EXPECT_EQ(headless_window(w).alpha_calls, 0);
  send(w, WSYS_SET_FOCUS);
  EXPECT_EQ(headless_window(w).alpha, 240);
  EXPECT_EQ(record(w).has_focus, 1);
  send(w, WSYS_KILL_FOCUS);
  send(w, WSYS_SET_FOCUS);
  EXPECT_EQ(headless_window(w).alpha_calls, 1);
  send(main, WSYS_SET_FOCUS);
  EXPECT_EQ(headless_window(w).alpha, 100);
  send(main, WSYS_SET_FOCUS);
  EXPECT_EQ(headless_window(w).alpha_calls, 2);
}

TEST_F(WindowProcedures, CaretFollowsTheFocusedFieldAfterEachPaint) {
  for (int32_t n : {1, 2}) {
    set_ui_scale(n);
    wsys_window w = open(52, [] {
      create_edit(20, 20, 100, 20, 40, 1);
      create_button(20, 60, 60, 20, "b", 2);
      set_edit_text(u"abc", 1);
    });
    send(w, WSYS_SET_FOCUS);
    ASSERT_TRUE(headless_paint(w));
    wsys_caret c = headless_window(w).caret;
    ASSERT_TRUE(c.shown);
    const caret_geometry g = get_caret_geometry();
    EXPECT_EQ(c.x, g.x);
    EXPECT_EQ(c.y, g.y);
    EXPECT_EQ(c.height, g.height);
    EXPECT_EQ(c.width, 2 * n);
    EXPECT_GE(c.x, px(w, 1, 0));
    EXPECT_LT(c.x, px(w, 1, control(w, 1).x_size));
    // Focus to the button: the next paint destroys the caret.
    key(w, WSYS_KEY_DOWN, 0x09);
    EXPECT_EQ(record(w).focused_control->id, 2);
    headless_paint(w);
    EXPECT_FALSE(headless_window(w).caret.shown);
    // Back, then the focus leaves the window: gone without a paint.
    key(w, WSYS_KEY_DOWN, 0x09);
    headless_paint(w);
    EXPECT_TRUE(headless_window(w).caret.shown);
    send(w, WSYS_KILL_FOCUS);
    EXPECT_FALSE(headless_window(w).caret.shown);
    // Without the keyboard focus a paint makes no caret.
    record(w).focused_control->x_size += 0;
    repaint_dialog(record(w));
    headless_paint(w);
    EXPECT_FALSE(headless_window(w).caret.shown);
    close_dialog(52);
    gui_pump();
  }
}

TEST_F(WindowProcedures, PaintPresentsWhatPaintDialogDraws) {
  for (int32_t n : {1, 2}) {
    set_ui_scale(n);
    wsys_window w = open(53, [] {
      set_dialog_title("paint");
      create_button(20, 20, 80, 24, "OK", 1);
      create_checkbox(20, 60, 100, 20, 12, u"x", 2);
      create_edit(20, 90, 100, 20, 30, 3);
    });
    ASSERT_TRUE(headless_paint(w));
    headless_window_state s = headless_window(w);
    const dialog_record& d = record(w);
    const int32_t W = d.rect.right - d.rect.left, H = d.rect.bottom - d.rect.top;
    ASSERT_EQ(s.width, W);
    ASSERT_EQ(s.height, H);
    std::vector<uint32_t> direct(static_cast<size_t>(W) * H, 0);
    canvas c;
    init_canvas(c, direct, W, H);
    paint_dialog(c, d, {0, 0, W, H});
    EXPECT_EQ(s.picture, direct);
    // A click repaints just the checkbox: only its pixels change.
    send(w, WSYS_LBUTTON_DOWN, px(w, 2, 2), py(w, 2, 2), WSYS_HELD_LEFT);
    ASSERT_TRUE(headless_paint(w));
    std::vector<uint32_t> after = headless_window(w).picture;
    paint_dialog(c, d, {0, 0, W, H});
    EXPECT_EQ(after, direct);
    close_dialog(53);
    gui_pump();
  }
}

TEST_F(WindowProcedures, ActivationGivesKindsFiveAndSixWithTheOtherDialog) {
  wsys_window a = open(54, [] {});
  wsys_window b = open(55, [] {});
  recorded_events().clear();
  wsys_message m;
  m.kind = WSYS_ACTIVATE;
  m.active = 1;
  m.other = b;
  headless_send(a, m);
  auto act = events_of(DIALOG_EVENT_ACTIVATED);
  ASSERT_EQ(act.size(), 1u);
  EXPECT_EQ(act[0].dialog_id, 54);
  EXPECT_EQ(act[0].payload[7], 55);
  EXPECT_TRUE(main_events().empty());
  // From a window that is neither a dialog nor the main window: kind 4 to the client.
  m.active = 0;
  m.other = 999;
  headless_send(a, m);
  auto deact = events_of(DIALOG_EVENT_DEACTIVATED);
  ASSERT_EQ(deact.size(), 1u);
  EXPECT_EQ(deact[0].payload[7], 0);
  ASSERT_EQ(main_events().size(), 1u);
  EXPECT_EQ(main_events()[0].kind, MAIN_EVENT_ACTIVATION);
  EXPECT_EQ(main_events()[0].code, 0u);
}

TEST_F(WindowProcedures, DraggedItemsHoverAsKindsTwelveAndSeventeen) {
  wsys_window w = open(56, [] {
    create_edit(20, 20, 80, 20, 10, 1);
    create_listbox(120, 20, 100, 100, 16, 16, 40, 2);
  });
  const wsys_rect r = record(w).rect;
  send(w, WSYS_HIT_TEST, r.left + px(w, 1, 3), r.top + py(w, 1, 3));
  EXPECT_TRUE(events_of(12).empty());
  toolkit().drag_active = true;
  send(w, WSYS_MOUSE_MOVE, 5, 5, WSYS_HELD_LEFT);
  send(w, WSYS_HIT_TEST, r.left + px(w, 1, 3), r.top + py(w, 1, 3));
  send(w, WSYS_HIT_TEST, r.left + px(w, 2, 3), r.top + py(w, 2, 3));
  ASSERT_EQ(events_of(12).size(), 1u);
  EXPECT_EQ(events_of(12)[0].control_id, 1);
  ASSERT_EQ(events_of(17).size(), 1u);
  EXPECT_EQ(events_of(17)[0].control_id, 2);
  // A drop on the edit is kind 13; the release ends the drag.
  send(w, WSYS_LBUTTON_UP, px(w, 1, 3), py(w, 1, 3));
  ASSERT_EQ(events_of(13).size(), 1u);
  EXPECT_FALSE(toolkit().drag_active);
}

TEST_F(WindowProcedures, EditMouseGoesToItsBehaviourInInnerPixels) {
  wsys_window w = open(57, [] { create_edit(20, 20, 80, 20, 10, 1); });
  send(w, WSYS_LBUTTON_DOUBLE, px(w, 1, 4), py(w, 1, 6), WSYS_HELD_LEFT);
  send(w, WSYS_MOUSE_MOVE, px(w, 1, 9), py(w, 1, 6), WSYS_HELD_LEFT);
  send(w, WSYS_MOUSE_MOVE, px(w, 1, 9), py(w, 1, 6), WSYS_HELD_LEFT);  // repeated: dropped
  ASSERT_EQ(handed_inputs().size(), 2u);
  EXPECT_EQ(handed_inputs()[0].action, CONTROL_MOUSE_DOWN);
  EXPECT_EQ(handed_inputs()[0].x, control(w, 1).x + 4);
  EXPECT_EQ(handed_inputs()[0].y, control(w, 1).y + 6);
  EXPECT_EQ(handed_inputs()[1].action, CONTROL_MOUSE_DRAG);
}

TEST_F(WindowProcedures, DialogsFollowTheMainWindowWithinTheWorkArea) {
  headless_set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}});
  // Near the client's top-left, near its bottom, and a sizing one spanning it.
  wsys_window top = open(60, [] { set_dialog_position(10, 10); });
  wsys_window bottom = open(61, [] {
    set_dialog_position(10, 300);
    set_dialog_size(100, 250);
  });
  wsys_window tall = open(62, [] {
    set_dialog_resize_border(4);
    set_dialog_position(400, 0);
    set_dialog_size(100, 100);
  });
  // Stretch the tall one's bottom to the client's bottom edge.
  const int32_t client_bottom = MAIN_RECT.bottom - FRAME.border_y;
  record(tall).rect.bottom = client_bottom;
  const wsys_rect t0 = record(top).rect, b0 = record(bottom).rect, s0 = record(tall).rect;
  recorded_events().clear();
  // The main window moves right by 30 and grows by 40 downward.
  move_dialogs_with_main_window({130, 50, 930, 690});
  EXPECT_TRUE(recorded_events().empty());
  EXPECT_EQ(record(top).rect.left, t0.left + 30);
  EXPECT_EQ(record(top).rect.top, t0.top);
  EXPECT_EQ(record(bottom).rect.top, b0.top + 40);
  EXPECT_EQ(record(bottom).rect.bottom, b0.bottom + 40);
  EXPECT_EQ(record(tall).rect.top, s0.top);
  EXPECT_EQ(record(tall).rect.bottom, s0.bottom + 40);
  EXPECT_EQ(headless_window(bottom).rect.top, b0.top + 40);
  EXPECT_EQ(main_window_rect().right, 930);
  // Growing past the work area: the bottom-following dialog stops at its bottom.
  move_dialogs_with_main_window({130, 50, 930, 1190});
  EXPECT_EQ(record(bottom).rect.bottom, 1040);
}

TEST_F(WindowProcedures, MainWindowMessagesBecomeClientEvents) {
  send(main, WSYS_MOUSE_MOVE, 10, 20);
  send(main, WSYS_MOUSE_MOVE, 10, 20);  // repeated: dropped
  send(main, WSYS_LBUTTON_DOUBLE, 11, 21, WSYS_HELD_LEFT);
  send(main, WSYS_MOUSE_MOVE, 12, 22, WSYS_HELD_LEFT);
  send(main, WSYS_LBUTTON_UP, 12, 22);
  send(main, WSYS_RBUTTON_UP, 13, 23);
  send(main, WSYS_MOUSE_LEAVE);
  send(main, WSYS_CLOSE);
  struct expect {
    int32_t kind, word1, x, y;
  };
  const expect want[] = {{6, 0, 10, 20}, {7, 2, 11, 21}, {8, 0, 12, 22}, {9, 0, 12, 22},
                         {14, 0, 13, 23}, {11, 0, 0, 0}, {17, 0, 0, 0}};
  ASSERT_EQ(main_events().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    EXPECT_EQ(main_events()[i].kind, want[i].kind) << i;
    EXPECT_EQ(main_events()[i].code, uint32_t(want[i].word1)) << i;
    EXPECT_EQ(main_events()[i].x, want[i].x) << i;
    EXPECT_EQ(main_events()[i].y, want[i].y) << i;
  }
  // Minimizing, then restoring: kinds 3, then 1 and 2.
  main_events().clear();
  auto change = [&](wsys_rect r) {
    wsys_message m;
    m.kind = WSYS_POSITION_CHANGING;
    m.rect = r;
    headless_send(main, m);
    return m.rect;
  };
  change({-32000, -32000, -31840, -31970});
  ASSERT_EQ(main_events().size(), 1u);
  EXPECT_EQ(main_events()[0].kind, MAIN_EVENT_MINIMIZED);
  change(MAIN_RECT);
  ASSERT_EQ(main_events().size(), 3u);
  EXPECT_EQ(main_events()[1].kind, MAIN_EVENT_MOVED);
  EXPECT_EQ(main_events()[2].kind, MAIN_EVENT_RESIZED);
  EXPECT_EQ(main_events()[2].width, 800);
  // A maximization takes the work area grown by the frame.
  headless_set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}});
  send(main, WSYS_MAXIMIZE);
  wsys_rect got = change({0, 0, 10, 10});
  EXPECT_EQ(got.left, -8);
  EXPECT_EQ(got.bottom, 1048);
  EXPECT_EQ(main_window_rect().right, 1928);
}

// Control operations ask for a repaint of just their control.
TEST_F(WindowProcedures, ControlOperationsInvalidateTheirControl) {
  wsys_window w = open(63, [] {
    create_text(5, 5, 50, 20, 1);
    create_edit(60, 5, 80, 20, 20, 2);
    create_checkbox(150, 5, 80, 20, 12, u"c", 3);
    create_listbox(5, 40, 100, 100, 16, 16, 20, 4);
    create_vscroll(120, 40, 20, 100, 16, 5);
    create_window_control(150, 40, 60, 60, 6);
  });
  struct op {
    int32_t id;
    std::function<void()> run;
  };
  const std::vector<uint8_t> red(4 * 4 * 4, 0xFF);
  const op ops[] = {
      {1, [] { set_text("t", 1); }},
      {2, [] { set_edit_text(u"abc", 2); }},
      {2, [] { set_cursor_x(2, 2); }},
      {3, [] { set_checked(true, 3); }},
      {3, [] { enable_control(false, 3); }},
      {4, [] { insert_item(0, u"x", item_attributes{}, 4); }},
      {4, [] { select_item(1, true, 4); }},
      {5, [] { set_scroll_range(50, 5, 5); }},
      {6, [&red] { draw_image(0, 0, 4, 4, red, 6, true, true); }},
      {6, [] { fill_window_rect(0, 0, 3, 3, 6); }},
  };
  for (const op& o : ops) {
    headless_paint(w);
    ASSERT_FALSE(headless_window(w).has_invalid);
    int32_t done = 0;
    event_step() = [&](const dialog_event& e) {
      if (e.kind == DIALOG_EVENT_POSTED) {
        o.run();
        done = 1;
      }
    };
    post_to_dialog(63, 1);
    gui_pump();
    event_step() = nullptr;
    ASSERT_EQ(done, 1);
    headless_window_state s = headless_window(w);
    ASSERT_TRUE(s.has_invalid) << o.id;
    EXPECT_EQ(s.invalid.left, px(w, o.id, 0)) << o.id;
    EXPECT_EQ(s.invalid.top, py(w, o.id, 0)) << o.id;
    EXPECT_EQ(s.invalid.right, px(w, o.id, control(w, o.id).x_size)) << o.id;
    EXPECT_EQ(s.invalid.bottom, py(w, o.id, control(w, o.id).y_size)) << o.id;
  }
}

TEST_F(WindowProcedures, DialogTextColorGoesToTheControlsMadeAfterIt) {
  wsys_window w = open(64, [] {
    create_text(5, 5, 50, 20, 1);
    set_dialog_text_color(0x7F123456);
    create_text(60, 5, 50, 20, 2);
  });
  EXPECT_EQ(control(w, 1).font.color, 0);
  EXPECT_EQ(control(w, 2).font.color, 0x123456);
}

TEST_F(WindowProcedures, PostedCodesAndRawMouseReachTheClient) {
  std::thread poster([] { post_to_main_window(0x12345); });
  poster.join();
  EXPECT_TRUE(main_events().empty());
  gui_pump();
  ASSERT_EQ(main_events().size(), 1u);
  EXPECT_EQ(main_events()[0].kind, MAIN_EVENT_CODE);
  EXPECT_EQ(main_events()[0].command, 0x2345);
  main_events().clear();
  main_window_raw_mouse(3, -4, 0, 0);
  main_window_raw_mouse(0, 0, 0x1 | 0x4, 0);
  main_window_raw_mouse(0, 0, 0x400, -360);
  main_window_raw_mouse(0, 0, 0, 0);
  struct expect {
    int32_t kind, x, y;
  };
  const expect want[] = {{19, 3, -4}, {20, 0, 0}, {21, 0, 0}, {12, 0, -3}};
  ASSERT_EQ(main_events().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    EXPECT_EQ(main_events()[i].kind, want[i].kind) << i;
    EXPECT_EQ(main_events()[i].x, want[i].x) << i;
    EXPECT_EQ(main_events()[i].y, want[i].y) << i;
  }
}

TEST_F(WindowProcedures, HitTestSetsTheWindowsCursor) {
  wsys_window w = open(65, [] {
    create_edit(100, 5, 80, 20, 10, 2);
    create_combo(10, 5, 80, 22, 16, 16, 20, 4, 3);
  });
  const wsys_rect r = record(w).rect;
  send(w, WSYS_HIT_TEST, r.left + px(w, 2, 2), r.top + py(w, 2, 2));
  EXPECT_EQ(headless_window(w).cursor, WSYS_CURSOR_IBEAM);
  send(w, WSYS_HIT_TEST, r.left + 150, r.top + 150);
  EXPECT_EQ(headless_window(w).cursor, WSYS_CURSOR_ARROW);
  // A combo's text field has the I-beam, its arrow box the arrow.
  send(w, WSYS_HIT_TEST, r.left + px(w, 3, 3), r.top + py(w, 3, 3));
  EXPECT_EQ(headless_window(w).cursor, WSYS_CURSOR_IBEAM);
  send(w, WSYS_HIT_TEST, r.left + px(w, 3, control(w, 3).x_size - 2), r.top + py(w, 3, 3));
  EXPECT_EQ(headless_window(w).cursor, WSYS_CURSOR_ARROW);
  // A press on the title bar (the move's start) gives no dialog event.
  recorded_events().clear();
  send(w, WSYS_NC_LBUTTON_DOWN, r.left + 100, r.top + 5, WSYS_HELD_LEFT);
  EXPECT_TRUE(recorded_events().empty());
}

TEST_F(WindowProcedures, HugeWindowRequestsAreCutToTheSideLimit) {
  std::function<void(const dialog_event&)> answer = [](const dialog_event& e) {
    if (e.kind == DIALOG_EVENT_SIZE) set_dialog_size(e.payload[5], e.payload[6]);
  };
  wsys_window w = open(66, [] {});
  event_step() = answer;
  wsys_message m;
  m.kind = WSYS_POSITION_CHANGING;
  m.rect = record(w).rect;
  m.rect.right = m.rect.left + 100000;
  m.rect.bottom = m.rect.top + 5;
  headless_send(w, m);
  event_step() = nullptr;
  EXPECT_EQ(m.rect.right - m.rect.left, WINDOW_SIDE_LIMIT);
  EXPECT_EQ(m.rect.bottom - m.rect.top, 5);
  wsys_message main_request;
  main_request.kind = WSYS_POSITION_CHANGING;
  main_request.rect = {0, 0, 70000, 2000000000};
  headless_send(main, main_request);
  EXPECT_EQ(main_request.rect.right, WINDOW_SIDE_LIMIT);
  EXPECT_EQ(main_request.rect.bottom, WINDOW_SIDE_LIMIT);
  EXPECT_EQ(main_window_rect().right, WINDOW_SIDE_LIMIT);
}

TEST(BackgroundPicture, SourceRectangleCropsToTheClientAspect) {
  struct c {
    int32_t bw, bh, cw, ch;
    wsys_rect want;
  };
  const c cases[] = {{200, 100, 100, 100, {50, 0, 100, 100}},
                     {100, 200, 100, 100, {0, 50, 100, 100}},
                     {160, 90, 1600, 900, {0, 0, 160, 90}},
                     {1, 1, 1000, 10, {0, 0, 1, 1}}};
  for (const c& k : cases) {
    wsys_rect r = background_source_rect(k.bw, k.bh, k.cw, k.ch);
    EXPECT_EQ(r.left, k.want.left);
    EXPECT_EQ(r.top, k.want.top);
    EXPECT_EQ(r.right, k.want.right);
    EXPECT_EQ(r.bottom, k.want.bottom);
  }
}

}  // namespace
