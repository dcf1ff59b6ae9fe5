// Text building that is safe inside a signal handler: no allocation, no
// locale, no locks. A crash_text either collects into a fixed array (cutting
// what does not fit) or, with a file descriptor, writes itself out with
// write(2) whenever the array fills up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct crash_text {
  char* data;
  size_t capacity;
  size_t length = 0;
  int fd = -1;  // -1: collect only; otherwise flushed to this descriptor when full

  crash_text(char* buffer, size_t size, int descriptor = -1)
      : data(buffer), capacity(size), fd(descriptor) {}
};

// Length of a zero-ended text, at most limit.
size_t crash_text_length(const char* text, size_t limit = SIZE_MAX);

void crash_put(crash_text& t, std::string_view text);
void crash_put_char(crash_text& t, char c);
// Blanks until the text is width characters long (collecting texts only).
void crash_pad_to(crash_text& t, size_t width);
// Lower-case hex, right-aligned in width characters with blanks ("%16x"); width 0: no padding.
void crash_put_hex(crash_text& t, uint64_t value, int width = 0);
// Decimal, right-aligned in width characters, with leading zeros when zero_fill ("%02d").
void crash_put_dec(crash_text& t, int64_t value, int width = 0, bool zero_fill = false);
void crash_put_unsigned(crash_text& t, uint64_t value);
// Writes what has been collected to the descriptor (nothing when there is none).
void crash_flush(crash_text& t);
// Zero-ends a collecting text (cutting its last character if it must); returns data.
const char* crash_text_end(crash_text& t);
