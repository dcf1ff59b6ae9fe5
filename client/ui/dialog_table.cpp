// The dialog table.
#include "client/ui/dialog_table.h"

#include <algorithm>

namespace {

constexpr dialog_row rows[] = {
    // Headless today (client/app/connect_window.h): the state step connects
    // to the pending link without a window.
    {DIALOG_CONNECT, "Connect", nullptr},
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
