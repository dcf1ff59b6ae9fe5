// Random message streams (mouse, keys, focus, activation, paints, moves,
// hit tests, position requests) to a dialog holding every control kind, on
// the headless window system: no crash and no fatal stop (which would end
// the process as a crash does), whatever comes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gui/controls.h"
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
      for (int i = 1; i <= 12; i++) {
        insert_item(i, u"line", NONE, 7);
        insert_item(i, u"node", NONE, 9);
        insert_item(i, u"choice", NONE, 10);
      }
      set_edit_text(u"some text", 2);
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
  for (int steps = 0; r.size > 0 && steps < 400; steps++) {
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
