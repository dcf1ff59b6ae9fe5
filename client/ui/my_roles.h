// The user's roles in the domains of the servers met (MY_RLS of
// INVENTORY.DB, one row per domain, ordered highest role first by the RANK
// index) and the My Roles window's state: the selected role, the record it
// shows and the three filters of the role names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/thread_owner.h"
#include "tables/inventory_my_rls_table.h"

inline constexpr size_t role_entry_size = 370;  // as EVENT_TYPE_GET_MY_ROLES carries it
inline constexpr uint32_t my_roles_max = 1024;
inline constexpr size_t role_filter_units = 32;

// The row's data is the entry from its rank byte on.
namespace my_role_data {
inline constexpr size_t role = 0;        // u8, as the server sent it
inline constexpr size_t name = 4;        // 32 UTF-16 characters
inline constexpr size_t text = 68;       // 256 bytes
inline constexpr size_t picture = 324;   // 16-byte signature
inline constexpr size_t teleport = 340;  // 14 bytes
inline constexpr size_t expiry = 354;    // u32, UTC 5-minute units
}  // namespace my_role_data

using my_role_row = std::array<uint8_t, inventory_my_rls_table::row_size>;

struct roles_window_state {
  bool window_open = false;
  bool selected = false;
  my_role_row selected_role{};  // the key the selection walks from
  my_role_row current{};        // re-read after every change; zero when gone
  std::array<char16_t, role_filter_units> filters[3]{};
  std::array<uint8_t, 16> picture{};
};
extern checked_mutex roles_window_lock;
extern roles_window_state roles_window KEROVA_GUARDED_BY(roles_window_lock);

// The settings field the land reminder window keeps its day in.
inline constexpr uint32_t land_reminder_day_setting = 452;
// The reminder comes when a role ends within this many units (31 days).
inline constexpr uint32_t role_reminder_units = 8928;

// EVENT_TYPE_GET_MY_ROLES: mode, n entries of 370 bytes, the server's pid.
// Mode 0 and 1 replace the server's rows; mode 0 also expires old ones and
// may wake the main window with 210 (the land reminder). 100 to window 14
// when it is open.
void store_my_roles(uint32_t mode, std::span<const uint8_t> entries, uint32_t n,
                    const uint8_t pid[8]);

// Walks the RANK index from record |steps| matching roles forward (steps >
// 0) or backward; a zero record stands before the first. False with the
// record restored when the walk runs out. Inside the caller's transaction.
bool step_role_selection(int steps, my_role_row& record);
// The name's first 32 characters, accents folded and upper-cased, contain
// each of the window's three filter texts.
bool role_matches_filter(const my_role_row& record);
// First index of needle in haystack (both to their first zero), or -1.
int find_wide_substring(std::u16string_view haystack, std::u16string_view needle);

// UTC now in 5-minute units (day number x 288 + hour x 12 + minute / 5).
uint32_t utc_five_minute_units();
