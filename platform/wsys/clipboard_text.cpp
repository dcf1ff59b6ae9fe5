#include "platform/wsys/clipboard_text.h"

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the code point at i and moves i past it; a broken sequence gives
// U+FFFD and moves past its maximal valid prefix only (at least one byte).
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    i++;
    return c;
  }
  size_t len;
  char32_t cp;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    i++;
    return REPLACEMENT;
  }
  size_t k = 1;
  for (; k < len; k++) {
    if (i + k >= s.size()) break;
    unsigned char b = byte(i + k);
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) break;
    cp = cp << 6 | (b & 0x3F);
  }
  i += k;
  return k == len ? cp : REPLACEMENT;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

std::optional<std::string> clipboard_utf8_of_utf16(std::span<const uint8_t> block, size_t limit) {
  std::string out;
  const size_t cells = block.size() / 2;  // a trailing odd byte is no cell
  const auto cell = [&](size_t k) -> char32_t { return block[2 * k] | block[2 * k + 1] << 8; };
  for (size_t k = 0; k < cells; k++) {
    char32_t u = cell(k);
    if (u == 0) break;
    if (u >= 0xD800 && u < 0xDC00 && k + 1 < cells && cell(k + 1) >= 0xDC00 &&
        cell(k + 1) < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (cell(k + 1) - 0xDC00);
      k++;
    } else if (u >= 0xD800 && u < 0xE000) {
      u = REPLACEMENT;
    }
    append_utf8(out, u);
    if (out.size() > limit) return std::nullopt;
  }
  return out;
}

std::optional<std::string> clipboard_utf8_of_latin1(std::span<const uint8_t> block, size_t limit) {
  std::string out;
  for (uint8_t b : block) {
    if (b == 0) break;
    append_utf8(out, b);
    if (out.size() > limit) return std::nullopt;
  }
  return out;
}

std::optional<std::vector<uint8_t>> clipboard_utf16_of_utf8(std::string_view utf8, size_t limit) {
  std::vector<uint8_t> out;
  std::u16string units;
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = next_code_point(utf8, i);
    if (cp == 0) break;
    units.clear();
    append_utf16(units, cp);
    for (char16_t u : units) {
      out.push_back(static_cast<uint8_t>(u & 0xFF));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
    if (out.size() + 2 > limit) return std::nullopt;
  }
  if (out.size() + 2 > limit) return std::nullopt;
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::optional<std::vector<uint8_t>> clipboard_latin1_of_utf8(std::string_view utf8, size_t limit) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = next_code_point(utf8, i);
    if (cp == 0) break;
    out.push_back(cp < 0x100 ? static_cast<uint8_t>(cp) : '?');
    if (out.size() + 1 > limit) return std::nullopt;
  }
  if (out.size() + 1 > limit) return std::nullopt;
  out.push_back(0);
  return out;
}

std::u16string utf16_units_of_utf8(std::string_view utf8, bool* valid) {
  std::u16string out;
  bool whole = true;
  for (size_t i = 0; i < utf8.size();) {
    const size_t at = i;
    const char32_t cp = next_code_point(utf8, i);
    // U+FFFD itself is three bytes; a shorter step to it was a broken sequence.
    if (cp == REPLACEMENT && (i - at != 3 || utf8.substr(at, 3) != "\xEF\xBF\xBD")) whole = false;
    append_utf16(out, cp);
  }
  if (valid) *valid = whole;
  return out;
}
