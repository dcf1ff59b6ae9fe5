#include "core/crash_text.h"

#include <cerrno>
#include <unistd.h>

size_t crash_text_length(const char* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

void crash_flush(crash_text& t) {
  if (t.fd < 0) return;
  size_t done = 0;
  while (done < t.length) {
    ssize_t n = ::write(t.fd, t.data + done, t.length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a report that cannot be written is lost, the process still ends
    done += static_cast<size_t>(n);
  }
  t.length = 0;
}

void crash_put(crash_text& t, std::string_view text) {
  for (char c : text) crash_put_char(t, c);
}

void crash_put_char(crash_text& t, char c) {
  if (t.length == t.capacity) {
    if (t.fd < 0) return;
    crash_flush(t);
    if (t.capacity == 0) return;
  }
  t.data[t.length++] = c;
}

void crash_pad_to(crash_text& t, size_t width) {
  while (t.length < width && t.length < t.capacity) t.data[t.length++] = ' ';
}

void crash_put_hex(crash_text& t, uint64_t value, int width) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  for (int i = n; i < width; ++i) crash_put_char(t, ' ');
  while (n > 0) crash_put_char(t, digits[--n]);
}

void crash_put_dec(crash_text& t, int64_t value, int width, bool zero_fill) {
  char digits[20];
  int n = 0;
  bool negative = value < 0;
  // Negated as unsigned so that the smallest value survives.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int used = n + (negative ? 1 : 0);
  if (zero_fill) {
    if (negative) crash_put_char(t, '-');
    for (int i = used; i < width; ++i) crash_put_char(t, '0');
  } else {
    for (int i = used; i < width; ++i) crash_put_char(t, ' ');
    if (negative) crash_put_char(t, '-');
  }
  while (n > 0) crash_put_char(t, digits[--n]);
}

void crash_put_unsigned(crash_text& t, uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) crash_put_char(t, digits[--n]);
}

const char* crash_text_end(crash_text& t) {
  if (t.capacity == 0) return t.data;
  if (t.length == t.capacity) --t.length;
  t.data[t.length] = 0;
  return t.data;
}
