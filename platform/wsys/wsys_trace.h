// The window system's trace lines (refused clipboard data, broken drags):
// the layer above installs where they go; without one they are dropped.
#pragma once

// Installs the writer of whole lines ("warning: ..." without the line end).
void wsys_set_trace(void (*writer)(const char* line));
// Formats a line for the installed writer.
void wsys_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
