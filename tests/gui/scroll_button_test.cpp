// Scroll controls, buttons and radiobuttons in a real dialog on the
// headless window system, driven by injected mouse and key messages.
#include <string>
#include <vector>

#include "gui/gui_fatal.h"
#include "dialog_input.h"

namespace {

using ScrollControl = DialogInput;
using ScrollControlDeath = DialogInput;
using Buttons = DialogInput;
using Radiobuttons = DialogInput;

// The positions (both words) of the kind-22 events since the last clear.
std::vector<int32_t> scroll_positions(DialogInput& t) {
  std::vector<int32_t> out;
  for (const dialog_event& e : t.events_of(22)) {
    EXPECT_EQ(e.payload[3], e.payload[4]);
    out.push_back(e.payload[3]);
  }
  return out;
}

// A vertical bar 16 x 180 with arrow boxes of 16: total 100, page 10
// give a thumb of 14 on a track of 148 (134 pixels free).
void open_vertical(DialogInput& t) {
  t.open(70, [] { create_vscroll(20, 20, 16, 180, 16, 1); }, 260);
}

TEST_F(ScrollControl, ArrowAtTheStartSendsNothingTheTrackPagesTheKeysGoToTheEnds) {
  open_vertical(*this);
  ASSERT_EQ(control(1).y_size, 180);
  click(1, 8, 8);  // the up arrow at position 0
  EXPECT_TRUE(events_of(22).empty());
  EXPECT_EQ(control(1).scroll.position, 1);
  click(1, 8, 120);  // the track below the thumb
  EXPECT_EQ(scroll_positions(*this), std::vector<int32_t>{10});
  EXPECT_EQ(control(1).scroll.thumb_grab, 0);
  click(1, 8, 20);  // the track above the thumb
  click(1, 8, 175);  // the down arrow
  recorded_events().clear();
  key_message(WSYS_KEY_DOWN, 0x23);  // End
  key_message(WSYS_KEY_DOWN, 0x23);
  key_message(WSYS_KEY_DOWN, 0x28);  // Down at the end
  key_message(WSYS_KEY_DOWN, 0x24);  // Home
  key_message(WSYS_KEY_DOWN, 0x28);
  key_message(WSYS_KEY_DOWN, 0x22);  // PgDn
  key_message(WSYS_KEY_DOWN, 0x21);  // PgUp
  key_message(WSYS_KEY_DOWN, 0x26);  // Up
  key_message(WSYS_KEY_DOWN, 0x22, WSYS_HELD_CTRL);  // Ctrl+PgDn
  key_message(WSYS_KEY_DOWN, 0x24, WSYS_HELD_CTRL);  // Ctrl+Home
  EXPECT_EQ(scroll_positions(*this), (std::vector<int32_t>{90, 0, 1, 11, 1, 0, 90, 0}));
}

TEST_F(ScrollControl, LeftAndRightAreNotItsKeysTheyMoveTheFocus) {
  open(71, [] {
    create_vscroll(20, 20, 16, 180, 16, 1);
    create_button(60, 20, 60, 24, "b", 2);
  }, 260);
  key_message(WSYS_KEY_DOWN, 0x27);
  EXPECT_EQ(record().focused_control, &control(2));
  EXPECT_TRUE(events_of(22).empty());
}

TEST_F(ScrollControl, WheelStepsByTheStepAwayFromTheUserTowardsTheStart) {
  open(72, [] {
    create_vscroll(20, 20, 16, 180, 16, 1);
    set_scroll_step(3, 1);
  }, 260);
  click(1, 8, 120);
  recorded_events().clear();
  wsys_message m;
  m.kind = WSYS_MOUSE_WHEEL;
  m.wheel = -240;  // two notches towards the user
  headless_send(w, m);
  m.wheel = 120;
  headless_send(w, m);
  m.wheel = 12000;  // far past the start
  headless_send(w, m);
  EXPECT_EQ(scroll_positions(*this), (std::vector<int32_t>{16, 13, 0}));
}

TEST_F(ScrollControl, TheThumbFollowsTheDragUntilTheRelease) {
  open_vertical(*this);
  const int32_t x = px(1, 8);
  send(WSYS_LBUTTON_DOWN, x, py(1, 20), WSYS_HELD_LEFT);  // on the thumb
  EXPECT_EQ(control(1).scroll.thumb_grab, 20);
  send(WSYS_MOUSE_MOVE, x, py(1, 96), WSYS_HELD_LEFT);    // 1 + 90 x 76 / 134
  send(WSYS_MOUSE_MOVE, x, py(1, 500), WSYS_HELD_LEFT);   // past the end: kept within the track
  send(WSYS_MOUSE_MOVE, x, py(1, 20), WSYS_HELD_LEFT);
  send(WSYS_LBUTTON_UP, x, py(1, 20));
  EXPECT_EQ(control(1).scroll.thumb_grab, 0);
  send(WSYS_MOUSE_MOVE, x, py(1, 100), WSYS_HELD_LEFT);   // no drag any more
  EXPECT_EQ(scroll_positions(*this), (std::vector<int32_t>{51, 90, 0}));
}

TEST_F(ScrollControl, APageLargerThanTheRangeLeavesOnlyPositionZero) {
  open(73, [] {
    create_vscroll(20, 20, 16, 180, 16, 1);
    set_scroll_range(5, 10, 1);
  }, 260);
  key_message(WSYS_KEY_DOWN, 0x23);
  key_message(WSYS_KEY_DOWN, 0x22);
  click(1, 8, 175);
  EXPECT_TRUE(events_of(22).empty());
  EXPECT_EQ(control(1).scroll.position, 1);
}

TEST_F(ScrollControl, AHorizontalBarTakesTheXCoordinate) {
  open(74, [] { create_hscroll(20, 20, 200, 16, 16, 1); });
  const scroll_state& s = control(1).scroll;
  EXPECT_EQ(s.vertical, 0);
  EXPECT_EQ(s.position, 1);
  EXPECT_EQ(s.total, 100);
  EXPECT_EQ(s.page, 10);
  EXPECT_EQ(s.arrow_box, 16);
  EXPECT_EQ(s.step, 1);
  click(1, 195, 8);  // the right arrow box
  click(1, 100, 8);  // the track right of the thumb
  click(1, 4, 8);    // the left arrow box
  EXPECT_EQ(scroll_positions(*this), (std::vector<int32_t>{1, 11, 10}));
}

TEST_F(ScrollControlDeath, HorizontalArrowBoxOutOfRangeStops) {
  for (int32_t arrow : {3, 10}) {
    const std::string message = "Gui - Fatal Error: arrow_box_width (=" + std::to_string(arrow) +
                                ") must be in range 4 .. 9";
    EXPECT_DEATH(open(75, [arrow] { create_hscroll(0, 0, 20, 10, arrow, 5); }), literal(message));
  }
}

TEST_F(Buttons, AReleaseAnywhereSendsSevenLosingTheMouseSendsNothing) {
  open(76, [] { create_button(20, 20, 80, 24, "OK", 3); });
  send(WSYS_LBUTTON_DOWN, px(3, 5), py(3, 5), WSYS_HELD_LEFT);
  send(WSYS_MOUSE_MOVE, 280, 180, WSYS_HELD_LEFT);
  send(WSYS_LBUTTON_UP, 280, 180);
  EXPECT_EQ(events_of(DIALOG_EVENT_BUTTON).size(), 1u);
  send(WSYS_LBUTTON_DOWN, px(3, 5), py(3, 5), WSYS_HELD_LEFT);
  send(WSYS_MOUSE_LEAVE);
  EXPECT_FALSE(control(3).pressed);
  send(WSYS_LBUTTON_UP, px(3, 5), py(3, 5));  // the press already ended
  EXPECT_EQ(events_of(DIALOG_EVENT_BUTTON).size(), 1u);
}

TEST_F(Buttons, SpaceReleasedOrTheKeyboardLostReleasesWithSeven) {
  open(77, [] {
    create_button(20, 20, 80, 24, "OK", 3);
    create_button(120, 20, 80, 24, "No", 4);
  });
  type(u" ");
  EXPECT_TRUE(control(3).pressed);
  EXPECT_TRUE(events_of(DIALOG_EVENT_BUTTON).empty());
  key_message(WSYS_KEY_UP, 0x20);
  EXPECT_FALSE(control(3).pressed);
  EXPECT_EQ(events_of(DIALOG_EVENT_BUTTON).size(), 1u);
  type(u" ");
  send(WSYS_KILL_FOCUS);
  EXPECT_FALSE(control(3).pressed);
  ASSERT_EQ(events_of(DIALOG_EVENT_BUTTON).size(), 2u);
  EXPECT_EQ(events_of(DIALOG_EVENT_BUTTON)[1].control_id, 3);
  send(WSYS_KILL_FOCUS);  // nothing pressed: nothing sent
  EXPECT_EQ(events_of(DIALOG_EVENT_BUTTON).size(), 2u);
}

TEST_F(Buttons, EnterMovesTheFocusInsteadOfPressing) {
  open(78, [] {
    create_button(20, 20, 80, 24, "OK", 3);
    create_button(120, 20, 80, 24, "No", 4);
  });
  key_message(WSYS_KEY_DOWN, 0x0D);
  type(u"\r");
  key_message(WSYS_KEY_UP, 0x0D);
  EXPECT_FALSE(control(3).pressed);
  EXPECT_TRUE(events_of(DIALOG_EVENT_BUTTON).empty());
  EXPECT_EQ(record().focused_control, &control(4));
  ASSERT_EQ(events_of(DIALOG_EVENT_FOCUS).size(), 1u);
  EXPECT_EQ(events_of(DIALOG_EVENT_FOCUS)[0].payload[0], 13);
}

TEST_F(Radiobuttons, GroupsExcludeEachOtherAndAChosenOneSendsNineAgain) {
  open(79, [] {
    create_radiobutton(20, 20, 100, 20, 12, u"a", 1, 1);
    create_radiobutton(20, 45, 100, 20, 12, u"b", 2, 1);
    create_radiobutton(20, 70, 100, 20, 12, u"c", 3, 2);
    create_radiobutton(20, 95, 100, 20, 12, u"d", 4, 1);
    create_radiobutton(20, 120, 100, 20, 12, u"e", 5);
  });
  EXPECT_EQ(control(1).group, 1);
  EXPECT_EQ(control(5).group, 0);
  click(3, 5, 5);
  click(1, 5, 5);
  click(5, 5, 5);
  EXPECT_TRUE(control(1).checked);
  EXPECT_TRUE(control(3).checked);
  EXPECT_TRUE(control(5).checked);
  click(2, 5, 5);
  EXPECT_FALSE(control(1).checked);
  EXPECT_TRUE(control(2).checked);
  EXPECT_TRUE(control(3).checked);  // another group
  EXPECT_TRUE(control(5).checked);
  click(2, 5, 5);
  EXPECT_TRUE(control(2).checked);
  std::vector<int32_t> chosen;
  for (const dialog_event& e : events_of(9)) chosen.push_back(e.control_id);
  EXPECT_EQ(chosen, (std::vector<int32_t>{3, 1, 5, 2, 2}));
  // Space chooses the focused one: 4 is after 2 in the list, the round wraps.
  key_message(WSYS_KEY_DOWN, 0x28);
  key_message(WSYS_KEY_DOWN, 0x28);
  ASSERT_EQ(record().focused_control, &control(4));
  type(u" ");
  EXPECT_TRUE(control(4).checked);
  EXPECT_FALSE(control(2).checked);
  EXPECT_EQ(events_of(9).size(), 6u);
}

TEST_F(Radiobuttons, OneThatIsNotEditableIgnoresClicksAndSpace) {
  bool built = false;
  open(80, [&] {
    create_radiobutton(20, 20, 100, 20, 12, u"a", 1, 1);
    create_radiobutton(20, 45, 100, 20, 12, u"b", 2, 1);
    set_editable(false, 2);
    built = true;
  });
  ASSERT_TRUE(built);
  click(1, 5, 5);
  click(2, 5, 5);
  EXPECT_EQ(record().focused_control, &control(2));
  type(u" ");
  EXPECT_TRUE(control(1).checked);
  EXPECT_FALSE(control(2).checked);
  EXPECT_EQ(events_of(9).size(), 1u);
  EXPECT_EQ(record().focused_control, &control(2));  // Space was its key all the same
}

}  // namespace
