// Text files over the file layer: encoding detection, buffered decoding with
// line-end folding, and buffered encoding for writing.
#include "core/text_file.h"

#include <cstring>
#include <string>

#include "core/format.h"
#include "core/text_compare.h"

namespace {

// Resets everything but the handle.
void clear_state(text_file& f) {
  f.error = 0;
  f.encoding = TEXT_ENCODING_NONE;
  f.writing = false;
  f.end_reached = false;
  f.has_pending_unit = false;
  f.pending_unit = 0;
  f.has_look_ahead = false;
  f.look_ahead = 0;
  f.push_back = false;
  f.last_char = 0;
  f.has_waiting_surrogate = false;
  f.waiting_surrogate = 0;
  f.buffer_fill = 0;
  f.buffer_position = 0;
}

// Invariant: buffer_position <= buffer_fill <= buffer size.
int refill(text_file& f) {
  uint32_t rest = f.buffer_fill - f.buffer_position;
  std::memmove(f.buffer, f.buffer + f.buffer_position, rest);
  f.buffer_position = 0;
  f.buffer_fill = rest;
  size_t space = text_file_buffer_size - rest;
  int64_t n = file_read(f.handle, std::span<uint8_t>(f.buffer + rest, space));
  if (n < 0) {
    f.error = static_cast<int>(n);
    return f.error;
  }
  f.buffer_fill += static_cast<uint32_t>(n);
  if (static_cast<size_t>(n) < space) f.end_reached = true;
  return 0;
}

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// One UTF-8 sequence from the buffer; the caller has made sure that all of
// the file's remaining bytes, or at least 4, are in it.
int decode_utf8(text_file& f, char16_t& unit) {
  const uint8_t* p = f.buffer + f.buffer_position;
  uint32_t left = f.buffer_fill - f.buffer_position;
  uint8_t lead = p[0];
  int length = lead < 0x80                    ? 1
               : lead >= 0xC2 && lead <= 0xDF ? 2
               : lead >= 0xE0 && lead <= 0xEF ? 3
               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                              : 0;
  if (length == 1) {
    f.buffer_position += 1;
    unit = lead;
    return 0;
  }
  if (length == 0) {  // a continuation byte or a lead that no character has
    f.buffer_position += 1;
    unit = u'?';
    return 0;
  }
  // A byte that cannot continue the sequence ends it as '?' and is read
  // again as the start of the next character.
  for (int i = 1; i < length; ++i) {
    if (static_cast<uint32_t>(i) >= left) {
      f.error = TEXT_FILE_END;  // the file ends inside the character
      return f.error;
    }
    if (!is_continuation(p[i])) {
      f.buffer_position += static_cast<uint32_t>(i);
      unit = u'?';
      return 0;
    }
  }
  f.buffer_position += static_cast<uint32_t>(length);
  char32_t c = length == 2   ? ((lead & 0x1F) << 6) | (p[1] & 0x3F)
               : length == 3 ? ((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)
                             : ((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                   ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (c < smallest || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF || (c & 0xFFFF) >= 0xFFFE) {
    unit = u'?';
    return 0;
  }
  if (c < 0x10000) {
    unit = static_cast<char16_t>(c);
    return 0;
  }
  c -= 0x10000;
  unit = static_cast<char16_t>(0xD800 + (c >> 10));
  f.pending_unit = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  f.has_pending_unit = true;
  return 0;
}

// Appends raw bytes to the write buffer, flushing first when fewer than 4
// bytes are free.
int put_bytes(text_file& f, const uint8_t* bytes, uint32_t count) {
  if (f.error != 0) return f.error;
  if (text_file_buffer_size - f.buffer_fill < 4) {
    if (int r = text_file_flush(f); r != 0) return r;
  }
  std::memcpy(f.buffer + f.buffer_fill, bytes, count);
  f.buffer_fill += count;
  return 0;
}

int put_utf8_units(text_file& f, std::u16string_view units) {
  char encoded[4];
  size_t used;
  int n = utf16_to_utf8(units, encoded, &used);
  return put_bytes(f, reinterpret_cast<const uint8_t*>(encoded), static_cast<uint32_t>(n));
}

bool is_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

const uint8_t* bom_of(int encoding, uint32_t& length) {
  static const uint8_t utf8[] = {0xEF, 0xBB, 0xBF};
  static const uint8_t utf16_le[] = {0xFF, 0xFE};
  static const uint8_t utf16_be[] = {0xFE, 0xFF};
  switch (encoding) {
    case TEXT_ENCODING_NONE:
      length = 0;
      return utf8;
    case TEXT_ENCODING_UTF8:
      length = 3;
      return utf8;
    case TEXT_ENCODING_UTF16_LE:
      length = 2;
      return utf16_le;
    case TEXT_ENCODING_UTF16_BE:
      length = 2;
      return utf16_be;
  }
  return nullptr;
}

int put_text_unit(void* context, const char16_t* units, size_t count) {
  auto* f = static_cast<text_file*>(context);
  for (size_t i = 0; i < count; ++i) {
    if (int r = text_file_put_text_char(*f, units[i]); r != 0) return r;
  }
  return 0;
}

}  // namespace

int text_file_open(text_file& f, std::u16string_view name) {
  file_close(f.handle);
  clear_state(f);
  int r = file_open_read(file_name_from_utf16(name), f.handle);
  if (r < 0) return r;
  if ((r = refill(f)) < 0) {
    file_close(f.handle);
    return r;
  }
  uint8_t head[5] = {};
  std::memcpy(head, f.buffer, f.buffer_fill < 5 ? f.buffer_fill : 5);
  if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    f.encoding = TEXT_ENCODING_UTF8;
    f.buffer_position = 3;
  } else if (head[0] == 0xFF && head[1] == 0xFE) {
    f.encoding = TEXT_ENCODING_UTF16_LE;
    f.buffer_position = 2;
  } else if (head[0] == 0xFE && head[1] == 0xFF) {
    f.encoding = TEXT_ENCODING_UTF16_BE;
    f.buffer_position = 2;
  } else if (f.buffer_fill >= 2 && head[0] != 0 && head[1] == 0) {
    // Only a second byte that is really there can be a zero: a one-byte
    // file is one 8-bit character, not half a UTF-16 unit.
    f.encoding = TEXT_ENCODING_UTF16_LE;
  } else if (f.buffer_fill >= 2 && head[0] == 0 && head[1] != 0) {
    f.encoding = TEXT_ENCODING_UTF16_BE;
  }
  return 0;
}

int text_file_read_raw_char(text_file& f, char16_t& unit) {
  if (f.has_pending_unit) {
    f.has_pending_unit = false;
    unit = f.pending_unit;
    return 0;
  }
  if (f.error != 0) return f.error;
  if (!f.handle.is_open() || f.writing) {
    f.error = -1;
    return f.error;
  }
  if (f.buffer_fill - f.buffer_position < 4 && !f.end_reached) {
    if (int r = refill(f); r != 0) return r;
  }
  uint32_t left = f.buffer_fill - f.buffer_position;
  const uint8_t* p = f.buffer + f.buffer_position;
  switch (f.encoding) {
    case TEXT_ENCODING_UTF8:
      if (left == 0) break;
      return decode_utf8(f, unit);
    case TEXT_ENCODING_UTF16_LE:
    case TEXT_ENCODING_UTF16_BE:
      if (left < 2) break;
      unit = f.encoding == TEXT_ENCODING_UTF16_LE ? static_cast<char16_t>(p[0] | (p[1] << 8))
                                                  : static_cast<char16_t>((p[0] << 8) | p[1]);
      f.buffer_position += 2;
      return 0;
    default:
      if (left == 0) break;
      unit = p[0];
      f.buffer_position += 1;
      return 0;
  }
  f.error = TEXT_FILE_END;
  return f.error;
}

int text_file_get_char(text_file& f, char16_t& c) {
  if (f.push_back) {
    f.push_back = false;
    c = f.last_char;
    return 0;
  }
  if (f.has_look_ahead) {
    f.has_look_ahead = false;
    c = f.look_ahead;
  } else if (int r = text_file_read_raw_char(f, c); r != 0) {
    return r;
  }
  if (c == u'\r') {
    char16_t next;
    if (text_file_read_raw_char(f, next) == 0 && next != u'\n') {
      f.look_ahead = next;
      f.has_look_ahead = true;
    }
    c = u'\n';  // also for a CR at the very end of the file
  }
  f.last_char = c;
  return 0;
}

void text_file_unget_char(text_file& f) { f.push_back = true; }

int text_file_create(text_file& f, std::string_view name, int encoding) {
  file_close(f.handle);
  clear_state(f);
  f.writing = true;
  f.encoding = encoding;
  size_t zero = name.find('\0');
  if (zero != std::string_view::npos) name = name.substr(0, zero);
  if (name.size() > text_file_max_name) return FILE_INVALID_NAME;
  int r =
      file_open(name, FILE_WRITE, FILE_SHARE_READ_ACCESS, file_disposition::open_always, f.handle);
  if (r < 0) return r;
  int64_t end = file_seek(f.handle, 0, file_origin::end);
  if (end < 0) {
    file_close(f.handle);
    return static_cast<int>(end);
  }
  if (end != 0) return 0;  // new text follows the existing content as it is
  if (text_file_write_bom(f) != 0) {
    file_close(f.handle);
    return -1;
  }
  return 0;
}

int text_file_write_bom(text_file& f) {
  uint32_t length = 0;
  const uint8_t* mark = bom_of(f.encoding, length);
  if (mark == nullptr) return -1;
  if (length == 0) return 0;
  int64_t n = file_write(f.handle, std::span<const uint8_t>(mark, length));
  return n == static_cast<int64_t>(length) ? 0 : -1;
}

int text_file_put_char(text_file& f, char16_t unit) {
  if (f.error != 0) return f.error;
  if (!f.handle.is_open() || !f.writing) return -1;
  switch (f.encoding) {
    case TEXT_ENCODING_NONE: {
      uint8_t b = unit > 0xFF ? '?' : static_cast<uint8_t>(unit);
      return put_bytes(f, &b, 1);
    }
    case TEXT_ENCODING_UTF8:
      if (f.has_waiting_surrogate) {
        char16_t pair[2] = {f.waiting_surrogate, unit};
        f.has_waiting_surrogate = false;
        return put_utf8_units(f, std::u16string_view(pair, 2));
      }
      if (is_surrogate(unit)) {
        f.waiting_surrogate = unit;
        f.has_waiting_surrogate = true;
        return 0;
      }
      return put_utf8_units(f, std::u16string_view(&unit, 1));
    case TEXT_ENCODING_UTF16_LE: {
      uint8_t b[2] = {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)};
      return put_bytes(f, b, 2);
    }
    case TEXT_ENCODING_UTF16_BE: {
      uint8_t b[2] = {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)};
      return put_bytes(f, b, 2);
    }
  }
  return -1;
}

int text_file_put_text_char(text_file& f, char16_t unit) {
  if (unit == u'\n') {
    if (int r = text_file_put_char(f, u'\r'); r != 0) return r;
  }
  return text_file_put_char(f, unit);
}

int text_file_vprintf(text_file& f, const char* format, va_list args) {
  if (!f.handle.is_open() || !f.writing || format == nullptr) return -1;
  std::u16string wide_format = make_wide_string(format);
  format_wide_to_sink_v(put_text_unit, &f, wide_format.c_str(), args);
  return f.error;
}

int text_file_printf(text_file& f, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = text_file_vprintf(f, format, args);
  va_end(args);
  return r;
}

int text_file_flush(text_file& f) {
  if (f.error != 0) return f.error;
  if (!f.handle.is_open()) return -1;
  if (f.buffer_fill == 0) return 0;
  int64_t n = file_write(f.handle, std::span<const uint8_t>(f.buffer, f.buffer_fill));
  if (n != static_cast<int64_t>(f.buffer_fill)) {
    f.error = n < 0 ? static_cast<int>(n) : -1;  // the system's code, or -1 for a short write
    return f.error;
  }
  f.buffer_fill = 0;
  return 0;
}

int text_file_close(text_file& f) {
  if (!f.handle.is_open()) return -1;
  if (f.writing) {
    // Their failures stay in f.error, which the close returns.
    if (f.has_waiting_surrogate) (void)text_file_put_char(f, 0);
    if (f.error == 0) (void)text_file_flush(f);
  }
  file_close(f.handle);
  return f.error < 0 ? f.error : 0;
}
