// Character classes, accent folding and the comparisons built on them.
#include "core/text_compare.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/fatal.h"

namespace {

// Folded value of each unit 0xC0..0xFF. Only the letters listed fold; the
// capitals fold far less than the small letters, and that asymmetry is what
// stored search words were made with, so it stays.
constexpr std::array<char16_t, 64> make_fold_table() {
  std::array<char16_t, 64> t{};
  for (int i = 0; i < 64; ++i) t[i] = static_cast<char16_t>(0xC0 + i);
  auto set = [&t](int unit, char16_t base) { t[unit - 0xC0] = base; };
  set(0xC0, u'A');
  set(0xC4, u'A');
  set(0xC5, u'A');
  set(0xC7, u'C');
  set(0xC9, u'E');
  set(0xD1, u'N');
  set(0xD6, u'O');
  set(0xDC, u'U');
  set(0xDF, u's');
  set(0xE0, u'a');
  set(0xE1, u'a');
  set(0xE2, u'a');
  set(0xE4, u'a');
  set(0xE5, u'a');
  set(0xE7, u'c');
  set(0xE8, u'e');
  set(0xE9, u'e');
  set(0xEA, u'e');
  set(0xEB, u'e');
  set(0xEC, u'i');
  set(0xED, u'i');
  set(0xEE, u'i');
  set(0xEF, u'i');
  set(0xF1, u'n');
  set(0xF2, u'o');
  set(0xF3, u'o');
  set(0xF4, u'o');
  set(0xF6, u'o');
  set(0xF9, u'u');
  set(0xFA, u'u');
  set(0xFB, u'u');
  set(0xFC, u'u');
  set(0xFF, u'y');
  return t;
}
constexpr std::array<char16_t, 64> fold_table = make_fold_table();

// Length up to the first zero unit, within the array.
template <typename Char>
std::size_t text_length(std::basic_string_view<Char> s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] != 0) ++n;
  return n;
}

}  // namespace

bool is_name_letter(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return true;
  return c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7;
}

bool is_name_separator(char16_t c) { return c == u'-' || c == u'\'' || c == u' '; }

bool is_word_char(char16_t c) {
  c = fold_accented_letter(c);
  return is_wide_letter(c) || is_wide_digit(c) || c >= 0x100;
}

bool is_word_char(char16_t c, char16_t neighbour) {
  if (c == u'.') return is_wide_digit(neighbour);
  return is_wide_letter(c) || is_wide_digit(c) || c == u'_' || c >= 0x80;
}

bool is_wide_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool is_wide_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

char16_t fold_accented_letter(char16_t c) {
  if (c >= 0xC0 && c <= 0xFF) return fold_table[c - 0xC0];
  return c;
}

char16_t to_upper_wide(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

int compare_wide_strings(std::u16string_view a, std::u16string_view b) {
  const std::size_t m = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i < m; ++i) {
    char16_t x = a[i];
    char16_t y = b[i];
    if (x == y && x != 0) continue;
    x = to_upper_wide(x);
    y = to_upper_wide(y);
    if (x < y) return -1;
    if (x > y) return 1;
    if (x == 0) return 0;
  }
  // One array ended: the other's text must end right there too.
  if (a.size() < b.size()) return b[i] == 0 ? 0 : -1;
  if (b.size() < a.size()) return a[i] == 0 ? 0 : 1;
  return 0;
}

int compare_counted_strings(std::string_view a, std::string_view b, std::size_t n) {
  const std::size_t m = std::min({a.size(), b.size(), n});
  for (std::size_t i = 0; i < m; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x == y) {
      if (x == 0) return 0;
      continue;
    }
    return x < y ? -1 : 1;
  }
  if (m == n) return 0;
  if (a.size() < b.size()) return b[m] == 0 ? 0 : -1;
  if (b.size() < a.size()) return a[m] == 0 ? 0 : 1;
  return 0;
}

std::ptrdiff_t find_text_ignoring_case(std::u16string_view text, std::u16string_view pattern) {
  const std::size_t t = text_length(text);
  const std::size_t p = text_length(pattern);
  if (p > t) return -1;
  for (std::size_t s = 0; s + p <= t; ++s) {
    std::size_t j = 0;
    while (j < p && to_upper_wide(text[s + j]) == to_upper_wide(pattern[j])) ++j;
    if (j == p) return static_cast<std::ptrdiff_t>(s);
  }
  return -1;
}

void append_folded_word(std::u16string_view word, std::span<char16_t> out, std::size_t& pos) {
  const std::size_t n = text_length(word);
  // The length travels in one unit; a longer word or too little room is a
  // caller's mistake, stopped here before anything is written.
  fatal_check(n <= 0xFFFF && pos <= out.size() && out.size() - pos >= n + 1,
              "append_folded_word: no room");
  out[pos++] = static_cast<char16_t>(n);
  for (std::size_t i = 0; i < n; ++i) out[pos++] = to_upper_wide(fold_accented_letter(word[i]));
}

std::u16string make_wide_string(std::string_view text) {
  const std::size_t n = text_length(text);
  std::u16string wide(n, u'\0');
  for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  return wide;
}

std::size_t narrow_wide_string(std::span<char> out, std::u16string_view text) {
  std::fill(out.begin(), out.end(), '\0');
  if (out.empty()) return 0;
  const std::size_t n = std::min(text_length(text), out.size() - 1);
  for (std::size_t i = 0; i < n; ++i) out[i] = text[i] < 256 ? static_cast<char>(text[i]) : '?';
  return n;
}
