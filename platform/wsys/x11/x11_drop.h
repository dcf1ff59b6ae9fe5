// Dropped files over XDND: windows registered for drops carry XdndAware;
// a source's enter, position, leave and drop messages become the
// handler's drag events, the drop's text/uri-list its local files.
#pragma once

#include <X11/Xlib.h>

#include "platform/wsys/wsys.h"

// Registers the window (handler nullptr: unregisters); 0, or -1 for an unknown window.
int x11_drop_register(wsys_window window, wsys_drop_handler handler, void* context);
// The window is going: its registration with it.
void x11_drop_forget(wsys_window window);
// Handles the XDND messages and data of registered windows; true when the event was one.
bool x11_drop_event(XEvent& event);
// Forgets every registration (the display closes).
void x11_drop_close();
