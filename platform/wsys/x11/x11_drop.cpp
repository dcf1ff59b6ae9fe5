// The XDND target side (protocol versions 3 to 5). The main thread's event
// loop answers every message at once, so a source never waits on us.
#include "platform/wsys/x11/x11_drop.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/wsys/clipboard_text.h"
#include "platform/wsys/uri_list.h"
#include "platform/wsys/wsys_trace.h"
#include "platform/wsys/x11/x11_internal.h"

using namespace x11_internal;

namespace {

constexpr long XDND_VERSION = 5;
// Types a source may list beyond the three of its enter message.
constexpr long TYPE_LIST_LIMIT = 1024;

struct drop_site {
  wsys_drop_handler handler = nullptr;
  void* context = nullptr;
  Window source = 0;      // the drag under way, 0 for none
  long version = 0;
  bool has_files = false;
  int32_t x = 0, y = 0;   // its last screen point
  int effect = 0;         // the last answer
  bool entered = false;   // the handler heard the enter
  bool fetching = false;  // the drop's data was asked for
};

struct atoms {
  Atom aware, enter, position, status, leave, drop, finished, selection, type_list, action_copy,
      uri_list, transfer;
};

std::unordered_map<wsys_window, drop_site> sites;
atoms a{};
Display* atoms_display = nullptr;

const atoms& names() {
  if (atoms_display != xs->display) {
    atoms_display = xs->display;
    a.aware = atom("XdndAware");
    a.enter = atom("XdndEnter");
    a.position = atom("XdndPosition");
    a.status = atom("XdndStatus");
    a.leave = atom("XdndLeave");
    a.drop = atom("XdndDrop");
    a.finished = atom("XdndFinished");
    a.selection = atom("XdndSelection");
    a.type_list = atom("XdndTypeList");
    a.action_copy = atom("XdndActionCopy");
    a.uri_list = atom("text/uri-list");
    a.transfer = atom("WSYS_DROP_TRANSFER");
  }
  return a;
}

void send_to_source(Window source, Atom type, Window target, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = xs->display;
  e.xclient.window = source;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(target);
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(xs->display, source, False, NoEventMask, &e);
  XFlush(xs->display);
}

// The handler's answer to one event; the site may be gone after it.
int ask(wsys_window id, const wsys_drop_event& event) {
  auto it = sites.find(id);
  if (it == sites.end() || !it->second.handler) return 0;
  return it->second.handler(id, event, it->second.context);
}

drop_site* site_of(wsys_window id) {
  auto it = sites.find(id);
  return it == sites.end() ? nullptr : &it->second;
}

// Does the source's type list (when it has more than three) offer files?
bool listed_uri_list(Window source) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(xs->display, source, names().type_list, 0, TYPE_LIST_LIMIT, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data) {
    if (type == XA_ATOM && format == 32) {
      const Atom* list = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; i++) found = found || list[i] == names().uri_list;
    }
    XFree(data);
  }
  return found;
}

void finish(wsys_window id, Window target, Window source, int effect) {
  send_to_source(source, names().finished, target, effect ? 1 : 0,
                 effect ? static_cast<long>(names().action_copy) : 0, 0, 0);
  if (drop_site* s = site_of(id)) {
    if (s->source == source) *s = drop_site{s->handler, s->context};
  }
}

// The drop's data arrived (or was refused): the files to the handler, then the source hears the end.
void take_drop_data(wsys_window id, Window target, const XSelectionEvent& answer) {
  drop_site* s = site_of(id);
  if (!s || !s->fetching) return;
  Window source = s->source;
  std::string text;
  bool ok = answer.property != None;
  if (ok) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ok = XGetWindowProperty(xs->display, target, answer.property, 0, 0, False, AnyPropertyType,
                            &type, &format, &count, &after, &data) == Success;
    if (data) XFree(data);
    data = nullptr;
    if (ok && (format != 8 || after > CLIPBOARD_TEXT_LIMIT)) {
      wsys_trace("warning: dropped file list refused (format %d, %lu bytes)", format,
                 static_cast<unsigned long>(after));
      ok = false;
    }
    if (ok && XGetWindowProperty(xs->display, target, answer.property, 0,
                                 static_cast<long>((after + 3) / 4), False, AnyPropertyType, &type,
                                 &format, &count, &after, &data) == Success &&
        data) {
      text.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    XDeleteProperty(xs->display, target, answer.property);
  }
  std::vector<std::u16string> files = ok ? decode_uri_list(text) : std::vector<std::u16string>{};
  wsys_drop_event e;
  int effect = 0;
  if (files.empty()) {
    e.kind = WSYS_DROP_LEAVE;
    ask(id, e);
  } else {
    e.kind = WSYS_DROP_DROP;
    e.x = s->x;
    e.y = s->y;
    e.has_files = true;
    e.files = files;
    effect = ask(id, e);
  }
  finish(id, target, source, effect);
}

}  // namespace

int x11_drop_register(wsys_window window, wsys_drop_handler handler, void* context) {
  x_window* win = find_window(window);
  if (!win) return -1;
  if (!handler) {
    sites.erase(window);
    XDeleteProperty(xs->display, win->xid, names().aware);
    return 0;
  }
  drop_site& s = sites[window];
  s.handler = handler;
  s.context = context;
  Atom version = XDND_VERSION;
  XChangeProperty(xs->display, win->xid, names().aware, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&version), 1);
  return 0;
}

void x11_drop_forget(wsys_window window) { sites.erase(window); }

void x11_drop_close() {
  sites.clear();
  atoms_display = nullptr;
}

bool x11_drop_event(XEvent& event) {
  if (sites.empty()) return false;
  if (event.type == SelectionNotify && event.xselection.selection == names().selection) {
    x_window* win = find_xid(event.xselection.requestor);
    if (win) take_drop_data(win->id, win->xid, event.xselection);
    return true;
  }
  if (event.type != ClientMessage || event.xclient.format != 32) return false;
  const XClientMessageEvent& m = event.xclient;
  const atoms& n = names();
  Atom type = m.message_type;
  if (type != n.enter && type != n.position && type != n.leave && type != n.drop) return false;
  x_window* win = find_xid(m.window);
  drop_site* s = win ? site_of(win->id) : nullptr;
  if (!s) return true;
  const wsys_window id = win->id;
  const Window target = win->xid;
  const Window source = static_cast<Window>(m.data.l[0]);
  if (type == n.enter) {
    long version = static_cast<unsigned long>(m.data.l[1]) >> 24;
    if (version < 3) return true;  // too old a source: no answer, it sees no target
    bool files = false;
    if (m.data.l[1] & 1) {
      files = listed_uri_list(source);
    } else {
      for (int i = 2; i < 5; i++) files = files || static_cast<Atom>(m.data.l[i]) == n.uri_list;
    }
    *s = drop_site{s->handler, s->context};
    s->source = source;
    s->version = std::min(version, XDND_VERSION);
    s->has_files = files;
    return true;  // the handler hears the enter with the first position
  }
  if (s->source != source) return true;  // not the drag we follow
  if (type == n.position) {
    const unsigned long point = static_cast<unsigned long>(m.data.l[2]);
    const int32_t x = static_cast<int16_t>(point >> 16 & 0xFFFF);
    const int32_t y = static_cast<int16_t>(point & 0xFFFF);
    wsys_drop_event e;
    e.kind = s->entered ? WSYS_DROP_OVER : WSYS_DROP_ENTER;
    e.x = x;
    e.y = y;
    e.has_files = s->has_files;
    s->x = x;
    s->y = y;
    s->entered = true;  // later positions are moves
    int effect = ask(id, e);
    s = site_of(id);
    if (!s || s->source != source) return true;
    s->effect = effect;
    send_to_source(source, n.status, target, effect ? 1 : 0, 0, 0,
                   effect ? static_cast<long>(n.action_copy) : 0);
    return true;
  }
  if (type == n.leave) {
    *s = drop_site{s->handler, s->context};
    wsys_drop_event e;
    e.kind = WSYS_DROP_LEAVE;
    ask(id, e);
    return true;
  }
  // The drop: the data is asked for, the files go to the handler when it comes.
  if (!s->effect || s->fetching) {
    wsys_drop_event e;
    e.kind = WSYS_DROP_LEAVE;
    if (!s->fetching) {
      ask(id, e);
      finish(id, target, source, 0);
    }
    return true;
  }
  s->fetching = true;
  const Time time = static_cast<Time>(m.data.l[2]);
  XDeleteProperty(xs->display, target, n.transfer);
  XConvertSelection(xs->display, n.selection, n.uri_list, n.transfer, target, time);
  XFlush(xs->display);
  return true;
}
