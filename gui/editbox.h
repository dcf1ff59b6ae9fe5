// The multi-line editbox (control kind 10): its text as numbered lines with
// a cursor, a selection and a 64-step undo history, the operations handlers
// call on it, and the command layer that turns keys and the mouse into
// edits. Lines count from 1, columns from 0; every cell of a line is one
// UTF-16 unit on a grid of equal cells, so a column is also a position on
// the screen. The cursor may stand beyond the end of its line: cells there
// read as spaces. Stored lines never end with a space and never exceed the
// maximum line length. Main thread only, inside the window procedures and
// dialog handlers.
//
// The cursor's line is worked on in a line buffer: load_cursor_line reads
// it, the one-line commands of the edit line act on it, store_cursor_line
// writes it back. Everything that reads another line stores first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/controls.h"
#include "gui/edit_line.h"
#include "gui/popup_menu.h"

struct editbox_position {
  int32_t line = 1;
  int32_t column = 0;
  bool operator==(const editbox_position&) const = default;
};

// p.line < q.line, or the same line and p.column <= q.column.
bool position_not_after(const editbox_position& p, const editbox_position& q);
// -1, 0 or 1 by line, then column.
int compare_positions(const editbox_position& p, const editbox_position& q);

struct editbox_model {
  std::u16string line;     // the cursor line's text while line_state != 0
  int32_t line_state = 0;  // 0 not in the buffer, 1 in it, 2 in it and changed
  int32_t cursor_line = 1;
  int32_t line_count = 1;  // at least 1; lines past the stored ones read as empty
  int32_t max_line_length = 1;
  int32_t max_text_lines = 1;
  std::vector<std::u16string> lines;  // line n is lines[n - 1]
  int32_t cursor_column = 0;
  uint8_t editable = 1;
  uint8_t changed = 0;  // read and cleared through get_editbox_text
  uint8_t insert_mode = 1;
  uint8_t insert_toggle = 1;
  uint8_t select_all = 0;
  // The selection is [from, to) when from is before to; both (1, 0) after a new text.
  editbox_position selection_from, selection_to;
  // Read and cleared by the painter.
  uint8_t repaint_all = 1;
  uint8_t repaint_cursor_line = 0;
};

// An undo step: the text state with the view.
struct editbox_snapshot {
  editbox_model model;
  int32_t first_line = 1;
  int32_t first_column = 0;
};

// Snapshots kept by the undo history.
inline constexpr int32_t EDITBOX_UNDO_STEPS = 64;
// Lines searched back for an indentation or a tab stop.
inline constexpr int32_t EDITBOX_LOOK_BACK = 200;

struct editbox_state {
  int32_t cell_width = 1;        // pixels
  int32_t cell_font_height = 0;  // the font height cell_width was measured for
  int32_t rows = 1;              // whole lines that fit
  uint8_t selecting = 0;         // a selection exists or is being made: anchor is its fixed end
  editbox_position anchor;
  editbox_model model;
  int32_t first_line = 1;
  int32_t first_column = 0;
  int32_t undo_position = 0;  // 1-based: the snapshot equal to the current state
  std::vector<editbox_snapshot> snapshots;
  // Where and in which font the lines were last drawn whole: another
  // place, picture size or font draws them all again.
  int32_t painted_x = -1, painted_y = -1, painted_width = -1, painted_height = -1;
  int32_t painted_canvas_width = -1, painted_canvas_height = -1, painted_font_height = -1;
};

// ---- Model ----------------------------------------------------------------

// The text of line n as stored (the buffer is not consulted); empty past the stored ones.
std::u16string_view editbox_stored_line(const editbox_model& model, int32_t n);
// The text of line n, the cursor line's from the buffer while it is loaded.
std::u16string_view editbox_line_text(const editbox_model& model, int32_t n);
void load_cursor_line(editbox_model& model);
void store_cursor_line(editbox_model& model);
// The cursor goes to another line: the buffer is stored and given up.
void move_cursor_to_line(editbox_model& model, int32_t line);
// Line n gets the text (trailing spaces dropped); lines inserted at n
// (later ones move down) or removed, the line count following. Each stores
// the cursor line first and gives up its buffer when it is touched.
void editbox_put_line(editbox_model& model, int32_t n, std::u16string text);
void editbox_insert_line(editbox_model& model, int32_t n, std::u16string text);
void editbox_remove_lines(editbox_model& model, int32_t first, int32_t last);
// An edit line over the cursor line (loaded first) for the one-line
// commands: the selection ends on the cursor line become its ends.
void cursor_line_as_edit_line(editbox_model& model, edit_line& line);
void take_back_edit_line(const edit_line& line, editbox_model& model);
// Joins the next line to the cursor line at the cursor column when it fits
// (an empty cursor or next line just goes); true when a line went.
bool join_next_line(editbox_model& model);
// The selected text, CR LF between lines, cells past an end as spaces.
std::u16string copy_editbox_selection(const editbox_model& model);
// The text cut into lines as set_editbox_text cuts it.
std::vector<std::u16string> split_editbox_text(std::u16string_view text, int32_t max_line_length);
// 0 inserted, 1 not editable, -1 when the lines would pass max_text_lines
// (nothing changes).
int insert_lines_at_cursor(const std::vector<std::u16string>& lines, editbox_model& model);
int paste_into_editbox(std::u16string_view text, editbox_model& model);
void copy_editbox_model(editbox_model& dst, const editbox_model& src);
// The same text: the same lines (the cursor line from its buffer while
// loaded), whatever the cursor, the selection or the buffer's state.
bool same_editbox_model(const editbox_model& a, const editbox_model& b);
// The model cleared and the text cut into its lines.
void set_editbox_model_text(editbox_model& model, std::u16string_view text);
// The lines joined with CR LF (the changed flag stays).
std::u16string editbox_model_text(editbox_model& model);
// Removes the text between the two positions (either order); the cursor
// goes to the first. When the rest of the last line does not fit behind
// the first, the two stay separate lines. Nothing when not editable.
void delete_editbox_range(editbox_model& model, editbox_position from, editbox_position to);

// ---- Command layer -------------------------------------------------------

// A key code for the editbox; false when it does not use it (nothing
// changes, no event). Used keys send kind 11 with the code in word 0.
bool editbox_key(control_record& control, uint32_t code);
// A left press (extend: the selection grows from its anchor) or a move with
// the button held, at (x, y) pixels inside the editbox; kind 11 goes out.
void editbox_mouse(control_record& control, int32_t x, int32_t y, bool extend, bool double_click);
// Appends the current text state to the undo history.
void record_editbox_undo(control_record& control);

// The width of a cell in the control's font (measured again when the font
// changed).
int32_t editbox_cell_width(const control_record& control);
// The state of a new editbox; the control's builder keeps it.
std::shared_ptr<editbox_state> make_editbox_state(int32_t max_line_length, int32_t max_text_lines,
                                                  uint8_t insert_mode);
// After a new size: rows and columns follow it and the cursor stays in view.
void resize_editbox(control_record& control);

// ---- Operations (in a handler) ---------------------------------------------

// Fatal when a limit is below 1.
control_record& create_editbox(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                               int32_t max_line_length, int32_t max_text_lines, int32_t id);
// Replaces the whole text: lines cut at line feeds and after max_line_length
// cells, control cells dropped, trailing spaces dropped.
void set_editbox_text(std::u16string_view text, int32_t id);
// The lines joined with CR LF; clears the changed flag.
std::u16string get_editbox_text(int32_t id);
bool is_editbox_changed(int32_t id);
int32_t get_editbox_line_count(int32_t id);
struct editbox_cursor {
  int32_t column;  // 0-based
  int32_t line;
  uint8_t insert_mode;
  int32_t top_line;
  int32_t first_column;
};
void get_editbox_cursor(int32_t id, editbox_cursor& out);
// column counts from 1 here; line and column are kept within the text and
// top so that the cursor shows.
void set_editbox_cursor(int32_t column, int32_t line, int32_t top, int32_t id);
// Runs the key as if it had been typed.
void send_editbox_key(uint32_t code, int32_t id);

// The context menu's eight items in the language (0 French, 1 English,
// 2 German), each coded with the key it stands for.
menu_items editbox_menu_items(int language, menu_handler handler);
// Shows them at (x, y); a chosen item calls handler(code, dialog_id).
void show_editbox_menu(int32_t x, int32_t y, menu_handler handler, int32_t dialog_id);
// The usual handler: posts -code to the dialog whose id is the context; the
// dialog's handler gives the key to send_editbox_key.
void editbox_menu_handler(int64_t code, intptr_t context);
