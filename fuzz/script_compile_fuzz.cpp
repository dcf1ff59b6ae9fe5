// compile_script on any text: the input's bytes are taken as UTF-16 units
// (odd inputs also as Latin-1 text, so that plain script seeds mutate well).
// Every input must end in a first error or success, never in a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "script/compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string source;
  if (size > 0 && data[0] == 0xFF) {
    for (size_t i = 1; i + 1 < size; i += 2) source.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  } else {
    for (size_t i = 0; i < size; ++i) source.push_back(static_cast<char16_t>(data[i]));
  }
  source.push_back(0);
  char error_text[compile_error_text_size];
  std::optional<std::vector<uint8_t>> image;
  compiled_by_object_owner = size % 2 == 0;
  int r = compile_script(source, error_text, nullptr, 0, nullptr, image);
  if (r != 0 && r != -1) __builtin_trap();
  if (r == -1 && error_text[0] != 'l') __builtin_trap();
  if (error_text[compile_error_text_size - 1] != 0) __builtin_trap();
  return 0;
}
