// The CLIPBOARD selection, served by a window of our own that no one sees:
// the last block the client handed over, as UTF-8 text.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <span>

void x11_clipboard_open(Display* display, Window root);
void x11_clipboard_close(Display* display);
// Takes the selection with the block (format 1: 8-bit text, 13: UTF-16
// text, each up to its terminator); 0, or -1 when the server refused it.
int x11_clipboard_set(Display* display, uint32_t format, std::span<const uint8_t> block);
// Answers requests for the selection; true when the event was one of them.
bool x11_clipboard_event(Display* display, XEvent& event);
