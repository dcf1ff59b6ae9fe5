// Window messages as the toolkit's window procedures take them: the
// system's message numbers, hit codes and flags, with the packing of
// wparam and lparam written down once. A back end turns its own events
// into these and gives them to the window's procedure.
#pragma once

#include <cstdint>

#include "platform/wsys/wsys.h"

// A window procedure: the result depends on the message (0 when unused).
using wsys_window_proc = intptr_t (*)(wsys_window window, uint32_t message, uintptr_t wparam,
                                      intptr_t lparam);

enum : uint32_t {
  WSYS_CREATE = 0x0001,         // result -1 refuses the window
  WSYS_DESTROY = 0x0002,
  WSYS_SETFOCUS = 0x0007,       // wparam: the window that lost the focus
  WSYS_KILLFOCUS = 0x0008,      // wparam: the window that gets it
  WSYS_PAINT = 0x000F,          // paint with wsys_begin_paint / wsys_end_paint
  WSYS_CLOSE = 0x0010,          // the user asked the window to close
  WSYS_ERASEBKGND = 0x0014,
  WSYS_ACTIVATE = 0x0006,       // wparam 1 active, 0 inactive; lparam the other window
  WSYS_NCACTIVATE = 0x0086,     // wparam 0: the frame is deactivated
  WSYS_SETCURSOR = 0x0020,      // lparam low 16 bits: the hit code
  WSYS_WINDOWPOSCHANGING = 0x0046,  // lparam: wsys_window_pos*, may be changed
  WSYS_NCDESTROY = 0x0082,
  WSYS_NCHITTEST = 0x0084,      // lparam: screen point; result a hit code
  WSYS_NCLBUTTONDOWN = 0x00A1,  // wparam: hit code; lparam: screen point
  WSYS_NCLBUTTONUP = 0x00A2,
  WSYS_INPUT = 0x00FF,          // raw mouse: lparam wsys_raw_mouse*
  WSYS_KEYDOWN = 0x0100,        // wparam: virtual key; lparam: wsys_key_lparam
  WSYS_KEYUP = 0x0101,
  WSYS_CHAR = 0x0102,           // wparam: one UTF-16 unit
  WSYS_SYSKEYDOWN = 0x0104,     // keys with Alt held, and Alt itself
  WSYS_SYSKEYUP = 0x0105,
  WSYS_COMMAND = 0x0111,
  WSYS_SYSCOMMAND = 0x0112,     // wparam: WSYS_SC_*
  WSYS_TIMER = 0x0113,          // wparam: the timer's number
  WSYS_MOUSEMOVE = 0x0200,      // client point, wparam: WSYS_MK_* buttons held
  WSYS_LBUTTONDOWN = 0x0201,
  WSYS_LBUTTONUP = 0x0202,
  WSYS_LBUTTONDBLCLK = 0x0203,
  WSYS_RBUTTONDOWN = 0x0204,
  WSYS_RBUTTONUP = 0x0205,
  WSYS_MBUTTONDOWN = 0x0207,
  WSYS_MBUTTONUP = 0x0208,
  WSYS_MOUSEWHEEL = 0x020A,     // wparam high 16 bits: delta (120 a notch); screen point
  WSYS_MOUSELEAVE = 0x02A3,
  WSYS_USER = 0x0400,
};

// Hit codes (WSYS_NCHITTEST results).
enum : int32_t {
  WSYS_HTCLIENT = 1,
  WSYS_HTCAPTION = 2,
  WSYS_HTLEFT = 10,
  WSYS_HTRIGHT = 11,
  WSYS_HTTOP = 12,
  WSYS_HTTOPLEFT = 13,
  WSYS_HTTOPRIGHT = 14,
  WSYS_HTBOTTOM = 15,
  WSYS_HTBOTTOMLEFT = 16,
  WSYS_HTBOTTOMRIGHT = 17,
};

// Buttons and modifiers held, in mouse messages' wparam.
enum : uint32_t {
  WSYS_MK_LBUTTON = 0x1,
  WSYS_MK_RBUTTON = 0x2,
  WSYS_MK_SHIFT = 0x4,
  WSYS_MK_CONTROL = 0x8,
  WSYS_MK_MBUTTON = 0x10,
};

enum : uint32_t {
  WSYS_SC_CLOSE = 0xF060,
  WSYS_SC_MAXIMIZE = 0xF030,
};

// Position change flags.
enum : uint32_t {
  WSYS_SWP_NOSIZE = 0x1,
  WSYS_SWP_NOMOVE = 0x2,
  WSYS_SWP_NOZORDER = 0x4,
  WSYS_SWP_NOACTIVATE = 0x10,
};

// A position change about to happen: the procedure may change x, y, cx, cy
// and the flags; what it leaves is applied.
struct wsys_window_pos {
  wsys_window window;
  int32_t x, y, cx, cy;  // screen position and size of the window
  uint32_t flags;
};

// A raw mouse record: relative motion, button flags (0x1 left down, 0x4
// right down, 0x400 wheel) and the wheel delta.
struct wsys_raw_mouse {
  int32_t dx, dy;
  uint32_t button_flags;
  int32_t wheel_delta;
};

// Packs a point: x in the low 16 bits, y in the high 16, both signed.
constexpr intptr_t wsys_point_lparam(int32_t x, int32_t y) {
  return static_cast<intptr_t>((static_cast<uint32_t>(y) & 0xFFFF) << 16 |
                               (static_cast<uint32_t>(x) & 0xFFFF));
}
constexpr int32_t wsys_lparam_x(intptr_t lparam) { return static_cast<int16_t>(lparam & 0xFFFF); }
constexpr int32_t wsys_lparam_y(intptr_t lparam) {
  return static_cast<int16_t>((lparam >> 16) & 0xFFFF);
}

// A key message's lparam: repeat count, scan code, Alt held, previous state, key up.
constexpr intptr_t wsys_key_lparam(uint32_t repeat, uint32_t scan, bool alt, bool was_down,
                                   bool up) {
  return static_cast<intptr_t>((repeat & 0x7FFF) | (scan & 0xFF) << 16 |
                               (alt ? 1u << 29 : 0u) | (was_down ? 1u << 30 : 0u) |
                               (up ? 1u << 31 : 0u));
}
