// Helpers for the compiler tests: compile UTF-8 text given as a test table
// entry and return the error text.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "script/compiler.h"

// UTF-8 to UTF-16 with the terminating 0 unit the compiler needs.
inline std::u16string to_source(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    int n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (int k = 1; k < n && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  out.push_back(0);
  return out;
}

struct compile_outcome {
  int result;
  std::string error;  // up to the first zero byte
  bool all_zero;      // all 120 bytes zero
};

inline compile_outcome compile_units(const std::u16string& source) {
  char text[compile_error_text_size];
  std::memset(text, 0x55, sizeof text);
  std::optional<std::vector<uint8_t>> image;
  int r = compile_script(std::span<const char16_t>(source.data(), source.size()),
                         std::span<char, compile_error_text_size>(text, sizeof text), nullptr, 0,
                         nullptr, image);
  compile_outcome out{r, std::string(text, strnlen(text, sizeof text)), true};
  for (char c : text) {
    if (c != 0) out.all_zero = false;
  }
  return out;
}

inline compile_outcome compile_text(const std::string& utf8) {
  return compile_units(to_source(utf8));
}

// A whole compile: its result, its error text and, when one was made, the image.
struct compiled_image {
  int result = -1;
  std::string error;
  bool made = false;
  std::vector<uint8_t> image;
};

inline compiled_image compile_to_image(const std::string& utf8) {
  compiled_image c;
  std::u16string source = to_source(utf8);
  char error_text[compile_error_text_size];
  std::optional<std::vector<uint8_t>> image;
  c.result = compile_script(source, error_text, nullptr, 0, nullptr, image);
  c.error = std::string(error_text, strnlen(error_text, sizeof error_text));
  c.made = image.has_value();
  if (image) c.image = *image;
  return c;
}
