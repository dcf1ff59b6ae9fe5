// A chat text as the Conversation window draws it: runs of plain text in
// one colour and inline pictures. The sequences inside a text from the
// server: a unit 0..3 and one more (a style the window does not draw),
// 4..7 and two more (the colour of what follows: the first unit the low
// 16 bits of 0xBBGGRR, the low byte of the second the high 8), 8..31 and
// eight more (a picture: the eight units, low byte first, are its 16-byte
// signature). A sequence cut by the end of the text ends it. Every other
// unit below 32 or in 0x7F..0x9F becomes a space, so nothing drawn or
// traced can carry a control character.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct chat_segment {
  enum kind_t : uint8_t { TEXT = 0, PICTURE = 1 } kind = TEXT;
  uint32_t color = 0;     // 0xBBGGRR
  std::u16string text;    // TEXT
  std::array<uint8_t, 16> sign{};  // PICTURE
};

// The segments of a text starting in colour; adjacent text of one colour
// is one segment.
std::vector<chat_segment> split_chat_text(std::u16string_view text, uint32_t color);

// A unit the window never draws as it is.
inline bool is_chat_control_unit(char16_t c) { return c < 32 || (c >= 0x7F && c <= 0x9F); }

// The text with every control unit made a space (names and other outside
// texts that carry no sequences).
std::u16string chat_safe_text(std::u16string_view text);
