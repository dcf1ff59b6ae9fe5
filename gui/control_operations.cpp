// The operations handlers call on their controls after creating them:
// fonts, enabling and editability, list items and their selection, scroll
// attributes, positions, and drawing into window controls. Repaints wait
// for the window procedures; the records change at once.
#include <algorithm>
#include <cstring>

#include "core/text_compare.h"
#include "gui/control_checks.h"
#include "gui/controls.h"
#include "gui/editbox.h"
#include "gui/fonts.h"
#include "gui/gui_fatal.h"
#include "gui/ui_scale.h"

namespace {

void check_list(const control_record& c) {
  check_kinds(c, CONTROL_LISTBOX, CONTROL_TREE, CONTROL_COMBO);
}

list_item& item_at(control_record& c, int32_t index) {
  if (index < 1 || index > static_cast<int32_t>(c.list.items.size()))
    gui_fatal("index is out of range");
  return c.list.items[static_cast<size_t>(index - 1)];
}

void attributes_of(const list_item& item, item_attributes& a) {
  std::memcpy(a.data, item.data, 8);
  a.tag = static_cast<int16_t>(item.tag);
  a.has_children = item.has_children;
  a.level = static_cast<int16_t>(item.level);
}

}  // namespace

void narrow_text(std::u16string_view wide, char* buffer, size_t size) {
  std::memset(buffer, 0, size);
  for (size_t i = 0; i < wide.size() && i < size; i++)
    buffer[i] = wide[i] < 256 ? static_cast<char>(wide[i]) : '?';
}

void set_text(const char* text, int32_t id) { set_text_string(make_wide_string(text), id); }

void set_font(const font_record& font, int32_t id) {
  control_record& c = find_control(id);
  if (c.kind == CONTROL_LISTBOX || c.kind == CONTROL_SCROLL || c.kind == CONTROL_TREE ||
      c.kind == CONTROL_COMBO)
    gui_fatal("set_font() is only allowed on text, edit, checkbox, radiobutton and buttons\n");
  if (font.height < 1) gui_fatal("font.height must be >= 1");
  const int32_t height = scale_length(font.height);
  const int32_t room = c.kind == CONTROL_TEXT ? c.y_size
                       : c.kind == CONTROL_WINDOW ? height
                                                  : c.y_size - scale_length(4);
  if (height > room)
    gui_fatal("set_font() : font.height %d does not fit control %d", font.height, id);
  c.font = font;
  c.font.height = height;
  c.font.color &= 0xFFFFFF;
  if (c.kind != CONTROL_WINDOW) repaint_control(c);
}

font_record get_font(int32_t id) {
  font_record f = find_control(id).font;
  f.height = unscale_length(f.height);
  return f;
}

void enable_control_range(bool enabled, int32_t first_id, int32_t last_id) {
  dialog_record& d = assert_in_dialog_handler();
  for (auto& c : d.controls)
    if (c->id >= first_id && c->id <= last_id) {
      c->disabled = !enabled;
      if (c->kind == CONTROL_EDITBOX && c->editbox) c->editbox->model.repaint_all = 1;
    }
  repaint_dialog(d);
}

void set_editable(bool flag, int32_t id) {
  control_record& c = find_control(id);
  check_kinds(c, {CONTROL_EDIT, CONTROL_COMBO, CONTROL_EDITBOX, CONTROL_CHECKBOX,
                  CONTROL_RADIOBUTTON});
  c.editable = flag ? 1 : 0;
  c.line.editable = c.editable;
  if (c.kind == CONTROL_EDITBOX && c.editbox) c.editbox->model.editable = c.editable;
}

void set_cursor_x(int32_t cursor_x, int32_t id) {
  control_record& c = find_control(id);
  check_kinds(c, CONTROL_EDIT, CONTROL_COMBO);
  const int32_t last = static_cast<int32_t>(c.line.text.size()) + 1;
  if (cursor_x < 1 || cursor_x > last)
    gui_fatal("cursor_x %d must be in range %d .. %d", cursor_x, 1, last);
  c.line.cursor = cursor_x - 1;
  repaint_control(c);
}

void insert_item(int32_t position, std::u16string_view text, const item_attributes& attributes,
                 int32_t id) {
  control_record& c = find_control(id);
  check_list(c);
  list_state& l = c.list;
  const int32_t count = static_cast<int32_t>(l.items.size());
  if (position == 0) position = count + 1;
  if (position < 1 || position > count + 1) gui_fatal("index is out of range");
  if (text.size() > static_cast<size_t>(l.max_length)) gui_fatal("text is too long");
  list_item item;
  std::memcpy(item.data, attributes.data, 8);
  item.tag = static_cast<uint16_t>(attributes.tag);
  item.has_children = attributes.has_children;
  item.level = static_cast<uint16_t>(attributes.level);
  item.text = text;
  l.items.insert(l.items.begin() + (position - 1), std::move(item));
  if (l.current == 0)
    l.current = 1;
  else if (position <= l.current)
    l.current++;
  if (l.selected >= position) l.selected++;
  repaint_control(c);
}

std::u16string_view clamp_item_text(std::u16string_view text, int32_t id) {
  control_record& c = find_control(id);
  check_list(c);
  text = text.substr(0, text.find(u'\0'));
  return text.substr(0, static_cast<size_t>(c.list.max_length));
}

void insert_item(int32_t position, const char* text, const item_attributes& attributes,
                 int32_t id) {
  insert_item(position, make_wide_string(text), attributes, id);
}

int32_t get_item_count(int32_t id) {
  control_record& c = find_control(id);
  check_list(c);
  return static_cast<int32_t>(c.list.items.size());
}

void replace_item_text(int32_t index, std::u16string_view text, bool keep_data,
                       const uint8_t (&data)[8], int32_t id) {
  control_record& c = find_control(id);
  check_list(c);
  list_item& item = item_at(c, index);
  text = text.substr(0, text.find(u'\0'));
  if (text.size() > static_cast<size_t>(c.list.max_length)) gui_fatal("text is too long");
  // The header (selection, children, level, tag) stays with the item.
  if (!keep_data) std::memcpy(item.data, data, 8);
  item.text = text;
  repaint_control(c);
}

void get_item_text(int32_t index, char16_t* buffer, size_t capacity, item_attributes& attributes,
                   int32_t id) {
  control_record& c = find_control(id);
  check_list(c);
  if (capacity < static_cast<size_t>(c.list.max_length)) gui_fatal("text buffer is too small");
  const list_item& item = item_at(c, index);
  std::fill(buffer, buffer + capacity, u'\0');
  std::copy(item.text.begin(), item.text.end(), buffer);
  attributes_of(item, attributes);
}

void get_item_string(int32_t index, char* buffer, size_t size, item_attributes& attributes,
                     int32_t id) {
  std::u16string wide(size, u'\0');
  get_item_text(index, wide.data(), size, attributes, id);
  narrow_text(std::u16string_view(wide.data(), std::u16string_view(wide.data()).size()), buffer,
              size);
}

void delete_item(int32_t index, int32_t id) {
  control_record& c = find_control(id);
  check_list(c);
  (void)item_at(c, index);
  list_state& l = c.list;
  l.items.erase(l.items.begin() + (index - 1));
  const int32_t count = static_cast<int32_t>(l.items.size());
  if (index < l.current || l.current > count) l.current--;
  if (l.top >= 2 && index < l.top + l.visible_lines) l.top--;
  if (l.selected == index)
    l.selected = 0;
  else if (l.selected > index)
    l.selected--;
  repaint_control(c);
}

void select_item(int32_t index, bool selected, int32_t id) {
  control_record& c = find_control(id);
  check_list(c);
  list_item& item = item_at(c, index);
  list_state& l = c.list;
  if (l.multiselection)
    item.selected = selected ? 1 : 0;
  else if (selected)
    l.selected = index;
  else if (l.selected == index)
    l.selected = 0;
  repaint_control(c);
}

bool is_item_selected(int32_t index, int32_t id) {
  control_record& c = find_control(id);
  check_list(c);
  const list_item& item = item_at(c, index);
  return c.list.multiselection ? item.selected != 0 : c.list.selected == index;
}

int32_t get_selected_index(int32_t id) {
  control_record& c = find_control(id);
  check_list(c);
  if (c.list.multiselection) gui_fatal("this function is not allowed in multiselection mode");
  return c.list.selected;
}

void set_multiselection(int32_t id) {
  control_record& c = find_control(id);
  check_kinds(c, CONTROL_LISTBOX, CONTROL_TREE);
  if (c.list.multiselection) gui_fatal("listbox is already in multiselection mode");
  c.list.multiselection = 1;
  c.list.selected = 0;
  repaint_control(c);
}

void set_current_item(int32_t index, int32_t id) {
  control_record& c = find_control(id);
  check_list(c);
  (void)item_at(c, index);
  list_state& l = c.list;
  if (index == l.current) return;
  l.current = index;
  if (index < l.top)
    l.top = index;
  else if (index > l.top + l.visible_lines - 1)
    l.top = std::max(1, index - l.visible_lines + 1);
  repaint_control(c);
}

void set_scroll_range(int32_t total, int32_t page, int32_t id) {
  control_record& c = find_control(id);
  check_kind(c, CONTROL_SCROLL);
  c.scroll.total = total;
  c.scroll.page = page;
  repaint_control(c);
}

void set_scroll_step(int32_t step, int32_t id) {
  control_record& c = find_control(id);
  check_kind(c, CONTROL_SCROLL);
  c.scroll.step = step;
}

void set_scroll_arrow_box(int32_t length, int32_t id) {
  control_record& c = find_control(id);
  check_kind(c, CONTROL_SCROLL);
  if (!c.scroll.vertical) gui_fatal("set_scroll_arrow_box() : control %d is not vertical", id);
  c.scroll.arrow_box = scale_length(length);
  repaint_control(c);
}

void set_control_geometry(int32_t x, int32_t y, int32_t id) {
  control_record& c = find_control(id);
  if (c.x == scale_length(x) && c.y == scale_length(y)) return;
  repaint_control(c);
  c.x = scale_length(x);
  c.y = scale_length(y);
  repaint_control(c);
}

void draw_image(int32_t x, int32_t y, int32_t width, int32_t height,
                std::span<const uint8_t> pixels, int32_t id, bool /*immediate*/, bool scaled) {
  control_record& c = find_control(id);
  check_kind(c, CONTROL_WINDOW);
  if (width < 1 || height < 1) return;
  if (pixels.size() != static_cast<size_t>(width) * height * 4)
    gui_fatal("draw_image() : %d bytes for an image of %d x %d", static_cast<int>(pixels.size()),
              width, height);
  const int32_t dx = scaled ? scale_length(x) : x, dy = scaled ? scale_length(y) : y;
  const int32_t dw = scaled ? scale_length(width) : width;
  const int32_t dh = scaled ? scale_length(height) : height;
  // Nearest-neighbour stretch when the destination differs from the image.
  for (int32_t row = 0; row < dh; row++) {
    const int32_t ty = dy + row;
    if (ty < 0 || ty >= c.y_size) continue;
    const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(row) * height / dh);
    for (int32_t col = 0; col < dw; col++) {
      const int32_t tx = dx + col;
      if (tx < 0 || tx >= c.x_size) continue;
      const int32_t sx = static_cast<int32_t>(static_cast<int64_t>(col) * width / dw);
      const uint8_t* p = pixels.data() + (static_cast<size_t>(sy) * width + sx) * 4;
      c.back_buffer[static_cast<size_t>(ty) * c.x_size + tx] =
          uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
  }
  // Shown at the next paint, immediate or not: the picture is only put on
  // the screen whole by the window procedure.
  repaint_control(c);
}

void set_window_fill_color(int32_t color, int32_t id) {
  control_record& c = find_control(id);
  check_kind(c, CONTROL_WINDOW);
  c.font.color = color & 0xFFFFFF;
}

void fill_window_rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t id) {
  control_record& c = find_control(id);
  check_kind(c, CONTROL_WINDOW);
  const int32_t n = ui_scale();
  const int32_t left = std::max(0, scale_length(x1)), top = std::max(0, scale_length(y1));
  const int32_t right = std::min(c.x_size, scale_length(x2) + n);
  const int32_t bottom = std::min(c.y_size, scale_length(y2) + n);
  // The fill colour is 0x00BBGGRR; the back buffer holds 0xAARRGGBB.
  const uint32_t bgr = static_cast<uint32_t>(c.font.color);
  const uint32_t argb =
      0xFF000000u | (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF);
  for (int32_t row = top; row < bottom; row++)
    std::fill_n(c.back_buffer.begin() + static_cast<ptrdiff_t>(row) * c.x_size + left,
                std::max(0, right - left), argb);
  repaint_control(c);
}

void edit_scroll_to_caret(int32_t width, control_record& field) {
  std::u16string shown = field.line.text;
  if (field.password)
    for (char16_t& ch : shown)
      if (ch != u' ') ch = u'*';
  const int32_t caret = field.line.cursor;
  // A caret beyond the end of the text stands after spaces.
  if (caret > static_cast<int32_t>(shown.size())) shown.resize(static_cast<size_t>(caret), u' ');
  if (field.first_visible >= caret) {
    field.first_visible = std::max(caret - 1, 0);
    return;
  }
  const int32_t n = ui_scale();
  while (field.first_visible < caret &&
         font_text_width(field.font, std::u16string_view(shown).substr(
                                         static_cast<size_t>(field.first_visible),
                                         static_cast<size_t>(caret - field.first_visible))) >=
             width - 2 * n)
    field.first_visible++;
}
