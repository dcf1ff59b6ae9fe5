// Random message streams (mouse, keys, focus, activation, paints, moves,
// hit tests, position requests) to a dialog holding every control kind, on
// the headless window system: no crash and no fatal stop (which would end
// the process as a crash does), whatever comes. Two more modes type key and
// character streams (with pastes of arbitrary clipboard blocks) into an
// edit line and into the editbox, checking after every key that the text
// stays within its capacity and the cursor and selection within range, and
// at the end that undo walks back through the texts the stream made.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gui/controls.h"
#include "gui/editbox.h"
#include "gui/toolkit_state.h"
#include "gui/ui_scale.h"
#include "gui/window_procedures.h"
#include "platform/wsys/headless.h"

namespace {

struct reader {
  const uint8_t* data;
  size_t size;
  uint32_t next(size_t bytes) {
    uint32_t v = 0;
    size_t n = size < bytes ? size : bytes;
    memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
  }
  // Mostly near the window, sometimes anything.
  int32_t coordinate() {
    const uint32_t v = next(2);
    return (v & 1) ? static_cast<int16_t>(v) : static_cast<int32_t>((v >> 1) % 700) - 50;
  }
};

const item_attributes NONE{};

void handler(dialog_event* e) {
  switch (e->kind) {
    case DIALOG_EVENT_CREATE: {
      set_dialog_position(10, 10);
      set_dialog_size(600, 400);
      set_dialog_resize_border(4);
      set_dialog_close_box(true);
      set_dialog_title("every kind");
      create_text(5, 5, 80, 20, 1);
      create_edit(90, 5, 100, 20, 40, 2);
      create_checkbox(200, 5, 100, 20, 12, u"check", 3);
      create_radiobutton(310, 5, 100, 20, 12, u"radio", 4);
      create_button(420, 5, 80, 24, "&OK", 5);
      create_window_control(5, 40, 120, 80, 6);
      create_listbox(130, 40, 120, 100, 16, 16, 40, 7);
      create_vscroll(260, 40, 20, 150, 16, 8);
      create_tree(290, 40, 120, 100, 16, 16, 40, 9);
      create_combo(420, 40, 120, 22, 16, 16, 40, 6, 10);
      create_editbox(5, 200, 300, 120, 12, 9, 11);
      create_edit(320, 200, 100, 20, 8, 12);
      for (int i = 1; i <= 12; i++) {
        insert_item(i, u"line", NONE, 7);
        insert_item(i, u"node", NONE, 9);
        insert_item(i, u"choice", NONE, 10);
      }
      set_edit_text(u"some text", 2);
      set_edit_text(u"ab c", 12);
      set_editbox_text(u"first line\r\n  second\n\nx.5 y", 11);
      break;
    }
    case DIALOG_EVENT_POSITION:
      set_dialog_position(e->payload[3] % 3000, e->payload[4] % 3000);
      break;
    case DIALOG_EVENT_SIZE:
      set_dialog_size(100 + std::abs(e->payload[5] % 700), 100 + std::abs(e->payload[6] % 500));
      break;
    default:
      break;
  }
}

void client(main_event*) {}

[[noreturn]] void broken(const char* what) {
  fprintf(stderr, "fuzz_gui_messages: %s\n", what);
  abort();
}

control_record* control_of(dialog_record& d, int32_t id) {
  for (auto& c : d.controls)
    if (c->id == id) return c.get();
  return nullptr;
}

// A left click in the middle of the control: it takes the focus.
void click(wsys_window w, dialog_record& d, const control_record& c) {
  wsys_message m;
  m.x = c.x + d.border + c.x_size / 2;
  m.y = c.y + d.border + d.title_height + c.y_size / 2;
  m.kind = WSYS_LBUTTON_DOWN;
  m.held = WSYS_HELD_LEFT;
  headless_send(w, m);
  m.kind = WSYS_LBUTTON_UP;
  m.held = 0;
  headless_send(w, m);
}

// The keys an edit or the editbox uses, and a few it does not; undo and
// redo are left to the end. The edit stream keeps away from the keys that
// take the focus elsewhere (Tab, Enter, Up, Down).
const uint8_t EDIT_KEYS[] = {0x24, 0x23, 0x25, 0x27, 0x2D, 0x2E, 0x74, 0x21, 0x22};
const uint8_t EDITBOX_KEYS[] = {0x24, 0x23, 0x25, 0x27, 0x26, 0x28, 0x2D, 0x2E,
                                0x09, 0x0D, 0x21, 0x22, 0x74};
const char16_t COMMANDS[] = {1, 3, 8, 0x14, 0x16, 0x18, u' ', u'.', u'5', u'x', u'\u00e9'};

void send_key(wsys_window w, reader& r, bool editbox) {
  const uint32_t op = r.next(1);
  wsys_message m;
  m.held = (op & 0x40 ? WSYS_HELD_SHIFT : 0) | (op & 0x80 ? WSYS_HELD_CTRL : 0);
  m.repeat = 1;
  switch (op & 3) {
    case 0: {
      m.kind = WSYS_KEY_DOWN;
      m.key = editbox ? EDITBOX_KEYS[(op >> 2) % sizeof(EDITBOX_KEYS)]
                      : EDIT_KEYS[(op >> 2) % sizeof(EDIT_KEYS)];
      break;
    }
    case 1:
      m.kind = WSYS_CHAR;
      m.key = COMMANDS[(op >> 2) % (sizeof(COMMANDS) / sizeof(COMMANDS[0]))];
      break;
    case 2: {
      m.kind = WSYS_CHAR;
      const uint32_t c = r.next(2);
      m.key = c == 0x19 || c == 0x1A ? u'y' : c;
      break;
    }
    default: {
      // A clipboard block from another program: any bytes, odd lengths too.
      std::vector<uint8_t> block;
      const uint32_t n = r.next(1) % 40;
      for (uint32_t i = 0; i < n; i++) block.push_back(static_cast<uint8_t>(r.next(1)));
      (void)wsys_current().set_clipboard(13, block);
      m.kind = WSYS_CHAR;
      m.key = 0x16;
      break;
    }
  }
  headless_send(w, m);
  gui_pump();
}

void check_edit(const control_record& c) {
  const edit_line& l = c.line;
  if (l.length() > l.capacity) broken("edit text longer than its capacity");
  if (l.cursor < 0 || l.cursor > l.capacity) broken("edit cursor out of range");
  for (int32_t end : {l.selection_from, l.selection_to})
    if (end < -1 || end > l.capacity) broken("edit selection end out of range");
  if (c.first_visible < 0 || c.first_visible > l.capacity) broken("edit first_visible out of range");
}

void check_editbox(const control_record& c) {
  const editbox_state& e = *c.editbox;
  const editbox_model& m = e.model;
  if (m.line_count < 1 || m.line_count > m.max_text_lines) broken("editbox line count out of range");
  if (static_cast<int32_t>(m.lines.size()) > m.line_count) broken("editbox stores too many lines");
  for (const std::u16string& line : m.lines)
    if (static_cast<int32_t>(line.size()) > m.max_line_length) broken("editbox line too long");
  if (static_cast<int32_t>(m.line.size()) > m.max_line_length) broken("editbox line buffer too long");
  if (m.cursor_line < 1 || m.cursor_line > m.line_count) broken("editbox cursor line out of range");
  if (m.cursor_column < 0 || m.cursor_column > m.max_line_length)
    broken("editbox cursor column out of range");
  for (const editbox_position& p : {m.selection_from, m.selection_to})
    if (p.line < 1 || p.line > m.line_count || p.column < 0 || p.column > m.max_line_length)
      broken("editbox selection end out of range");
  if (e.first_line < 1 || e.first_line > m.line_count) broken("editbox first line out of range");
}

std::u16string text_of(control_record& c) {
  if (c.editbox) return editbox_model_text(c.editbox->model);
  return c.line.text;
}

// Undo from the end of the stream: the texts seen on the way back are the
// stream's own, newest first, and with a history that never filled up the
// way back ends at the text the stream started from.
void check_undo(wsys_window w, control_record& c, const std::vector<std::u16string>& made,
                size_t steps, bool filled) {
  std::vector<std::u16string> seen{text_of(c)};
  for (size_t i = 0; i < steps + 2; i++) {
    wsys_message m;
    m.kind = WSYS_CHAR;
    m.key = 0x1A;
    headless_send(w, m);
    gui_pump();
    if (text_of(c) != seen.back()) seen.push_back(text_of(c));
  }
  size_t k = made.size();
  for (const std::u16string& t : seen) {
    while (k > 0 && made[k - 1] != t) k--;
    if (k == 0) broken("undo gave a text the stream never made");
    k--;
  }
  if (!filled && seen.back() != made.front()) broken("undo did not get back to the start");
}

void type_into(wsys_window w, reader& r, int32_t id) {
  dialog_record* d = dialog_of_window(w);
  if (!d) return;
  control_record* c = control_of(*d, id);
  if (!c) return;
  click(w, *d, *c);
  gui_pump();
  const bool editbox = c->editbox != nullptr;
  std::vector<std::u16string> made{text_of(*c)};
  const size_t steps = editbox ? EDITBOX_UNDO_STEPS : 32;
  bool filled = false;
  while (r.size > 0 && made.size() < 2000) {
    send_key(w, r, editbox);
    d = dialog_of_window(w);
    if (!d || d->focused_control != c) return;  // the focus went elsewhere
    if (editbox) check_editbox(*c);
    else check_edit(*c);
    if (text_of(*c) != made.back()) made.push_back(text_of(*c));
    if ((editbox ? c->editbox->snapshots.size() : c->undo.size()) >= steps) filled = true;
  }
  check_undo(w, *c, made, steps, filled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader r{data, size};
  set_ui_scale(1 + static_cast<int32_t>(r.next(1) % 2));
  headless_reset();
  wsys_window main = headless_add_window({100, 50, 900, 650}, {8, 8, 23});
  headless_set_main_window(main);
  gui_start({100, 50, 900, 650}, {8, 8, 23});
  set_main_event_procedure(client);
  open_dialog(1, handler);
  open_dialog(2, handler);
  const wsys_window windows[] = {find_dialog_window(1), find_dialog_window(2), main, 0, 777};
  const uint32_t mode = r.next(1) % 3;
  if (mode == 1) type_into(windows[0], r, 12);
  if (mode == 2) type_into(windows[0], r, 11);
  for (int steps = 0; mode == 0 && r.size > 0 && steps < 400; steps++) {
    const uint32_t op = r.next(1);
    wsys_message m;
    m.kind = 1 + op % WSYS_MAXIMIZE;
    const wsys_window target = windows[(op >> 5) % 5];
    m.x = r.coordinate();
    m.y = r.coordinate();
    m.held = r.next(2) & 0x713;
    m.key = r.next(2);
    m.scan = r.next(1);
    m.repeat = 1 + static_cast<int32_t>(r.next(1) % 4);
    m.wheel = static_cast<int16_t>(r.next(2));
    m.active = r.next(1) & 1;
    m.other = windows[r.next(1) % 5];
    // Requests up to a few thousand pixels a side (the limit itself is a unit test's).
    m.rect = {r.coordinate() % 3000, r.coordinate() % 3000, r.coordinate() % 3000,
              r.coordinate() % 3000};
    m.flags = r.next(1) & 3;
    if (op & 0x10) toolkit().drag_active = true;
    headless_send(target, m);
    // Paints come as messages of the stream too; this one paints what is pending.
    if ((op & 0xE0) == 0xE0) headless_paint(windows[op & 1]);
    gui_pump();
  }
  close_dialog(1);
  close_dialog(2);
  gui_pump();
  gui_reset();
  set_main_event_procedure(nullptr);
  headless_reset();
  return 0;
}
