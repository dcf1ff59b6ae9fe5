// The Conversation window (dialog 1000): the lines said around, newest at
// the bottom, and the field to say one. Main thread.
//
// The window keeps at most conversation_lines_max lines (the oldest goes),
// each with its name, its text split into coloured runs and pictures, and
// its rows wrapped to the window's width; memory is bounded by that limit
// and the longest line (1024 units). Its codes:
//   100                 take the queued lines (take_chat_lines) and add them;
//                       a kind-3 record redraws that avatar's lines, shown or
//                       hidden as the name and " [blocked]"
//   200                 redraw (a chat picture arrived)
//   1,000,000 + avatar  that avatar's name is known: its lines get it
//   2,000,000 + key     a character typed in the main window goes to the field
// The lines are drawn into a window control's back buffer; a line added
// while the view follows the newest scrolls the buffer and paints only the
// new rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/dialog.h"

inline constexpr int32_t CONVERSATION_DIALOG = 1000;

enum conversation_code : int32_t {
  CONVERSATION_TAKE_LINES = 100,
  CONVERSATION_REDRAW = 200,
  CONVERSATION_NAME_KNOWN = 1000000,  // + avatar id
  CONVERSATION_CHAT_KEY = 2000000,    // + character code
};

inline constexpr size_t conversation_lines_max = 1000;
// What a name may hold when the window shows it.
inline constexpr size_t conversation_name_max = 80;

// The window's controls.
enum conversation_control : int32_t {
  CONVERSATION_LINES = 1,   // window control: the lines
  CONVERSATION_SCROLL = 2,  // their scroll bar, in rows
  CONVERSATION_FIELD = 3,   // the line to say (512 units)
  CONVERSATION_KIND = 4,    // button: say, whisper or shout (a press moves on)
};

// The window's size (logical) when the settings keep no height.
inline constexpr int32_t conversation_window_width = 520;
inline constexpr int32_t conversation_default_height = 220;

void conversation_window_procedure(dialog_event* event);

// What the window shows of one line, oldest first (tests, the trace).
struct conversation_line_view {
  uint16_t avatar_id;
  std::u16string name;  // the placeholder "#id" until the name is known
  std::u16string text;  // plain; empty when blocked
  bool name_known;
  bool blocked;
  int32_t rows;
};
std::vector<conversation_line_view> conversation_lines();
// The speaker (avatar, or the wearer of an attachment) of the line at the
// point of the lines control (logical units), 0xFFFF when none.
uint16_t conversation_speaker_at(int32_t x, int32_t y);
// The kind the field says with: 0 whisper, 2 said, 3 shouted.
uint32_t conversation_say_kind();
// The rows in the view: the first shown and the total.
int32_t conversation_top_row();
int32_t conversation_total_rows();
// Rows painted since the window opened (a whole paint counts its rows).
uint64_t conversation_painted_rows();
// Tests and the bench: the lines forgotten (the window must be closed).
void reset_conversation_window();
