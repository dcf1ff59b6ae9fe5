// Clipboard text from other programs on arbitrary bytes: the conversions
// both ways give valid UTF-8 and UTF-16 (no unpaired surrogate, no zero
// before the terminator), never more than the limit, and valid text comes
// back unchanged. The first byte picks the limit; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wsys/clipboard_text.h"
#include "platform/wsys/uri_list.h"

namespace {

// Well-formed UTF-8 without a zero byte (an independent check of the encoder's output).
bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c == 0) return false;
    size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                            : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; k++) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b(i + k) & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    i += len;
  }
  return true;
}

// A UTF-16LE block: even, terminated by one zero cell, surrogates paired.
bool valid_utf16_block(const std::vector<uint8_t>& b) {
  if (b.size() < 2 || b.size() % 2 != 0 || b[b.size() - 1] != 0 || b[b.size() - 2] != 0)
    return false;
  const size_t cells = b.size() / 2 - 1;
  for (size_t k = 0; k < cells; k++) {
    uint32_t u = b[2 * k] | b[2 * k + 1] << 8;
    if (u == 0) return false;
    if (u >= 0xDC00 && u < 0xE000) return false;
    if (u >= 0xD800 && u < 0xDC00) {
      if (k + 1 >= cells) return false;
      uint32_t lo = b[2 * k + 2] | b[2 * k + 3] << 8;
      if (lo < 0xDC00 || lo >= 0xE000) return false;
      k++;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Small limits reach the refusals; 0 means the real one.
  const size_t limit = data[0] == 0 ? CLIPBOARD_TEXT_LIMIT : size_t{data[0]} * 4;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  std::optional<std::vector<uint8_t>> block = clipboard_utf16_of_utf8(text, limit);
  if (block) {
    if (block->size() > limit || !valid_utf16_block(*block)) std::abort();
    // Valid text without a zero comes back as it was.
    std::optional<std::string> back = clipboard_utf8_of_utf16(*block);
    if (!back || !valid_utf8(*back)) std::abort();
    if (valid_utf8(text) && *back != text) std::abort();
  }
  std::optional<std::string> utf8 = clipboard_utf8_of_utf16(bytes, limit);
  if (utf8) {
    if (utf8->size() > limit || !valid_utf8(*utf8)) std::abort();
    std::optional<std::vector<uint8_t>> again = clipboard_utf16_of_utf8(*utf8, 4 * limit + 2);
    if (!again || !valid_utf16_block(*again)) std::abort();
    // A valid block (cut at its zero cell) comes back as it was.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() & ~size_t{1}));
    for (size_t k = 0; k + 1 < cut.size(); k += 2)
      if (cut[k] == 0 && cut[k + 1] == 0) {
        cut.resize(k);
        break;
      }
    cut.insert(cut.end(), {0, 0});
    if (valid_utf16_block(cut) && *again != cut) std::abort();
  }
  std::optional<std::string> latin = clipboard_utf8_of_latin1(bytes, limit);
  if (latin && (latin->size() > limit || !valid_utf8(*latin))) std::abort();
  std::optional<std::vector<uint8_t>> eight = clipboard_latin1_of_utf8(text, limit);
  if (eight && (eight->size() > limit || eight->back() != 0)) std::abort();
  // The drag's file list: every path absolute and free of zeros.
  for (const std::u16string& path : decode_uri_list(text))
    if (path.empty() || path[0] != u'/' || path.find(u'\0') != std::u16string::npos) std::abort();
  return 0;
}
