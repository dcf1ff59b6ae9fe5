// Control records: creation, validation against the dialog and the other
// controls, lookup and the text, check and focus operations.
#include "gui/controls.h"

#include <algorithm>

#include "gui/control_checks.h"
#include "gui/editbox.h"
#include "gui/gui_fatal.h"
#include "gui/ui_scale.h"

namespace {

constexpr const char* KIND_TEXTS[11] = {
    "a text",   "an edit",   "a checkbox", "a radiobutton", "a button", "a window",
    "a listbox", "a scroll", "a tree",     "a combo",       "an editbox"};

std::u16string widen(const char* text) {
  std::u16string wide;
  for (const char* p = text; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

// A new record of the kind filled from the current dialog's defaults.
std::unique_ptr<control_record> new_control(dialog_record& d, int32_t kind, int32_t x, int32_t y,
                                            int32_t x_size, int32_t y_size, int32_t id) {
  auto c = std::make_unique<control_record>();
  c->kind = kind;
  c->id = id;
  c->x = scale_length(x);
  c->y = scale_length(y);
  c->x_size = scale_length(x_size);
  c->y_size = scale_length(y_size);
  c->font = d.default_font;
  for (int i = 0; i < 6; i++) c->colors[i] = d.default_colors[i];
  return c;
}

void validate_control_id(const dialog_record& d, int32_t id) {
  if (id < 1) gui_fatal("control id %d must be >= 1", id);
  for (auto& c : d.controls)
    if (c->id == id) gui_fatal("control id %d is not unique", id);
}

void validate_control_geometry(const dialog_record& d, const control_record& c, int32_t min_x,
                               int32_t min_y) {
  int32_t w = d.rect.right - d.rect.left - 2 * d.border;
  int32_t h = d.rect.bottom - d.rect.top - 2 * d.border - d.title_height;
  if (c.x < 0 || c.x >= w)
    gui_fatal("control %d : illegal x coordinate %d  (must be in %d .. %d)", c.id,
              unscale_length(c.x), 0, unscale_length(w) - 1);
  if (c.y < 0 || c.y >= h)
    gui_fatal("control %d : illegal y coordinate %d  (must be in %d .. %d)", c.id,
              unscale_length(c.y), 0, unscale_length(h) - 1);
  if (c.x_size < min_x || c.x + c.x_size > w)
    gui_fatal("control %d : illegal x_size parameter %d  (must be in %d .. %d)", c.id,
              unscale_length(c.x_size), unscale_length(min_x), unscale_length(w - c.x));
  if (c.y_size < min_y || c.y + c.y_size > h)
    gui_fatal("control %d : illegal y_size parameter %d  (must be in %d .. %d)", c.id,
              unscale_length(c.y_size), unscale_length(min_y), unscale_length(h - c.y));
}

void validate_control_overlap(const dialog_record& d, const control_record& c) {
  for (auto& o : d.controls) {
    if (o->disabled) continue;
    bool meet = c.x < o->x + o->x_size && o->x < c.x + c.x_size && c.y < o->y + o->y_size &&
                o->y < c.y + c.y_size;
    if (meet)
      gui_fatal("control %d (x=%d,y=%d,dx=%d,dy=%d) collides with control %d (x=%d,y=%d,dx=%d,dy=%d)",
                c.id, unscale_length(c.x), unscale_length(c.y), unscale_length(c.x_size),
                unscale_length(c.y_size), o->id, unscale_length(o->x), unscale_length(o->y),
                unscale_length(o->x_size), unscale_length(o->y_size));
  }
}

// Validates and links at the end of the ring.
control_record& add_control(dialog_record& d, std::unique_ptr<control_record> c, int32_t min_x,
                            int32_t min_y) {
  validate_control_id(d, c->id);
  validate_control_geometry(d, *c, min_x, min_y);
  validate_control_overlap(d, *c);
  d.controls.push_back(std::move(c));
  return *d.controls.back();
}

control_record& make_check_control(int32_t kind, int32_t x, int32_t y, int32_t x_size,
                                   int32_t y_size, int32_t box_size, std::u16string_view text,
                                   int32_t id) {
  dialog_record& d = assert_in_dialog_handler();
  if (box_size < 0) gui_fatal("box_size must be >= 0");
  auto c = new_control(d, kind, x, y, x_size, y_size, id);
  c->text = text;
  c->box_size = scale_length(box_size);
  c->editable = 1;
  c->checked = 0;
  return add_control(d, std::move(c), scale_length(4), scale_length(4) + d.default_font.height);
}

void check_range(const char* name, int32_t value, int32_t low, int32_t high) {
  if (value < low || value > high)
    gui_fatal("%s (=%d) must be in range %d .. %d", name, value, low, high);
}

// The inner height of the dialog: below the title, inside the border.
int32_t inner_height(const dialog_record& d) {
  return d.rect.bottom - d.rect.top - 2 * d.border - d.title_height;
}

void fill_list_state(control_record& c, int32_t arrow_box_width, int32_t arrow_box_height,
                     int32_t length) {
  list_state& l = c.list;
  l = list_state{};
  l.max_length = length;
  l.line_height = c.font.height;
  l.arrow_box_width = scale_length(arrow_box_width);
  l.arrow_box_height = scale_length(arrow_box_height);
}

int32_t list_visible_lines(const control_record& c) {
  return c.font.height > 0 ? (c.y_size - scale_length(4)) / c.font.height : 0;
}

control_record& make_list_control(int32_t kind, int32_t x, int32_t y, int32_t x_size,
                                  int32_t y_size, int32_t arrow_box_width,
                                  int32_t arrow_box_height, int32_t length, int32_t id) {
  dialog_record& d = assert_in_dialog_handler();
  const int32_t font_height = unscale_length(d.default_font.height);
  if (y_size < 4 + font_height)
    gui_fatal("y_size (=%d) must >= 4 + font.height (=%d)", y_size, 4 + font_height);
  check_range("arrow_box_width", arrow_box_width, 4, x_size - 5);
  check_range("arrow_box_height", arrow_box_height, 4, y_size - 5);
  check_range("length", length, 1, EDIT_MAX_LENGTH);
  auto c = new_control(d, kind, x, y, x_size, y_size, id);
  fill_list_state(*c, arrow_box_width, arrow_box_height, length);
  c->list.visible_lines = list_visible_lines(*c);
  return add_control(d, std::move(c), scale_length(4) + scale_length(arrow_box_width),
                     scale_length(4) + d.default_font.height);
}

}  // namespace

const char* control_kind_text(int32_t kind) {
  return kind >= 0 && kind <= 10 ? KIND_TEXTS[kind] : "?";
}

bool control_focusable(const control_record& control) { return control.kind != CONTROL_TEXT; }

control_record& create_text(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t id) {
  dialog_record& d = assert_in_dialog_handler();
  auto c = new_control(d, CONTROL_TEXT, x, y, x_size, y_size, id);
  return add_control(d, std::move(c), 0, d.default_font.height);
}

control_record& create_edit(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t length,
                            int32_t id) {
  dialog_record& d = assert_in_dialog_handler();
  if (length < 1 || length > EDIT_MAX_LENGTH) gui_fatal("'length' must be in 1 .. 512");
  auto c = new_control(d, CONTROL_EDIT, x, y, x_size, y_size, id);
  c->line.capacity = length;
  c->editable = 1;
  c->line.insert_mode = d.edit_flag;
  return add_control(d, std::move(c), scale_length(4), scale_length(4) + d.default_font.height);
}

std::u16string strip_button_markers(std::u16string_view label) {
  std::u16string out;
  // A '&' before any other character is a marker; before a '&' or at the end it stays.
  for (size_t i = 0; i < label.size(); i++) {
    if (label[i] == u'&' && i + 1 < label.size() && label[i + 1] != u'&') continue;
    out.push_back(label[i]);
  }
  return out;
}

control_record& add_button(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                           std::u16string_view text, int32_t id) {
  dialog_record& d = assert_in_dialog_handler();
  auto c = new_control(d, CONTROL_BUTTON, x, y, x_size, y_size, id);
  c->text = strip_button_markers(text);
  return add_control(d, std::move(c), scale_length(4), scale_length(4) + d.default_font.height);
}

control_record& create_button(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                              const char* text, int32_t id) {
  return add_button(x, y, x_size, y_size, widen(text), id);
}

control_record& create_checkbox(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                                int32_t box_size, std::u16string_view text, int32_t id) {
  return make_check_control(CONTROL_CHECKBOX, x, y, x_size, y_size, box_size, text, id);
}

control_record& create_checkbox_text(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                                     int32_t box_size, const char* text, int32_t id) {
  return create_checkbox(x, y, x_size, y_size, box_size, widen(text), id);
}

control_record& create_radiobutton(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                                   int32_t box_size, std::u16string_view text, int32_t id,
                                   int32_t group) {
  control_record& c =
      make_check_control(CONTROL_RADIOBUTTON, x, y, x_size, y_size, box_size, text, id);
  c.group = group;
  return c;
}

control_record& create_window_control(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                                      int32_t id) {
  dialog_record& d = assert_in_dialog_handler();
  if (x_size < 1 || y_size < 1) gui_fatal("x_size/y_size is too small");
  auto c = new_control(d, CONTROL_WINDOW, x, y, x_size, y_size, id);
  c->back_buffer.assign(static_cast<size_t>(c->x_size) * c->y_size, 0);
  c->shown = 1;
  return add_control(d, std::move(c), scale_length(1), scale_length(1));
}

control_record& create_listbox(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                               int32_t arrow_box_width, int32_t arrow_box_height, int32_t length,
                               int32_t id) {
  return make_list_control(CONTROL_LISTBOX, x, y, x_size, y_size, arrow_box_width,
                           arrow_box_height, length, id);
}

control_record& create_tree(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                            int32_t arrow_box_width, int32_t arrow_box_height, int32_t length,
                            int32_t id) {
  return make_list_control(CONTROL_TREE, x, y, x_size, y_size, arrow_box_width, arrow_box_height,
                           length, id);
}

control_record& create_combo(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                             int32_t arrow_box_width, int32_t arrow_box_height, int32_t length,
                             int32_t max_listbox_lines, int32_t id) {
  dialog_record& d = assert_in_dialog_handler();
  check_range("arrow_box_width", arrow_box_width, 4, x_size - 5);
  check_range("arrow_box_height", arrow_box_height, 4, y_size - 5);
  if (length < 1 || length > EDIT_MAX_LENGTH) gui_fatal("'length' must be in 1 .. 512");
  if (max_listbox_lines < 1) gui_fatal("'max_listbox_lines' must be >= 1");
  auto c = new_control(d, CONTROL_COMBO, x, y, x_size, y_size, id);
  c->line.capacity = length;
  c->editable = 1;
  c->line.insert_mode = d.edit_flag;
  fill_list_state(*c, arrow_box_width, arrow_box_height, length);
  // The drop-down opens toward the larger room, as many lines as fit.
  const int32_t above = c->y, below = inner_height(d) - (c->y + c->y_size);
  int32_t lines = c->font.height > 0 ? (std::max(above, below) - scale_length(4)) / c->font.height
                                     : 0;
  if (lines < 1) gui_fatal("no space for displaying combo's listbox");
  lines = std::min(lines, max_listbox_lines);
  c->list.visible_lines = lines;
  c->drop_height = scale_length(4) + lines * c->font.height;
  c->drop_top = above > below ? c->y - c->drop_height : c->y + c->y_size;
  return add_control(d, std::move(c), scale_length(4) + scale_length(arrow_box_width),
                     scale_length(4) + d.default_font.height);
}

control_record& create_editbox(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                               int32_t max_line_length, int32_t max_text_lines, int32_t id) {
  dialog_record& d = assert_in_dialog_handler();
  if (max_line_length < 1) gui_fatal("max_line_length must be >= 1");
  if (max_text_lines < 1) gui_fatal("max_text_lines must be >= 1");
  auto c = new_control(d, CONTROL_EDITBOX, x, y, x_size, y_size, id);
  c->editable = 1;
  c->editbox = make_editbox_state(max_line_length, max_text_lines, d.edit_flag);
  return add_control(d, std::move(c), 0, 0);
}

control_record& create_vscroll(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                               int32_t arrow_box_height, int32_t id) {
  dialog_record& d = assert_in_dialog_handler();
  check_range("arrow_box_height", arrow_box_height, 4, y_size / 2 - 1);
  auto c = new_control(d, CONTROL_SCROLL, x, y, x_size, y_size, id);
  c->scroll = scroll_state{};
  c->scroll.arrow_box = scale_length(arrow_box_height);
  return add_control(d, std::move(c), 0, 0);
}

control_record& create_hscroll(int32_t x, int32_t y, int32_t x_size, int32_t y_size,
                               int32_t arrow_box_width, int32_t id) {
  dialog_record& d = assert_in_dialog_handler();
  check_range("arrow_box_width", arrow_box_width, 4, x_size / 2 - 1);
  auto c = new_control(d, CONTROL_SCROLL, x, y, x_size, y_size, id);
  c->scroll = scroll_state{};
  c->scroll.vertical = 0;
  c->scroll.arrow_box = scale_length(arrow_box_width);
  return add_control(d, std::move(c), 0, 0);
}

void set_control_size(int32_t x_size, int32_t y_size, int32_t id) {
  control_record& c = find_control(id);
  const int32_t w = scale_length(x_size), h = scale_length(y_size);
  if (w == c.x_size && h == c.y_size) return;
  if (c.kind == CONTROL_WINDOW) {
    if (w < 1 || h < 1) gui_fatal("x_size/y_size is too small");
    // The overlapping part of the old picture is kept.
    std::vector<uint32_t> fresh(static_cast<size_t>(w) * h, 0);
    for (int32_t row = 0; row < std::min(h, c.y_size); row++)
      std::copy_n(c.back_buffer.begin() + static_cast<ptrdiff_t>(row) * c.x_size,
                  std::min(w, c.x_size), fresh.begin() + static_cast<ptrdiff_t>(row) * w);
    c.back_buffer.swap(fresh);
  }
  c.x_size = w;
  c.y_size = h;
  if (c.kind == CONTROL_LISTBOX || c.kind == CONTROL_TREE) c.list.visible_lines = list_visible_lines(c);
  if (c.kind == CONTROL_EDITBOX && c.editbox) resize_editbox(c);
}

control_record& find_control(int32_t id) {
  dialog_record& d = assert_in_dialog_handler();
  for (auto& c : d.controls)
    if (c->id == id) return *c;
  gui_fatal("control id %d was not found", id);
}

void set_text_string(std::u16string_view text, int32_t id) {
  control_record& c = find_control(id);
  check_kind(c, CONTROL_TEXT);
  c.text = text;
  repaint_control(c);
}

void set_edit_text(std::u16string_view text, int32_t id) {
  control_record& c = find_control(id);
  check_kinds(c, CONTROL_EDIT, CONTROL_COMBO);
  text = text.substr(0, text.find(u'\0'));
  // A programming error: outside text goes through clamp_edit_text first.
  if (text.size() > static_cast<size_t>(c.line.capacity))
    gui_fatal("set_edit_text: text of %d characters for a field of %d", static_cast<int>(text.size()),
              c.line.capacity);
  c.line.text = text;
  c.line.cursor = 0;
  c.first_visible = 0;
  c.line.selection_from = c.line.selection_to = -1;
  c.selecting = 0;
  repaint_control(c);
}

void set_edit_text_cstr(const char* text, int32_t id) { set_edit_text(widen(text), id); }

std::u16string_view clamp_edit_text(std::u16string_view text, int32_t id) {
  control_record& c = find_control(id);
  check_kinds(c, CONTROL_EDIT, CONTROL_COMBO);
  text = text.substr(0, text.find(u'\0'));
  return text.substr(0, static_cast<size_t>(c.line.capacity));
}

void get_edit_text(char16_t* buffer, size_t capacity, int32_t id) {
  control_record& c = find_control(id);
  check_kinds(c, CONTROL_EDIT, CONTROL_COMBO);
  if (capacity < c.line.text.size())
    gui_fatal("get_edit_text: buffer of %d characters for a text of %d", static_cast<int>(capacity),
              static_cast<int>(c.line.text.size()));
  std::fill(buffer, buffer + capacity, u'\0');
  std::copy(c.line.text.begin(), c.line.text.end(), buffer);
}

void set_checked(bool flag, int32_t id) {
  control_record& c = find_control(id);
  check_kind(c, CONTROL_CHECKBOX);
  c.checked = flag;
  repaint_control(c);
}

bool is_checked(int32_t id) {
  control_record& c = find_control(id);
  check_kind(c, CONTROL_CHECKBOX);
  return c.checked != 0;
}

void enable_control(bool enabled, int32_t id) {
  control_record& c = find_control(id);
  if (c.disabled == !enabled) return;
  c.disabled = !enabled;
  // The body covered a hidden editbox: all its lines are drawn again.
  if (c.kind == CONTROL_EDITBOX && c.editbox) c.editbox->model.repaint_all = 1;
  repaint_control(c);
}

void set_focus(int32_t id) {
  control_record& c = find_control(id);
  if (!control_focusable(c)) gui_fatal("set_focus on control %d is not allowed", id);
  dialog_record* d = current_dialog();
  if (d->focused_control == &c) return;
  if (d->focused_control) repaint_control(*d->focused_control);
  d->focused_control = &c;
  repaint_control(c);
}

void notify_dialog(int32_t kind, const dialog_event& event, const control_record& control) {
  dialog_record& d = assert_in_dialog_handler();
  dialog_event copy = event;
  copy.kind = kind;
  copy.control_id = control.id;
  call_dialog_handler(d, copy);
}
