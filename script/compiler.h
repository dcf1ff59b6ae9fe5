// The script compiler: turns the UTF-16 source of one object script into a
// pcode image and reports the first compile error by line and column.
//
// Compilations share process-wide state (the predefined vocabulary is made
// once, at the first call); compile_script serialises itself, so callers on
// several threads simply wait for each other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Size of the error text handed back to the caller, NUL-padded.
constexpr std::size_t compile_error_text_size = 120;

// The four segments of a running script as the script machine holds them:
// 0 the pcode image, 1 globals, 2 work segment (16 register bytes, then the
// frames and stacks), 3 parameter segment.
struct running_script {
  std::span<const uint8_t> segments[4];
};

// Report mode: the code positions of the active calls (outermost first) and
// last the position of the failing pcode, as the script machine collects them.
struct runtime_error_info {
  const running_script* script = nullptr;
  std::vector<uint32_t> positions;
};

// Runtime result codes 0..18 that a report names.
constexpr uint32_t script_runtime_error_count = 19;

// True when the compilation is made for the owner of the object; only then
// may a script call set_avatar_rank. Set by the callers before compiling.
// Each thread has its own: the compilation runs on the caller's thread, so
// the flag it reads is the one its caller set, whoever compiles beside it.
extern thread_local bool compiled_by_object_owner;

// Compiles source, whose last unit must be 0 (anything else is a caller fault
// that stops the process). Returns 0 with error_text zeroed, or -1 with the
// first error as "line %d col %d : %s : %.50s\n" in error_text and no image.
//
// Report mode (runtime_error given): the same source that produced the
// running script is compiled again and report_text receives the banner, the
// failing line and the variables visible at each position; the rule on
// compiled_by_object_owner is not applied again (it held when the image was
// made). A compile error ends the report where it stands.
int compile_script(std::span<const char16_t> source,
                   std::span<char, compile_error_text_size> error_text,
                   const runtime_error_info* runtime_error, uint32_t runtime_error_code,
                   std::u16string* report_text, std::optional<std::vector<uint8_t>>& image);
