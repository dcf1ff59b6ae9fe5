// The client's window system, as the OS services and the GUI toolkit need
// it: the clipboard, the file dialogs, windows with their geometry, focus,
// opacity, caret and pictures, and the messages a window receives. One back
// end serves the process: the headless one (tests, and until the X back end
// is installed). Back ends turn their input into wsys_message records and
// hand them to the installed message handler (the toolkit's window
// procedures) on the main thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A window: our own number, 0 for none.
using wsys_window = uint32_t;

struct wsys_rect {
  int left, top, right, bottom;
};

// Border and caption sizes of a window's frame.
struct wsys_frame {
  int border_x, border_y, caption;
};

// File dialog flags (the system's values).
enum : uint32_t {
  FILE_DIALOG_READONLY = 0x1,
  FILE_DIALOG_OVERWRITE_PROMPT = 0x2,
  FILE_DIALOG_HIDE_READONLY = 0x4,
  FILE_DIALOG_PATH_MUST_EXIST = 0x800,
  FILE_DIALOG_FILE_MUST_EXIST = 0x1000,
  FILE_DIALOG_SHARE_AWARE = 0x4000,
  FILE_DIALOG_NO_TEST_FILE_CREATE = 0x10000,
};

struct wsys_file_dialog_request {
  bool save;
  std::u16string title;         // at most 259 characters
  std::u16string filter;        // description, zero, pattern, zero, ..., zero
  std::u16string initial_name;  // at most 259 characters
  size_t capacity;              // characters the chosen path may take with its zero
  uint32_t flags;
  wsys_window owner;
};

// What a window receives. Positions are pixels: mouse messages relative to
// the window's client area, hit tests on the screen.
enum wsys_message_kind : uint32_t {
  WSYS_MOUSE_MOVE = 1,
  WSYS_LBUTTON_DOWN,
  WSYS_LBUTTON_DOUBLE,  // a second press within the double-click time
  WSYS_LBUTTON_UP,
  WSYS_RBUTTON_DOWN,
  WSYS_RBUTTON_UP,
  WSYS_MBUTTON_DOWN,
  WSYS_MBUTTON_UP,
  WSYS_MOUSE_WHEEL,  // wheel: 120 per notch, positive away from the user
  WSYS_MOUSE_LEAVE,  // the pointer left the client area
  WSYS_KEY_DOWN,     // key: virtual key, scan, repeat
  WSYS_KEY_UP,
  WSYS_CHAR,  // key: the character (control characters included)
  WSYS_SYSKEY_DOWN,  // with Alt held
  WSYS_SYSKEY_UP,
  WSYS_SET_FOCUS,       // other: the window that lost the keyboard focus
  WSYS_KILL_FOCUS,      // other: the window that gets it
  WSYS_ACTIVATE,        // active 1 or 0; other: the window losing or gaining activation
  WSYS_PAINT,           // rect: the part to paint (the back end's pending invalid area)
  WSYS_POSITION_CHANGING,  // rect in-out: the requested rectangle, the handler leaves the final one
  WSYS_CLOSE,           // the user asked to close the window (its close box, Alt+F4)
  WSYS_HIT_TEST,        // x, y on the screen; the result is a WSYS_HIT_* zone
  WSYS_NC_LBUTTON_DOWN,  // left press outside the client zone (title move, resize)
  WSYS_NC_LBUTTON_UP,
  WSYS_DISPLAY_CHANGE,  // the monitors changed
  WSYS_CLOSE_REQUEST,   // main window: the system asks the client to close
  WSYS_MAXIMIZE,        // main window: the next position change maximizes it
};

// Modifier and button bits of a message.
enum : uint32_t {
  WSYS_HELD_LEFT = 0x1,
  WSYS_HELD_RIGHT = 0x2,
  WSYS_HELD_MIDDLE = 0x10,
  WSYS_HELD_SHIFT = 0x100,
  WSYS_HELD_CTRL = 0x200,
  WSYS_HELD_ALT = 0x400,
};

// Position change flags.
enum : uint32_t {
  WSYS_NO_MOVE = 0x2,  // the request keeps the position
  WSYS_NO_SIZE = 0x1,  // the request keeps the size
};

// Hit test zones (the system's numbers).
enum : int32_t {
  WSYS_HIT_CLIENT = 1,
  WSYS_HIT_CAPTION = 2,
  WSYS_HIT_LEFT = 10,
  WSYS_HIT_RIGHT = 11,
  WSYS_HIT_TOP = 12,
  WSYS_HIT_TOP_LEFT = 13,
  WSYS_HIT_TOP_RIGHT = 14,
  WSYS_HIT_BOTTOM = 15,
  WSYS_HIT_BOTTOM_LEFT = 16,
  WSYS_HIT_BOTTOM_RIGHT = 17,
};

struct wsys_message {
  uint32_t kind = 0;
  int32_t x = 0, y = 0;
  uint32_t held = 0;    // WSYS_HELD_* at the time of the message
  uint32_t key = 0;     // virtual key, or the character of WSYS_CHAR
  uint32_t scan = 0;    // scan code (X keycode - 8)
  int32_t repeat = 1;   // key repetitions
  int32_t wheel = 0;
  int32_t active = 0;
  wsys_window other = 0;
  wsys_rect rect{};
  uint32_t flags = 0;   // WSYS_NO_MOVE, WSYS_NO_SIZE
};

// The toolkit's entry: answers one message of a window (hit tests: the zone).
using wsys_message_handler = int64_t (*)(wsys_window window, wsys_message& message);

// A window to create: hidden until shown.
struct wsys_window_request {
  wsys_rect rect;
  wsys_window owner;   // dialogs: the main window
  uint8_t resizable;   // a sizing frame (the dialog has a resize border)
};

// The caret of a window: a solid bar the back end blinks over the picture.
struct wsys_caret {
  uint8_t shown = 0;  // 0: no caret
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// Mouse pointer shapes.
enum : uint32_t {
  WSYS_CURSOR_ARROW = 0,
  WSYS_CURSOR_IBEAM = 1,
  WSYS_CURSOR_WAIT = 2,
  WSYS_CURSOR_NO = 3,    // a drag that may not be dropped here
  WSYS_CURSOR_HAND = 4,  // a drag that may be dropped here
  WSYS_CURSOR_NONE = 5,  // hidden
};

// A drag over a window registered for dropped files.
enum : uint32_t {
  WSYS_DROP_ENTER = 1,  // x, y, has_files
  WSYS_DROP_OVER,       // x, y
  WSYS_DROP_LEAVE,
  WSYS_DROP_DROP,       // x, y (the last position), files
};
struct wsys_drop_event {
  uint32_t kind = 0;
  int32_t x = 0, y = 0;    // on the screen
  bool has_files = false;  // the dragged data offers a file list
  std::span<const std::u16string> files;  // the local files dropped
};
// Answers a drag event: the effect (0 none, 1 copy) for enter, over and drop.
using wsys_drop_handler = int (*)(wsys_window window, const wsys_drop_event& event, void* context);

struct wsys_backend {
  // Hands a block (text with its terminator) to the clipboard in that format; 0 or -1.
  int (*set_clipboard)(uint32_t format, std::span<const uint8_t> block);
  // The window's rectangle on the screen; 0 or -1.
  int (*get_window_rect)(wsys_window window, wsys_rect& rect);
  // The window's frame sizes; 0 or -1.
  int (*get_window_frame)(wsys_window window, wsys_frame& frame);
  // Gives the window the keyboard focus.
  void (*set_focus)(wsys_window window);
  // The client's main window, 0 when none.
  wsys_window (*main_window)();
  // Runs a file dialog; 0 with the chosen full path, -1 when cancelled or failed.
  int (*run_file_dialog)(const wsys_file_dialog_request& request, std::u16string& chosen);
  // A new undecorated window (0 when it cannot be made); no message is sent.
  wsys_window (*create_window)(const wsys_window_request& request);
  void (*destroy_window)(wsys_window window);
  void (*show_window)(wsys_window window, bool visible);
  // Moves and sizes the window as given, without a WSYS_POSITION_CHANGING.
  void (*set_window_rect)(wsys_window window, wsys_rect rect);
  // Opacity 0..255 (255 opaque).
  void (*set_window_alpha)(wsys_window window, uint8_t alpha);
  // Marks a rectangle of the client area for a later WSYS_PAINT.
  void (*invalidate)(wsys_window window, wsys_rect rect);
  // Shows the rectangle of a client-sized picture (0xAARRGGBB, width x height).
  void (*present)(wsys_window window, const uint32_t* pixels, int32_t width, int32_t height,
                  wsys_rect rect);
  void (*set_caret)(wsys_window window, const wsys_caret& caret);
  // Sends every mouse message to the window (0: releases the capture).
  void (*set_capture)(wsys_window window);
  void (*set_cursor)(wsys_window window, uint32_t shape);
  // The work area (without panels) of the monitor nearest to the rectangle; 0 or -1.
  int (*get_work_area)(wsys_rect near, wsys_rect& area);
  // The clipboard's block in that format (as set_clipboard takes it: text
  // with its terminator); 0, or -1 when it holds none or cannot be read.
  int (*get_clipboard)(uint32_t format, std::vector<uint8_t>& block);
  // Registers the window for dropped files with its handler (nullptr:
  // unregisters); 0, or -1 for an unknown window.
  int (*set_drop_handler)(wsys_window window, wsys_drop_handler handler, void* context);
  // Puts the mouse pointer at a screen point (mouse-look keeps it centred).
  void (*warp_pointer)(int32_t x, int32_t y);
};

// The file dialog a back end without one of its own runs (the toolkit's,
// installed at its start; nullptr: none, the dialog answers -1).
using wsys_file_dialog_runner = int (*)(const wsys_file_dialog_request& request,
                                        std::u16string& chosen);
void wsys_set_file_dialog_runner(wsys_file_dialog_runner runner);
int wsys_run_file_dialog_runner(const wsys_file_dialog_request& request, std::u16string& chosen);

// Installs the toolkit's entry (nullptr: messages are dropped).
void wsys_set_message_handler(wsys_message_handler handler);
// Back ends: hands a message to the installed entry; 0 when none is installed.
int64_t wsys_deliver(wsys_window window, wsys_message& message);

// Installs the process's back end (nullptr: the headless one).
void wsys_set_backend(const wsys_backend* backend);
// The back end's wake: what ends its wait for input when another thread has
// queued work for the main thread (nullptr: none, the headless layer).
void wsys_set_wake(void (*wake)());
// Any thread: ends the back end's current or next wait (no effect without a wake).
void wsys_wake();
// The installed back end.
const wsys_backend& wsys_current();

// Raw mouse motion and buttons, relative. Button flags: 0x1 left down,
// 0x4 right down, 0x400 wheel (delta in wheel).
struct wsys_raw_mouse {
  int32_t dx, dy;
  uint32_t button_flags;
  int32_t wheel;
};

// Kinds of native handles.
enum : uint32_t {
  WSYS_NATIVE_NONE = 0,
  WSYS_NATIVE_X11 = 1,  // display: the connection (Display*); window: the window id
};

// What a renderer needs of a window, as opaque values of the platform's
// kind: they go to the GL context's creation untouched.
struct wsys_native_window {
  uint32_t kind = WSYS_NATIVE_NONE;
  void* display = nullptr;
  uint64_t window = 0;
};

// A display the windows of the process live on, as the program's start and
// its renderer need it beyond the window functions: its connection, the
// main window, the loop's wait, and the native handles of a second
// connection for a render thread (the first one belongs to the main thread).
struct wsys_display {
  // Opens the display (nullptr: the environment's); false when there is none.
  bool (*open)(const char* name);
  // Destroys every window and closes the display.
  void (*close)();
  // The window functions to install with wsys_set_backend while open.
  const wsys_backend& (*windows)();
  // The connection's file descriptor, for waiting beside other sources (-1: none).
  int (*connection_fd)();
  // The client's main window, framed by the window manager; rect is the
  // frame's outside. 0 when it cannot be made.
  wsys_window (*create_main_window)(wsys_rect rect, const char* title);
  // True when a window manager runs, and once it has framed the window.
  bool (*window_manager_running)();
  bool (*frame_known)(wsys_window window);
  // The client area's screen rectangle; 0 or -1.
  int (*get_client_rect)(wsys_window window, wsys_rect& rect);
  // Handles every waiting event, then paints the invalid windows; waits up
  // to timeout_ms for the first (0: no wait) or for a wake. How many it handled.
  int (*pump)(int timeout_ms);
  // Raw mouse input to the handler; false when the display has none.
  bool (*set_raw_mouse)(void (*handler)(const wsys_raw_mouse& raw));
  // A second connection to the open display (nullptr when none opens).
  void* (*open_render_connection)();
  void (*close_render_connection)(void* connection);
  // The window's native handles on a connection (nullptr: the main one).
  wsys_native_window (*native_window)(void* connection, wsys_window window);
  // The refresh of the screen the window is on, millihertz; 0 when unknown.
  uint32_t (*refresh_millihertz)(wsys_window window);
  // How often the window's picture was lost (exposed, mapped) so far.
  uint32_t (*damage_count)(wsys_window window);
};

// The platform's display back end (the X one here). It lives in the back
// end's library, which the program links; the layers above reach it only
// through this record.
const wsys_display& wsys_platform_display();
