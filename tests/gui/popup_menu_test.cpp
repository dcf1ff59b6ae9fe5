// Popup menus on the headless window system: the level sizes, submenus
// placed against the main window's client area (to the left at the right
// edge, shifted up at the bottom), the highlight, disabled items, and a
// chosen command running once, after every menu dialog has gone.
#include "gui/popup_menu.h"

#include <vector>

#include "gui/fonts.h"
#include "gui/paint_primitives.h"
#include "gui/window_procedures.h"
#include "gui_test_support.h"
#include "platform/wsys/headless.h"

namespace {

constexpr wsys_rect MAIN_RECT{100, 50, 900, 650};
constexpr wsys_frame FRAME{8, 8, 23};
// The main window's client area, logical units at scale 1.
constexpr int32_t CLIENT_W = 800 - 16, CLIENT_H = 600 - 16 - 23;
constexpr int32_t BASE = POPUP_MENU_DIALOG;

struct ran_command {
  int64_t code;
  intptr_t context;
  bool menus_open;  // any menu dialog window still there when it ran
};
std::vector<ran_command>& ran() {
  static std::vector<ran_command> r;
  return r;
}
std::vector<wsys_window>& menu_windows() {
  static std::vector<wsys_window> w;
  return w;
}

void command(int64_t code, intptr_t context) {
  bool open = false;
  for (wsys_window w : menu_windows())
    if (dialog_of_window(w)) open = true;
  for (int32_t i = 0; i < 3; i++)
    if (find_dialog_window(BASE + i)) open = true;
  ran().push_back({code, context, open});
}

int main_codes = 0;
void client_events(main_event* e) {
  if (e->kind == MAIN_EVENT_CODE && e->command == MENU_COMMAND_CODE) {
    main_codes++;
    run_pending_menu_command();
  }
}

std::shared_ptr<const menu_items> submenu_of(std::vector<std::u16string> texts, int checked = -1,
                                             int64_t first_code = 100) {
  menu_items items;
  for (size_t i = 0; i < texts.size(); i++)
    menu_add_item(items, texts[i], true, static_cast<int>(i) == checked, nullptr,
                  first_code + static_cast<int64_t>(i), command);
  return std::make_shared<const menu_items>(std::move(items));
}

struct PopupMenu : GuiTest {
  wsys_window main = 0;
  void SetUp() override {
    headless_reset();
    GuiTest::SetUp();
    main = headless_add_window(MAIN_RECT, FRAME);
    headless_set_main_window(main);
    close_menu_levels(BASE, 0);
    run_pending_menu_command();
    ran().clear();
    menu_windows().clear();
    main_codes = 0;
    set_main_event_procedure(client_events);
  }
  void TearDown() override {
    close_menu_levels(BASE, 0);
    set_main_event_procedure(nullptr);
    GuiTest::TearDown();
    headless_reset();
  }
  // The top menu: "Open", "More" (with the submenu), "Gone" (disabled, with
  // a submenu), "Quit" (disabled).
  menu_items top_menu(std::shared_ptr<const menu_items> more) {
    menu_items items;
    menu_add_item(items, u"Open", true, false, nullptr, 1, command);
    menu_add_item(items, u"More", true, false, more, 2, command);
    menu_add_item(items, u"Gone", false, false, submenu_of({u"Hidden"}), 3, command);
    menu_add_item(items, u"Quit", false, false, nullptr, 4, command);
    return items;
  }
  wsys_window level_window(int32_t level) { return find_dialog_window(BASE + level); }
  void send(wsys_window w, uint32_t kind, int32_t x, int32_t y, uint32_t held = 0) {
    wsys_message m;
    m.kind = kind;
    m.x = x;
    m.y = y;
    m.held = held;
    headless_send(w, m);
  }
  // A left click at (x, y) of a level's window.
  void click(int32_t level, int32_t x, int32_t y) {
    wsys_window w = level_window(level);
    ASSERT_NE(w, 0u);
    send(w, WSYS_MOUSE_MOVE, x, y);
    send(w, WSYS_LBUTTON_DOWN, x, y, WSYS_HELD_LEFT);
    send(w, WSYS_LBUTTON_UP, x, y);
  }
  void rect(int32_t level, int32_t& x, int32_t& y, int32_t& w, int32_t& h) {
    menu_level_rect(level, x, y, w, h);
  }
};

TEST_F(PopupMenu, LevelSizeIsTheWidestTextAndTwentyTwoARow) {
  menu_items items;
  menu_add_item(items, u"a", true, false, nullptr, 1, command);
  menu_add_item(items, u"a much longer text", true, false, nullptr, 2, command);
  menu_add_item(items, u"mid", true, false, nullptr, 3, command);
  int32_t w = 0, h = 0;
  menu_level_size(items, w, h);
  font_record f;
  set_menu_font(f);
  EXPECT_EQ(std::string(f.face), "Arial");
  EXPECT_EQ(f.height, 16);
  EXPECT_EQ(f.color, 0xBBBBBB);
  EXPECT_EQ(f.style, 0);
  const int32_t widest = font_text_width(f, u"a much longer text");
  EXPECT_GT(widest, font_text_width(f, u"mid"));
  EXPECT_EQ(w, widest + 46);
  EXPECT_EQ(h, 66);
}

TEST_F(PopupMenu, TopMenuOpensAsTheBaseDialogWhereAsked) {
  show_popup_menu(BASE, top_menu(submenu_of({u"One", u"Two"})), 50, 40, 7);
  wsys_window w = level_window(0);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(level_window(1), 0u);
  int32_t x, y, mw, mh;
  rect(0, x, y, mw, mh);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 40);
  EXPECT_EQ(mh, 4 * MENU_ROW_HEIGHT);
  headless_window_state s = headless_window(w);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.rect.left, MAIN_RECT.left + FRAME.border_x + 50);
  EXPECT_EQ(s.rect.top, MAIN_RECT.top + FRAME.border_y + FRAME.caption + 40);
  EXPECT_EQ(s.rect.bottom - s.rect.top, mh);
  EXPECT_EQ(headless_focus(), w);
  // A second menu replaces the first.
  show_popup_menu(BASE, top_menu(submenu_of({u"One"})), 80, 90, 8);
  gui_pump();
  EXPECT_TRUE(headless_window(w).destroyed);
  ASSERT_NE(level_window(0), 0u);
  rect(0, x, y, mw, mh);
  EXPECT_EQ(x, 80);
}

TEST_F(PopupMenu, SubmenuPlacement) {
  struct placement_case {
    int32_t top_x, top_y;
    int32_t hovered;       // item of the top menu (1: "More")
    bool opens_left, shifted_up;
  };
  // The submenu has four items (88 high); "More" is row 1 of the top menu.
  const placement_case cases[] = {
      {10, 10, 1, false, false},
      {CLIENT_W - 120, 10, 1, true, false},
      {10, CLIENT_H - 100, 1, false, true},
      {10, CLIENT_H - 130, 1, false, false},
      {CLIENT_W - 120, CLIENT_H - 100, 1, true, true},
  };
  for (const placement_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.top_x << ", " << c.top_y);
    show_popup_menu(BASE, top_menu(submenu_of({u"One", u"Two", u"Three", u"Four"})), c.top_x,
                    c.top_y, 0);
    menu_hover(BASE, 0, c.hovered * MENU_ROW_HEIGHT + 5);
    ASSERT_TRUE(menu_level_open(1));
    ASSERT_NE(level_window(1), 0u);
    int32_t x0, y0, w0, h0, x1, y1, w1, h1;
    rect(0, x0, y0, w0, h0);
    rect(1, x1, y1, w1, h1);
    EXPECT_EQ(menu_level_highlight(0), MENU_ROW_HEIGHT);
    EXPECT_EQ(h1, 4 * MENU_ROW_HEIGHT);
    const int32_t row = y0 + MENU_ROW_HEIGHT;
    if (c.opens_left) {
      EXPECT_EQ(x1, x0 - w1 - 2);
      EXPECT_GE(x0 + w0 + 2 + w1, CLIENT_W);
    } else {
      EXPECT_EQ(x1, x0 + w0 + 2);
      EXPECT_LT(x1 + w1, CLIENT_W);
    }
    if (c.shifted_up) {
      // Its last row lines up with the parent's item.
      EXPECT_EQ(y1, row - h1 + MENU_ROW_HEIGHT);
      EXPECT_EQ(y1 + h1 - MENU_ROW_HEIGHT, row);
    } else {
      EXPECT_EQ(y1, row);
    }
    // The dialog window stands there too.
    headless_window_state s = headless_window(level_window(1));
    EXPECT_EQ(s.rect.left, MAIN_RECT.left + FRAME.border_x + x1);
    EXPECT_EQ(s.rect.top, MAIN_RECT.top + FRAME.border_y + FRAME.caption + y1);
    close_menu_levels(BASE, 0);
    gui_pump();
  }
}

TEST_F(PopupMenu, HighlightFollowsTheMouseAndStartsOnTheFirstCheckedItem) {
  show_popup_menu(BASE, top_menu(submenu_of({u"One", u"Two", u"Three"}, 2)), 10, 10, 0);
  EXPECT_EQ(menu_level_highlight(0), 0);
  wsys_window w = level_window(0);
  // The mouse over row 3 ("Quit") through the window's messages.
  send(w, WSYS_MOUSE_MOVE, 20, 3 * MENU_ROW_HEIGHT + 4);
  EXPECT_EQ(menu_level_highlight(0), 3 * MENU_ROW_HEIGHT);
  EXPECT_FALSE(menu_level_open(1));
  send(w, WSYS_MOUSE_MOVE, 20, MENU_ROW_HEIGHT + 4);
  EXPECT_EQ(menu_level_highlight(0), MENU_ROW_HEIGHT);
  ASSERT_TRUE(menu_level_open(1));
  EXPECT_EQ(menu_level_highlight(1), 2 * MENU_ROW_HEIGHT);
  // Moving within the same item keeps the submenu; moving off closes it.
  wsys_window sub = level_window(1);
  send(w, WSYS_MOUSE_MOVE, 22, MENU_ROW_HEIGHT + 10);
  EXPECT_EQ(level_window(1), sub);
  send(w, WSYS_MOUSE_MOVE, 22, 5);
  EXPECT_FALSE(menu_level_open(1));
  EXPECT_EQ(level_window(1), 0u);
  gui_pump();
  EXPECT_TRUE(headless_window(sub).destroyed);
  EXPECT_EQ(headless_focus(), w);
}

TEST_F(PopupMenu, PainterShowsTheHighlightedRow) {
  show_popup_menu(BASE, top_menu(submenu_of({u"One"})), 10, 10, 0);
  wsys_window w = level_window(0);
  send(w, WSYS_MOUSE_MOVE, 20, 4);
  headless_paint(w);
  headless_window_state s = headless_window(w);
  ASSERT_EQ(s.picture.size(), static_cast<size_t>(s.width) * s.height);
  auto pixel = [&](int32_t x, int32_t y) { return s.picture[static_cast<size_t>(y) * s.width + x] & 0xFFFFFF; };
  const uint32_t highlight = pixel(3, 2), plain = pixel(3, MENU_ROW_HEIGHT + 2);
  EXPECT_NE(highlight, plain);
  EXPECT_EQ(pixel(3, 3 * MENU_ROW_HEIGHT + 2), plain);
  // Row 0 highlighted: only it changes when the highlight moves.
  send(w, WSYS_MOUSE_MOVE, 20, 3 * MENU_ROW_HEIGHT + 4);
  headless_paint(w);
  s = headless_window(w);
  EXPECT_EQ(pixel(3, 2), plain);
  // "Quit" is disabled: it is never shown highlighted.
  EXPECT_EQ(pixel(3, 3 * MENU_ROW_HEIGHT + 2), plain);
  // Some text of each row is drawn in the font's or the disabled colour.
  auto row_has = [&](int32_t row, uint32_t color) {
    for (int32_t y = row * MENU_ROW_HEIGHT; y < (row + 1) * MENU_ROW_HEIGHT; y++)
      for (int32_t x = 0; x < s.width; x++)
        if (pixel(x, y) == color) return true;
    return false;
  };
  EXPECT_TRUE(row_has(0, 0xBBBBBB));
  EXPECT_FALSE(row_has(3, 0xBBBBBB));
}

TEST_F(PopupMenu, DisabledItemWithSubmenuOpensNothing) {
  show_popup_menu(BASE, top_menu(submenu_of({u"One"})), 10, 10, 0);
  menu_hover(BASE, 0, MENU_ROW_HEIGHT + 3);  // "More" opens
  ASSERT_TRUE(menu_level_open(1));
  menu_hover(BASE, 0, 2 * MENU_ROW_HEIGHT + 3);  // "Gone": disabled, with a submenu
  EXPECT_EQ(menu_level_highlight(0), 2 * MENU_ROW_HEIGHT);
  EXPECT_FALSE(menu_level_open(1));
  EXPECT_EQ(level_window(1), 0u);
  // A click on it does nothing either.
  menu_click(BASE, 0, 2 * MENU_ROW_HEIGHT + 3);
  EXPECT_TRUE(menu_level_open(0));
}

TEST_F(PopupMenu, ClickOnDisabledItemOrOnASubmenuItemDoesNothing) {
  show_popup_menu(BASE, top_menu(submenu_of({u"One"})), 10, 10, 5);
  wsys_window w = level_window(0);
  click(0, 20, 3 * MENU_ROW_HEIGHT + 5);  // "Quit", disabled
  click(0, 20, MENU_ROW_HEIGHT + 5);      // "More", a submenu
  for (int i = 0; i < 5; i++) gui_pump();
  EXPECT_TRUE(menu_level_open(0));
  EXPECT_EQ(level_window(0), w);
  EXPECT_FALSE(headless_window(w).destroyed);
  EXPECT_EQ(main_codes, 0);
  EXPECT_TRUE(ran().empty());
  EXPECT_FALSE(run_pending_menu_command());
}

TEST_F(PopupMenu, CommandFromASubmenuRunsOnceAfterEveryMenuClosed) {
  show_popup_menu(BASE, top_menu(submenu_of({u"One", u"Two", u"Three"}, -1, 200)), 10, 10, 42);
  menu_windows().push_back(level_window(0));
  // Into "More", then down to "Two" of the submenu, and a click there.
  send(level_window(0), WSYS_MOUSE_MOVE, 20, MENU_ROW_HEIGHT + 5);
  ASSERT_NE(level_window(1), 0u);
  menu_windows().push_back(level_window(1));
  click(1, 20, MENU_ROW_HEIGHT + 5);
  // Chosen, not run yet: it waits for the client's event procedure.
  EXPECT_TRUE(ran().empty());
  EXPECT_FALSE(menu_level_open(0));
  EXPECT_FALSE(menu_level_open(1));
  ASSERT_TRUE(pump_until([] { return !ran().empty(); }));
  for (int i = 0; i < 5; i++) gui_pump();
  ASSERT_EQ(ran().size(), 1u);
  EXPECT_EQ(ran()[0].code, 201);
  EXPECT_EQ(ran()[0].context, 42);
  EXPECT_FALSE(ran()[0].menus_open);
  EXPECT_EQ(main_codes, 1);
  for (wsys_window w : menu_windows()) EXPECT_TRUE(headless_window(w).destroyed);
  // Once: the pending command is gone.
  EXPECT_FALSE(run_pending_menu_command());
  EXPECT_EQ(ran().size(), 1u);
}

TEST_F(PopupMenu, CommandFromTheTopMenu) {
  show_popup_menu(BASE, top_menu(submenu_of({u"One"})), 10, 10, 9);
  click(0, 20, 5);  // "Open"
  ASSERT_TRUE(pump_until([] { return !ran().empty(); }));
  EXPECT_EQ(ran()[0].code, 1);
  EXPECT_EQ(ran()[0].context, 9);
  EXPECT_FALSE(ran()[0].menus_open);
}

TEST_F(PopupMenu, ReleaseOutsideTheMenuChoosesNothing) {
  show_popup_menu(BASE, top_menu(submenu_of({u"One"})), 10, 10, 0);
  wsys_window w = level_window(0);
  send(w, WSYS_LBUTTON_DOWN, 20, 5, WSYS_HELD_LEFT);
  send(w, WSYS_LBUTTON_UP, 20, 500);
  for (int i = 0; i < 5; i++) gui_pump();
  EXPECT_TRUE(menu_level_open(0));
  EXPECT_FALSE(run_pending_menu_command());
}

TEST_F(PopupMenu, LosingTheFocusToAnotherWindowClosesTheMenu) {
  uint64_t now = 1000;
  static uint64_t* clock = nullptr;
  clock = &now;
  gui_set_clock([] { return *clock; });
  show_popup_menu(BASE, top_menu(submenu_of({u"One"})), 10, 10, 0);
  wsys_window w = level_window(0);
  send(w, WSYS_MOUSE_MOVE, 20, MENU_ROW_HEIGHT + 5);
  wsys_window sub = level_window(1);
  ASSERT_NE(sub, 0u);
  // The focus moves to the submenu: the menu stays.
  wsys_message m;
  m.kind = WSYS_SET_FOCUS;
  headless_send(sub, m);
  m = {};
  m.kind = WSYS_ACTIVATE;
  m.active = 0;
  m.other = sub;
  headless_send(w, m);
  now += 200;
  gui_pump();
  EXPECT_TRUE(menu_level_open(0));
  // Then away to the main window: the menu closes.
  m = {};
  m.kind = WSYS_KILL_FOCUS;
  headless_send(sub, m);
  m = {};
  m.kind = WSYS_ACTIVATE;
  m.active = 0;
  m.other = main;
  headless_send(sub, m);
  now += 200;
  gui_pump();
  EXPECT_FALSE(menu_level_open(0));
  EXPECT_FALSE(menu_level_open(1));
  gui_pump();
  EXPECT_TRUE(headless_window(w).destroyed);
  gui_set_clock(nullptr);
}

TEST_F(PopupMenu, AtMouseUsesTheMainWindowsLastMousePosition) {
  send(main, WSYS_MOUSE_MOVE, 123, 77);
  show_popup_menu_at_mouse(BASE, top_menu(submenu_of({u"One"})), 0);
  int32_t x, y, w, h;
  rect(0, x, y, w, h);
  EXPECT_EQ(x, 123);
  EXPECT_EQ(y, 77);
}

TEST_F(PopupMenu, MisuseStops) {
  EXPECT_DEATH(menu_hover(BASE, 3, 0), "menu level 3");
  show_popup_menu(BASE, top_menu(submenu_of({u"One"})), 10, 10, 0);
  EXPECT_DEATH(menu_hover(BASE, 0, 4 * MENU_ROW_HEIGHT), "outside the 4 items");
  // Three submenus deep cannot be shown.
  menu_items deep;
  menu_add_item(deep, u"x", true, false, nullptr, 1, command);
  for (int i = 0; i < 3; i++) {
    menu_items up;
    menu_add_item(up, u"s", true, false, std::make_shared<const menu_items>(deep), 1, command);
    deep = up;
  }
  EXPECT_DEATH(show_popup_menu(BASE, deep, 10, 10, 0), "at most 2 submenus");
}

}  // namespace
