// Chat texts split into what the Conversation window draws.
#include "client/ui/conversation_text.h"

std::vector<chat_segment> split_chat_text(std::u16string_view text, uint32_t color) {
  std::vector<chat_segment> out;
  color &= 0xFFFFFF;
  auto put_unit = [&](char16_t c) {
    if (out.empty() || out.back().kind != chat_segment::TEXT || out.back().color != color) {
      chat_segment s;
      s.color = color;
      out.push_back(std::move(s));
    }
    out.back().text.push_back(c);
  };
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c >= 32 && !(c >= 0x7F && c <= 0x9F)) {
      put_unit(c);
      ++i;
    } else if (c < 4) {
      i += 2;
    } else if (c < 8) {
      if (i + 2 < text.size()) color = (uint32_t(text[i + 1]) | (uint32_t(text[i + 2] & 0xFF) << 16));
      i += 3;
    } else if (c < 32) {
      if (i + 8 < text.size()) {
        chat_segment s;
        s.kind = chat_segment::PICTURE;
        s.color = color;
        for (size_t k = 0; k < 8; ++k) {
          s.sign[2 * k] = uint8_t(text[i + 1 + k] & 0xFF);
          s.sign[2 * k + 1] = uint8_t(text[i + 1 + k] >> 8);
        }
        out.push_back(s);
      }
      i += 9;
    } else {
      put_unit(u' ');
      ++i;
    }
  }
  return out;
}

std::u16string chat_safe_text(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (is_chat_control_unit(c)) c = u' ';
  return out;
}
