// The profile windows (dialogs 130 to 139): each shows one user's profile
// as the server sends it (EVENT_TYPE_GET_DISPLAY_PROFILE) with its photo.
// The slots are profile_windows of client/ui/window_results.h: a window
// owns slot dialog - 130 from its opening to its closing. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "gui/dialog.h"

inline constexpr int32_t PROFILE_DIALOG_FIRST = 130;
inline constexpr int32_t PROFILE_DIALOG_LAST = 139;

// Codes the window takes besides those of the network threads (100 the
// profile arrived, 200 its photo is in the cache).
inline constexpr int32_t PROFILE_CODE_SHOW = 300;

// The controls.
namespace profile_control {
inline constexpr int32_t photo = 101;  // window control
inline constexpr int32_t name = 110;   // edits (read only) with their labels at id + 100
inline constexpr int32_t previous = 111;
inline constexpr int32_t title = 112;
inline constexpr int32_t about_first = 113;  // .. 116, one line each
inline constexpr int32_t experience = 120;   // texts
inline constexpr int32_t language = 121;
inline constexpr int32_t country = 122;
inline constexpr int32_t over_21 = 123;
inline constexpr int32_t areas = 124;
inline constexpr int32_t ban = 125;
inline constexpr int32_t photo_width = 160;
inline constexpr int32_t photo_height = 120;
}  // namespace profile_control

// Offsets in a slot's 703 bytes (the event without its type).
namespace display_profile_at {
inline constexpr size_t user_id = 0;
inline constexpr size_t names = 16;  // current and previous, 104 bytes
inline constexpr size_t last_change_day = 124;
inline constexpr size_t experience = 131;
inline constexpr size_t title = 136;  // 24 UTF-16 units
inline constexpr size_t about = 184;  // four lines of 60 UTF-16 units
inline constexpr size_t photo = 664;
inline constexpr size_t language = 680;
inline constexpr size_t country = 684;  // u16, then four further bytes
inline constexpr size_t over_21 = 690;
inline constexpr size_t areas = 691;  // i32
inline constexpr size_t ban_flags = 695;
inline constexpr size_t ban_days = 699;
}  // namespace display_profile_at
inline constexpr size_t profile_title_units = 24;
inline constexpr size_t profile_about_line_units = 60;
inline constexpr size_t profile_about_lines = 4;

// Opens a free slot's window for the user (or shows the one already
// showing that user) and asks the server for the profile
// (REQUEST_TYPE_GET_DISPLAY_PROFILE on channel 4). With every slot taken
// nothing opens (traced). The slot's dialog number, or -1.
int32_t open_profile_window(const uint8_t user_id[16]);
void profile_window_procedure(dialog_event* event);

// n UTF-16 units of outside text at p, up to the first zero, without
// control units (below 0x20, 0x7F .. 0x9F) and lone surrogates.
std::u16string profile_text(const uint8_t* p, size_t units);
