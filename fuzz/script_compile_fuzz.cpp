// compile_script on any text: the input's bytes are taken as UTF-16 units
// (odd inputs also as Latin-1 text, so that plain script seeds mutate well).
// Every input must end in a first error or success, never in a crash; every
// image made must keep the header invariants the machine's loader checks,
// and report mode over the same text, with error positions and segment
// bytes taken from the input, must finish and make the same image.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "script/compiler.h"
#include "script/pcode_image.h"

namespace {

uint32_t word(const std::vector<uint8_t>& image, uint32_t at) {
  return static_cast<uint32_t>(image[at]) | static_cast<uint32_t>(image[at + 1]) << 8 |
         static_cast<uint32_t>(image[at + 2]) << 16 | static_cast<uint32_t>(image[at + 3]) << 24;
}

void run_report(const std::u16string& source, const std::vector<uint8_t>& image,
                const uint8_t* data, size_t size) {
  // Segments as the machine would size them, filled from the input's bytes.
  std::vector<uint8_t> globals(word(image, 8)), work(word(image, 12)), parameters(word(image, 16));
  size_t k = 0;
  for (auto* segment : {&globals, &work, &parameters}) {
    for (uint8_t& b : *segment) b = size == 0 ? 0 : data[k++ % size];
  }
  running_script script;
  script.segments[0] = image;
  script.segments[1] = globals;
  script.segments[2] = work;
  script.segments[3] = parameters;
  runtime_error_info info{&script, {}};
  for (size_t i = 0; i < 4 && i < size; ++i)
    info.positions.push_back((data[i] | data[size - 1 - i] << 8) % image.size());
  if (info.positions.empty()) info.positions.push_back(0);
  std::u16string report;
  char error_text[compile_error_text_size];
  std::optional<std::vector<uint8_t>> again;
  int r = compile_script(source, error_text, &info,
                         static_cast<uint32_t>(size % script_runtime_error_count), &report, again);
  if (r != 0 || !again || *again != image) __builtin_trap();
  if (report.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string source;
  if (size > 0 && data[0] == 0xFF) {
    for (size_t i = 1; i + 1 < size; i += 2)
      source.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  } else {
    for (size_t i = 0; i < size; ++i) source.push_back(static_cast<char16_t>(data[i]));
  }
  source.push_back(0);
  char error_text[compile_error_text_size];
  std::optional<std::vector<uint8_t>> image;
  compiled_by_object_owner = size % 2 == 0;
  int r = compile_script(source, error_text, nullptr, 0, nullptr, image);
  if (r != 0 && r != -1) __builtin_trap();
  if (r == -1 && (error_text[0] != 'l' || image)) __builtin_trap();
  if (error_text[compile_error_text_size - 1] != 0) __builtin_trap();
  if (r == 0) {
    if (!image || check_pcode_image(*image, nullptr) != 0) __builtin_trap();
    run_report(source, *image, data, size);
  }
  return 0;
}
