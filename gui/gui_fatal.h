// The toolkit's one way to stop on misuse: the formatted reason is shown in
// a box titled "Gui - Fatal Error" when a display is there (the back end
// installs the box), else written to the standard error; then the process
// stops through the crash report, which records the reason as well.
#pragma once

// Shows a modal message box over the main window; returns when it is closed.
using gui_message_box_fn = void (*)(const char* caption, const char* text);

// Installs the box of the window system back end (nullptr: no display).
void gui_set_message_box(gui_message_box_fn box);

// The caption of the box and the prefix of the standard-error line.
inline constexpr const char* GUI_FATAL_CAPTION = "Gui - Fatal Error";

// Formats into 1024 bytes (core/format.h conventions), shows, stops.
[[noreturn]] void gui_fatal(const char* format, ...);
