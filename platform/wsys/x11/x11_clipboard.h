// The CLIPBOARD selection, served by a window of our own that no one sees:
// the last block the client handed over, as UTF-8 text. Reading takes
// another owner's text.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <span>
#include <vector>

void x11_clipboard_open(Display* display, Window root);
void x11_clipboard_close(Display* display);
// Takes the selection with the block (format 1: 8-bit text, 13: UTF-16
// text, each up to its terminator); 0, or -1 when the server refused it.
int x11_clipboard_set(Display* display, uint32_t format, std::span<const uint8_t> block);
// The selection's text as a block of the format (13: UTF-16, 1 or 7:
// Latin-1, each with its terminator): our own block while we own it, else
// the owner's UTF-8 (or STRING) text converted, waiting up to a second for
// it; 0, or -1 when there is none, the owner does not answer or the text
// passes the size limit.
int x11_clipboard_get(Display* display, uint32_t format, std::vector<uint8_t>& block);
// Answers requests for the selection; true when the event was one of them.
bool x11_clipboard_event(Display* display, XEvent& event);
