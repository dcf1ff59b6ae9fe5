#include "platform/wsys/x11/x11_clipboard.h"

#include <X11/Xatom.h>

#include <string>

namespace {

Window owner = 0;
Atom clipboard, targets, utf8_string;
std::string text;  // UTF-8

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// STRING is Latin-1: what it cannot hold becomes '?'.
std::string latin1_of(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len && i + k < utf8.size(); k++)
      cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
    i += len;
  }
  return out;
}

}  // namespace

void x11_clipboard_open(Display* display, Window root) {
  owner = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  clipboard = XInternAtom(display, "CLIPBOARD", False);
  targets = XInternAtom(display, "TARGETS", False);
  utf8_string = XInternAtom(display, "UTF8_STRING", False);
}

void x11_clipboard_close(Display* display) {
  if (owner) XDestroyWindow(display, owner);
  owner = 0;
  text.clear();
}

int x11_clipboard_set(Display* display, uint32_t format, std::span<const uint8_t> block) {
  if (!owner) return -1;
  std::string t;
  if (format == 13) {
    for (size_t i = 0; i + 1 < block.size(); i += 2) {
      uint32_t u = block[i] | block[i + 1] << 8;
      if (u == 0) break;
      if (u >= 0xD800 && u < 0xDC00 && i + 3 < block.size()) {
        uint32_t lo = block[i + 2] | block[i + 3] << 8;
        if (lo >= 0xDC00 && lo < 0xE000) {
          append_utf8(t, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          i += 2;
          continue;
        }
      }
      append_utf8(t, u);
    }
  } else {
    for (uint8_t b : block) {
      if (b == 0) break;
      append_utf8(t, b);
    }
  }
  text = std::move(t);
  XSetSelectionOwner(display, clipboard, owner, CurrentTime);
  return XGetSelectionOwner(display, clipboard) == owner ? 0 : -1;
}

bool x11_clipboard_event(Display* display, XEvent& e) {
  if (!owner) return false;
  if (e.type == SelectionClear && e.xselectionclear.window == owner) {
    text.clear();
    return true;
  }
  if (e.type != SelectionRequest || e.xselectionrequest.owner != owner) return false;
  XSelectionRequestEvent& r = e.xselectionrequest;
  XSelectionEvent answer{};
  answer.type = SelectionNotify;
  answer.requestor = r.requestor;
  answer.selection = r.selection;
  answer.target = r.target;
  answer.time = r.time;
  answer.property = r.property ? r.property : r.target;  // old clients name no property
  if (r.selection != clipboard) {
    answer.property = None;
  } else if (r.target == targets) {
    Atom list[3] = {targets, utf8_string, XA_STRING};
    XChangeProperty(display, r.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list), 3);
  } else if (r.target == utf8_string) {
    XChangeProperty(display, r.requestor, answer.property, r.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  } else if (r.target == XA_STRING) {
    std::string latin1 = latin1_of(text);
    XChangeProperty(display, r.requestor, answer.property, r.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin1.data()),
                    static_cast<int>(latin1.size()));
  } else {
    answer.property = None;
  }
  XSendEvent(display, r.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
  return true;
}
