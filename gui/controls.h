// Controls: records made by a dialog's handler with the builder calls,
// checked against the dialog's inner area and the other controls, and the
// operations on them. Arguments are logical units; records keep pixels.
// Every check stops through gui_fatal: these catch programming errors of
// the dialogs. Text that comes from outside (a peer, a file, the user) is
// cut to its field first with clamp_edit_text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/dialog.h"
#include "gui/edit_line.h"

enum control_kind : int32_t {
  CONTROL_TEXT = 0,
  CONTROL_EDIT = 1,
  CONTROL_CHECKBOX = 2,
  CONTROL_RADIOBUTTON = 3,
  CONTROL_BUTTON = 4,
  CONTROL_WINDOW = 5,
  CONTROL_LISTBOX = 6,
  CONTROL_SCROLL = 7,
  CONTROL_TREE = 8,
  CONTROL_COMBO = 9,
  CONTROL_EDITBOX = 10,
};

// "a text" .. "an editbox", by kind.
const char* control_kind_text(int32_t kind);

// Longest text of an edit field.
inline constexpr int32_t EDIT_MAX_LENGTH = 512;

// What handlers give and get with a list item besides its text.
struct item_attributes {
  uint8_t data[8];
  int16_t tag;
  uint8_t has_children;
  int16_t level;  // the low 5 bits: a tree's indentation
};

struct editbox_state;

// An item of a listbox, tree or combo.
struct list_item {
  uint8_t data[8] = {};
  uint8_t selected = 0;  // in multiselection mode
  uint8_t has_children = 0;
  uint16_t level = 0;
  uint16_t tag = 0;
  std::u16string text;
};

// The list of a listbox, tree or combo; items count from 1.
struct list_state {
  std::vector<list_item> items;
  int32_t top = 1;
  int32_t current = 0;  // 0: none
  int32_t visible_lines = 0;
  int32_t max_length = 0;
  int32_t line_height = 0;
  int32_t one = 1;
  int32_t arrow_box_width = 0, arrow_box_height = 0;  // pixels
  uint8_t selectable = 1;
  uint8_t type_ahead = 1;
  int32_t typed_length = 0;
  uint8_t multiselection = 0;
  int32_t selected = 0;  // 0: none
  int32_t thumb_grab = 0;
  int32_t thumb_start_top = 0;
  uint8_t show_cursor = 0;
};

// A scroll bar.
struct scroll_state {
  uint8_t vertical = 1;
  int32_t position = 1, total = 100, page = 10;
  int32_t arrow_box = 0;  // pixels
  int32_t thumb_grab = 0, thumb_start = 0;
  int32_t step = 1;
};

struct control_record {
  int32_t kind = 0;
  int32_t id = 0;
  int32_t x = 0, y = 0, x_size = 0, y_size = 0;  // pixels, in the dialog's inner area
  font_record font{};
  std::u16string text;  // label of texts, buttons, checkboxes
  uint8_t disabled = 0;
  int32_t colors[6] = {};
  // button
  uint8_t pressed = 0;
  // checkbox, radiobutton
  int32_t box_size = 0;  // pixels
  uint8_t editable = 0;
  uint8_t checked = 0;
  int32_t group = 0;  // radiobuttons of one group exclude each other
  // edit, and the text field of a combo: its line (text, capacity, cursor,
  // selection ends), the first character shown and the undo history
  edit_line line;
  int32_t first_visible = 0;
  uint8_t password = 0;
  uint8_t selecting = 0;  // a selection is being made or exists: anchor is its fixed end
  int32_t anchor = 0;
  int32_t undo_position = 0;          // 1-based: the snapshot equal to the current state
  std::vector<edit_undo_entry> undo;  // at most 32 snapshots
  // window: the back buffer, 0xAARRGGBB, x_size by y_size
  std::vector<uint32_t> back_buffer;
  uint8_t shown = 0;
  // listbox, tree, combo
  list_state list;
  // combo: the drop-down list, opening upward or downward
  uint8_t open = 0;
  int32_t drop_top = 0, drop_height = 0;  // pixels
  // scroll
  scroll_state scroll;
  // editbox: its lines, cursor, selection and undo history (gui/editbox.h)
  std::shared_ptr<editbox_state> editbox;
};

// Kinds 1..10 take the focus, texts never.
bool control_focusable(const control_record& control);

// Builders (in a handler).
control_record& create_text(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t id);
control_record& create_edit(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t length,
                            int32_t id);
control_record& create_button(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                              const char* text, int32_t id);
control_record& add_button(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                           std::u16string_view text, int32_t id);
control_record& create_checkbox(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                                int32_t box_size, std::u16string_view text, int32_t id);
control_record& create_checkbox_text(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                                     int32_t box_size, const char* text, int32_t id);
// Radiobuttons of one dialog with equal group numbers exclude each other.
control_record& create_radiobutton(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                                   int32_t box_size, std::u16string_view text, int32_t id,
                                   int32_t group = 0);
control_record& create_window_control(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                                      int32_t id);

control_record& create_listbox(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                               int32_t arrow_box_width, int32_t arrow_box_height, int32_t length,
                               int32_t id);
control_record& create_tree(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                            int32_t arrow_box_width, int32_t arrow_box_height, int32_t length,
                            int32_t id);
control_record& create_combo(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                             int32_t arrow_box_width, int32_t arrow_box_height, int32_t length,
                             int32_t max_listbox_lines, int32_t id);
control_record& create_vscroll(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                               int32_t arrow_box_height, int32_t id);
control_record& create_hscroll(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                               int32_t arrow_box_width, int32_t id);

// In a handler: a new size (logical) for the control; no geometry check.
void set_control_size(int32_t x_size, int32_t y_size, int32_t id);

// The label of a button without its '&' markers ("&OK" -> "OK", "a&&b" -> "a&b").
std::u16string strip_button_markers(std::u16string_view label);

// In a handler: the control with that id, fatal "control id %d was not found".
control_record& find_control(int32_t id);

// Operations (in a handler).
void set_text_string(std::u16string_view text, int32_t id);
// The text up to its first zero; one longer than the field stops the process.
void set_edit_text(std::u16string_view text, int32_t id);
void set_edit_text_cstr(const char* text, int32_t id);
// Outside text cut to the field's length (at its first zero as well), for set_edit_text.
std::u16string_view clamp_edit_text(std::u16string_view text, int32_t id);
// The field's text into buffer[capacity], zero-filled; a smaller buffer stops.
void get_edit_text(char16_t* buffer, size_t capacity, int32_t id);
void set_checked(bool flag, int32_t id);
bool is_checked(int32_t id);
void enable_control(bool enabled, int32_t id);
void set_focus(int32_t id);

// More operations (in a handler); lists count their items from 1.
void set_text(const char* text, int32_t id);
void set_font(const font_record& font, int32_t id);  // height logical
font_record get_font(int32_t id);                    // height logical
void enable_control_range(bool enabled, int32_t first_id, int32_t last_id);
void set_editable(bool flag, int32_t id);
void set_cursor_x(int32_t cursor_x, int32_t id);
// A text longer than the list's max_length stops the process; outside text
// goes through clamp_item_text first.
void insert_item(int32_t position, std::u16string_view text, const item_attributes& attributes,
                 int32_t id);
// Outside text cut to the list's max_length (at its first zero as well), for insert_item.
std::u16string_view clamp_item_text(std::u16string_view text, int32_t id);
void insert_item(int32_t position, const char* text, const item_attributes& attributes,
                 int32_t id);
int32_t get_item_count(int32_t id);
void get_item_text(int32_t index, char16_t* buffer, size_t capacity, item_attributes& attributes,
                   int32_t id);
void get_item_string(int32_t index, char* buffer, size_t size, item_attributes& attributes,
                     int32_t id);
void delete_item(int32_t index, int32_t id);
// The item's text (up to its first zero; longer than max_length stops) and,
// unless keep_data, its 8 data bytes; the rest of the item stays; no event.
void replace_item_text(int32_t index, std::u16string_view text, bool keep_data,
                       const uint8_t (&data)[8], int32_t id);
void select_item(int32_t index, bool selected, int32_t id);
bool is_item_selected(int32_t index, int32_t id);
int32_t get_selected_index(int32_t id);
void set_multiselection(int32_t id);
void set_current_item(int32_t index, int32_t id);
void set_scroll_range(int32_t total, int32_t page, int32_t id);
void set_scroll_step(int32_t step, int32_t id);
void set_scroll_arrow_box(int32_t length, int32_t id);
void set_control_geometry(int32_t x, int32_t y, int32_t id);
// pixels: width x height x 4 bytes in red, green, blue, alpha order.
void draw_image(int32_t x, int32_t y, int32_t width, int32_t height,
                std::span<const uint8_t> pixels, int32_t id, bool immediate, bool scaled);
void set_window_fill_color(int32_t color, int32_t id);
void fill_window_rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t id);
// Keeps the caret of an edit or combo field in view (width in pixels).
void edit_scroll_to_caret(int32_t width, control_record& field);
// 8-bit copy of a wide text: characters from 256 up become '?'.
void narrow_text(std::u16string_view wide, char* buffer, size_t size);

// Delivers a control event to the current dialog's handler: a copy of the
// caller's zero-filled event with the dialog id, kind and control id
// written in; returns when the handler returns.
void notify_dialog(int32_t kind, const dialog_event& event, const control_record& control);
