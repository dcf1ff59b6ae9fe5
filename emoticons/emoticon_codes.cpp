// Emoticon text codes in a line of text turned into picture references, as
// scripts and chat hand them to the clients.
#include "emoticons/emoticons.h"

namespace {

bool is_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The picture id of the longest code at the start of text, or -1.
int code_at(std::u16string_view text, size_t& length) {
  int best = -1;
  length = 0;
  for (const emoticon_row& row : emoticon_table) {
    std::u16string_view code = row.code;
    if (code.size() <= length || !text.starts_with(code)) continue;
    // ":d" in ":dog" is a word, not a grin.
    if (code.size() >= 2 && code[0] == u':' && is_letter(code[1]) && text.size() > code.size() &&
        is_letter(text[code.size()]))
      continue;
    best = row.id;
    length = code.size();
  }
  return best;
}

}  // namespace

void resolve_emoticon_codes(std::u16string& out, std::u16string_view source) {
  out.clear();
  size_t i = 0;
  while (i < source.size()) {
    char16_t c = source[i];
    if (c < 32) {
      size_t follow = c < 4 ? 1 : c < 8 ? 2 : c < 12 ? 8 : 0;
      if (follow == 0 || i + follow >= source.size()) {
        out.push_back(u'?');
        return;
      }
      out.append(source.substr(i, follow + 1));
      i += follow + 1;
      continue;
    }
    size_t length = 0;
    int id = code_at(source.substr(i), length);
    if (id >= 0) {
      out.push_back(0);
      out.push_back(char16_t(id));
      i += length;
      continue;
    }
    out.push_back(c);
    ++i;
  }
}
