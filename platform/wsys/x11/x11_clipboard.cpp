#include "platform/wsys/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/wsys/clipboard_text.h"
#include "platform/wsys/wsys_trace.h"

namespace {

Window owner = 0;
Atom clipboard, targets, utf8_string, incr, transfer;
std::string text;  // what we serve, UTF-8
uint32_t own_format = 0;
std::vector<uint8_t> own_block;  // the block as the client handed it over

// How long another owner has to answer a conversion, or each INCR piece.
constexpr int ANSWER_MS = 1000;

int64_t monotonic_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits up to the deadline for an event of the type on our window that
// the test accepts (those it does not are dropped: late answers, deletes).
template <class F>
bool wait_event(Display* display, int64_t deadline, int type, XEvent& e, F wanted) {
  for (;;) {
    while (XCheckTypedWindowEvent(display, owner, type, &e))
      if (wanted(e)) return true;
    int64_t left = deadline - monotonic_ms();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

bool is_8bit_text(uint32_t format) { return format == 1 || format == 7; }

// The block in the asked format from UTF-8 text within the limit: a UTF-16
// block takes at most two bytes a UTF-8 byte, and its terminator.
std::optional<std::vector<uint8_t>> block_of(const std::string& utf8, uint32_t format) {
  return format == 13 ? clipboard_utf16_of_utf8(utf8, 2 * CLIPBOARD_TEXT_LIMIT + 2)
                      : clipboard_latin1_of_utf8(utf8, CLIPBOARD_TEXT_LIMIT + 1);
}

// Reads the transfer property (deleting it) when it is 8-bit data within the limit.
// INCR: the size announcement; the pieces follow as new values of the property.
enum class read_result { data, incr, refused, absent };
read_result read_transfer(Display* display, std::string& out, Atom& text_type) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, owner, transfer, 0, 0, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success) {
    return read_result::refused;
  }
  if (data) XFree(data);
  if (type == incr) {
    // Its value is the size at least: too large is refused before any piece.
    unsigned long size = 0;
    data = nullptr;
    if (XGetWindowProperty(display, owner, transfer, 0, 1, False, incr, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      if (format == 32 && count == 1) size = *reinterpret_cast<const unsigned long*>(data);
      XFree(data);
    }
    // The owner's own change of the property is no piece.
    XEvent stale;
    while (XCheckTypedWindowEvent(display, owner, PropertyNotify, &stale)) {
    }
    XDeleteProperty(display, owner, transfer);  // asks for the first piece
    if (size > CLIPBOARD_TEXT_LIMIT) {
      wsys_trace("warning: clipboard text of %lu bytes refused (more than %zu)", size,
                 CLIPBOARD_TEXT_LIMIT);
      return read_result::refused;
    }
    return read_result::incr;
  }
  if (type != None && format == 8) text_type = type;
  if (type == None) return read_result::absent;
  if (format != 8) {
    XDeleteProperty(display, owner, transfer);
    wsys_trace("warning: clipboard data of format %d refused", format);
    return read_result::refused;
  }
  if (after > CLIPBOARD_TEXT_LIMIT || out.size() + after > CLIPBOARD_TEXT_LIMIT) {
    XDeleteProperty(display, owner, transfer);
    wsys_trace("warning: clipboard text of %lu bytes refused (more than %zu)",
               static_cast<unsigned long>(out.size() + after), CLIPBOARD_TEXT_LIMIT);
    return read_result::refused;
  }
  data = nullptr;
  if (XGetWindowProperty(display, owner, transfer, 0, static_cast<long>((after + 3) / 4), True,
                         AnyPropertyType, &type, &format, &count, &after, &data) != Success) {
    return read_result::refused;
  }
  if (data) {
    out.append(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return read_result::data;
}

// Another owner's selection converted to the target, or nothing; text_type
// is the type the owner gave it (some owners answer every target with one),
// offered whether the owner had the target at all.
std::optional<std::string> fetch(Display* display, Atom target, Atom& text_type, bool& offered) {
  text_type = None;
  offered = true;
  XDeleteProperty(display, owner, transfer);
  XConvertSelection(display, clipboard, target, transfer, owner, CurrentTime);
  XFlush(display);
  XEvent e;
  if (!wait_event(display, monotonic_ms() + ANSWER_MS, SelectionNotify, e, [](XEvent& n) {
        return n.xselection.selection == clipboard;
      })) {
    wsys_trace("warning: the clipboard's owner did not answer within %d ms", ANSWER_MS);
    return std::nullopt;
  }
  std::string out;
  read_result r = e.xselection.property == None ? read_result::absent
                                                : read_transfer(display, out, text_type);
  if (r == read_result::absent) offered = false;
  if (r == read_result::refused || r == read_result::absent) return std::nullopt;
  if (r == read_result::data) return out;
  // INCR: a piece each time the property gets a new value, an empty one ends it.
  for (;;) {
    XEvent p;
    if (!wait_event(display, monotonic_ms() + ANSWER_MS, PropertyNotify, p, [](XEvent& n) {
          return n.xproperty.atom == transfer && n.xproperty.state == PropertyNewValue;
        })) {
      wsys_trace("warning: the clipboard's owner stopped sending within %d ms", ANSWER_MS);
      return std::nullopt;
    }
    size_t before = out.size();
    read_result piece = read_transfer(display, out, text_type);
    if (piece == read_result::absent) continue;  // a change that was no piece
    if (piece != read_result::data) return std::nullopt;
    if (out.size() == before) return out;
  }
}

}  // namespace

void x11_clipboard_open(Display* display, Window root) {
  owner = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display, owner, PropertyChangeMask);  // INCR pieces
  clipboard = XInternAtom(display, "CLIPBOARD", False);
  targets = XInternAtom(display, "TARGETS", False);
  utf8_string = XInternAtom(display, "UTF8_STRING", False);
  incr = XInternAtom(display, "INCR", False);
  transfer = XInternAtom(display, "WSYS_CLIPBOARD_TRANSFER", False);
}

void x11_clipboard_close(Display* display) {
  if (owner) XDestroyWindow(display, owner);
  owner = 0;
  text.clear();
  own_block.clear();
  own_format = 0;
}

int x11_clipboard_set(Display* display, uint32_t format, std::span<const uint8_t> block) {
  if (!owner) return -1;
  std::optional<std::string> t =
      format == 13 ? clipboard_utf8_of_utf16(block) : clipboard_utf8_of_latin1(block);
  if (!t) {
    wsys_trace("warning: clipboard block of %zu bytes refused (more than %zu)", block.size(),
               CLIPBOARD_TEXT_LIMIT);
    return -1;
  }
  text = std::move(*t);
  own_format = format;
  own_block.assign(block.begin(), block.end());
  XSetSelectionOwner(display, clipboard, owner, CurrentTime);
  return XGetSelectionOwner(display, clipboard) == owner ? 0 : -1;
}

int x11_clipboard_get(Display* display, uint32_t format, std::vector<uint8_t>& block) {
  if (!owner || (format != 13 && !is_8bit_text(format))) return -1;
  Window current = XGetSelectionOwner(display, clipboard);
  if (current == None) return -1;
  if (current == owner) {
    if (own_block.empty()) return -1;
    if (format == own_format || (is_8bit_text(format) && is_8bit_text(own_format))) {
      block = own_block;
      return 0;
    }
    std::optional<std::vector<uint8_t>> b = block_of(text, format);
    if (!b) return -1;
    block = std::move(*b);
    return 0;
  }
  Atom type = None;
  bool offered = true;
  std::optional<std::string> utf8 = fetch(display, utf8_string, type, offered);
  if (!utf8 && !offered) utf8 = fetch(display, XA_STRING, type, offered);
  if (utf8 && type == XA_STRING)
    utf8 = clipboard_utf8_of_latin1({reinterpret_cast<const uint8_t*>(utf8->data()), utf8->size()});
  if (!utf8) return -1;
  std::optional<std::vector<uint8_t>> b = block_of(*utf8, format);
  if (!b) {
    wsys_trace("warning: clipboard text too large for format %u", format);
    return -1;
  }
  block = std::move(*b);
  return 0;
}

bool x11_clipboard_event(Display* display, XEvent& e) {
  if (!owner) return false;
  if (e.type == SelectionClear && e.xselectionclear.window == owner) {
    text.clear();
    own_block.clear();
    own_format = 0;
    return true;
  }
  if ((e.type == PropertyNotify && e.xproperty.window == owner) ||
      (e.type == SelectionNotify && e.xselection.requestor == owner)) {
    return true;  // a late piece or answer of a read that gave up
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
    std::vector<uint8_t> latin1 = clipboard_latin1_of_utf8(text).value_or(std::vector<uint8_t>{0});
    XChangeProperty(display, r.requestor, answer.property, r.target, 8, PropModeReplace,
                    latin1.data(), static_cast<int>(latin1.size() - 1));
  } else {
    answer.property = None;
  }
  XSendEvent(display, r.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
  return true;
}
