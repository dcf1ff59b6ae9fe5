// A command chosen from a popup menu reaches the client's event procedure
// as a posted code and runs there once.
#include <gtest/gtest.h>

#include "client/app/main_event.h"
#include "gui/dialog.h"
#include "gui/popup_menu.h"
#include "gui/ui_scale.h"
#include "platform/wsys/headless.h"

namespace {

int runs = 0;
int64_t ran_code = 0;
intptr_t ran_context = 0;

void chosen(int64_t code, intptr_t context) {
  runs++;
  ran_code = code;
  ran_context = context;
}

}  // namespace

TEST(menu_command_test, the_event_procedure_runs_the_chosen_command_once) {
  headless_reset();
  set_ui_scale(1);
  gui_start({100, 50, 900, 650}, {8, 8, 23});
  headless_set_main_window(headless_add_window({100, 50, 900, 650}, {8, 8, 23}));
  menu_items items;
  menu_add_item(items, u"Go", true, false, nullptr, 31, chosen);
  show_popup_menu(POPUP_MENU_DIALOG, items, 10, 10, 5);
  menu_click(POPUP_MENU_DIALOG, 0, 3);
  EXPECT_EQ(runs, 0);
  main_event e{};
  e.kind = EVENT_COMMAND;
  e.command = MENU_COMMAND_CODE;
  main_event_procedure(e);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ran_code, 31);
  EXPECT_EQ(ran_context, 5);
  main_event_procedure(e);
  EXPECT_EQ(runs, 1);
  gui_reset();
  headless_reset();
}
