// The dialog table.
#include "client/ui/dialog_table.h"

#include <algorithm>

#include "client/ui/connect_dialog.h"
#include "client/ui/conversation_window.h"
#include "client/ui/people_window.h"
#include "client/ui/profile_windows.h"
#include "client/ui/start_windows.h"

namespace {

constexpr dialog_row rows[] = {
    {DIALOG_INSTALL, "Installation", install_window_procedure},
    {DIALOG_MY_PROFILE, "My Profile", my_profile_window_procedure},
    {DIALOG_CONNECT, "Connect", connect_window_procedure},
    {DIALOG_PEOPLE, "People", people_window_procedure},
    {DIALOG_MESSAGE, "Message", message_dialog_procedure},
    {DIALOG_PROFILE_FIRST + 0, "Profile", profile_window_procedure},
    {DIALOG_PROFILE_FIRST + 1, "Profile", profile_window_procedure},
    {DIALOG_PROFILE_FIRST + 2, "Profile", profile_window_procedure},
    {DIALOG_PROFILE_FIRST + 3, "Profile", profile_window_procedure},
    {DIALOG_PROFILE_FIRST + 4, "Profile", profile_window_procedure},
    {DIALOG_PROFILE_FIRST + 5, "Profile", profile_window_procedure},
    {DIALOG_PROFILE_FIRST + 6, "Profile", profile_window_procedure},
    {DIALOG_PROFILE_FIRST + 7, "Profile", profile_window_procedure},
    {DIALOG_PROFILE_FIRST + 8, "Profile", profile_window_procedure},
    {DIALOG_PROFILE_FIRST + 9, "Profile", profile_window_procedure},
    {DIALOG_CONVERSATION, "Conversation", conversation_window_procedure},
};
static_assert(dialog_rows_ascending(rows));

}  // namespace

std::span<const dialog_row> client_dialog_table() { return rows; }

const dialog_row* find_client_dialog(int32_t number) {
  const dialog_row* it =
      std::lower_bound(std::begin(rows), std::end(rows), number,
                       [](const dialog_row& r, int32_t n) { return r.number < n; });
  return it != std::end(rows) && it->number == number ? it : nullptr;
}
