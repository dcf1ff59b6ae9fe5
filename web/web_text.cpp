// Conversions between Latin-1, UTF-16 and UTF-8, and HTML escaping.
#include "web/web_text.h"

#include <cstring>

#include "core/little_endian.h"

size_t latin1_to_utf8(char* out, size_t capacity, const char* text) {
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    if (*p < 0x80) {
      if (n + 1 > capacity) break;
      out[n++] = char(*p);
    } else {
      if (n + 2 > capacity) break;
      out[n++] = char(0xC0 + (*p >> 6));
      out[n++] = char(0x80 + (*p & 0x3F));
    }
  }
  return n;
}

namespace {

const char* entity_of(char c) {
  switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '"': return "&#34;";
    case '\'': return "&#39;";
    default: return nullptr;
  }
}

size_t put_utf8(uint32_t code, char* out, size_t capacity, size_t n) {
  char b[4];
  size_t k;
  if (code < 0x80) {
    b[0] = char(code);
    k = 1;
  } else if (code < 0x800) {
    b[0] = char(0xC0 | (code >> 6));
    b[1] = char(0x80 | (code & 0x3F));
    k = 2;
  } else if (code < 0x10000) {
    b[0] = char(0xE0 | (code >> 12));
    b[1] = char(0x80 | ((code >> 6) & 0x3F));
    b[2] = char(0x80 | (code & 0x3F));
    k = 3;
  } else {
    b[0] = char(0xF0 | (code >> 18));
    b[1] = char(0x80 | ((code >> 12) & 0x3F));
    b[2] = char(0x80 | ((code >> 6) & 0x3F));
    b[3] = char(0x80 | (code & 0x3F));
    k = 4;
  }
  if (n + k > capacity) return 0;
  std::memcpy(out + n, b, k);
  return k;
}

}  // namespace

size_t html_escape(char* out, size_t capacity, const char* text) {
  size_t n = 0;
  for (const char* p = text; *p; p++) {
    const char* e = entity_of(*p);
    size_t k = e ? std::strlen(e) : 1;
    if (n + k > capacity) break;
    if (e) {
      std::memcpy(out + n, e, k);
    } else {
      out[n] = *p;
    }
    n += k;
  }
  return n;
}

size_t utf16_to_utf8(std::u16string_view text, char* out, size_t capacity, char replacement) {
  size_t n = 0;
  for (size_t i = 0; i < text.size() && text[i] != 0; i++) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i++;
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
      c = uint8_t(replacement);
    }
    size_t k = put_utf8(c, out, capacity, n);
    if (k == 0) break;
    n += k;
  }
  return n;
}

size_t utf8_to_utf16(std::string_view text, char16_t* out, size_t capacity, char16_t replacement) {
  size_t n = 0;
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size() && n < capacity) {
    unsigned char b = s[i];
    uint32_t code = 0;
    size_t need = 0;
    uint32_t least = 0;
    if (b < 0x80) {
      out[n++] = b;
      i++;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      code = b & 0x1F, need = 1, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      code = b & 0x0F, need = 2, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      code = b & 0x07, need = 3, least = 0x10000;
    } else {
      // A stray continuation byte or an invalid lead: one replacement for
      // it and the continuation bytes behind it.
      out[n++] = replacement;
      i++;
      while (i < text.size() && (s[i] & 0xC0) == 0x80) i++;
      continue;
    }
    size_t j = 1;
    for (; j <= need && i + j < text.size() && (s[i + j] & 0xC0) == 0x80; j++)
      code = (code << 6) | (s[i + j] & 0x3F);
    bool complete = j == need + 1;
    i += j;
    if (!complete || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        code == 0xFFFE || code == 0xFFFF) {
      out[n++] = replacement;
      while (i < text.size() && (s[i] & 0xC0) == 0x80) i++;
      continue;
    }
    if (code >= 0x10000) {
      if (n + 2 > capacity) break;
      code -= 0x10000;
      out[n++] = char16_t(0xD800 + (code >> 10));
      out[n++] = char16_t(0xDC00 + (code & 0x3FF));
    } else {
      out[n++] = char16_t(code);
    }
  }
  return n;
}

std::string utf16_to_utf8_string(std::u16string_view text) {
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(utf16_to_utf8(text, out.data(), out.size()));
  return out;
}

std::u16string utf8_to_utf16_string(std::string_view text) {
  std::u16string out(text.size() + 1, u'\0');
  out.resize(utf8_to_utf16(text, out.data(), out.size()));
  return out;
}

void append_escaped(std::string& page, std::string_view text) {
  for (char c : text) {
    if (c == 0) break;
    const char* e = entity_of(c);
    if (e) {
      page += e;
    } else {
      page += c;
    }
  }
}

void append_wide_text(std::string& page, const char16_t* text, size_t n) {
  if (n > 1024) n = 1024;
  size_t len = 0;
  while (len < n && text[len] != 0) len++;
  append_escaped(page, utf16_to_utf8_string({text, len}));
}

std::u16string load_stored_wide_text(const uint8_t* bytes, size_t units) {
  std::u16string s;
  for (size_t i = 0; i < units; i++) {
    char16_t c = load_u16(bytes + 2 * i);
    if (c == 0) break;
    s += c;
  }
  return s;
}

void append_stored_wide_text(std::string& page, const uint8_t* bytes, size_t units) {
  std::u16string s = load_stored_wide_text(bytes, units);
  append_wide_text(page, s.c_str(), s.size());
}

void store_wide_text(uint8_t* bytes, size_t units, std::u16string_view text) {
  std::memset(bytes, 0, units * 2);
  for (size_t i = 0; i < units && i < text.size(); i++) store_u16(bytes + 2 * i, text[i]);
}

void append_padded_decimal(std::string& out, long long value, int width) {
  char text[48];
  char* end = text + sizeof text;
  char* at = end;
  // Unsigned, so that the most negative value has its digits too.
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  do {
    *--at = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) width--;
  if (width > 24) width = 24;  // wider than any page asks for
  while (end - at < width) *--at = '0';
  if (value < 0) *--at = '-';
  out.append(at, size_t(end - at));
}

std::string date_digits(int year, int month, int day, int hour, int minute, int second) {
  std::string text;
  text.reserve(16);
  append_padded_decimal(text, year, 4);
  append_padded_decimal(text, month, 2);
  append_padded_decimal(text, day, 2);
  append_padded_decimal(text, hour, 2);
  append_padded_decimal(text, minute, 2);
  append_padded_decimal(text, second, 2);
  return text;
}
