// Helpers for the machine tests: compile a script with our compiler, load
// it and run its events on a fresh pair of shared segments.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "script/machine.h"
#include "script_world/world_builtins.h"
#include "tests/script/script_test_util.h"

// An image whose START handler is code (placed at 52), with the given stack
// capacities and 16 bytes of globals.
inline std::vector<uint8_t> assemble_start_image(const std::vector<uint8_t>& code,
                                                 uint32_t ints = 16, uint32_t calls = 4,
                                                 uint32_t addresses = 16) {
  auto r16 = [](uint32_t x) { return (x + 15) / 16 * 16; };
  uint32_t size = r16(52 + static_cast<uint32_t>(code.size()));
  std::vector<uint8_t> image(size, 0);
  uint32_t int_offset = 16, call_offset = int_offset + r16(4 * ints),
           work = call_offset + r16(4 * calls);
  uint32_t words[12] = {1,           size, 16,   work,  r16(4 * addresses), int_offset,
                        call_offset, 0,    ints, calls, addresses,          2};
  for (int i = 0; i < 12; ++i) store_u32(image.data() + 4 * i, words[i]);
  image[48] = 52;
  std::copy(code.begin(), code.end(), image.begin() + 52);
  return image;
}

struct test_machine {
  loaded_script script;
  script_shared_segments shared;
  script_run_context context;
  std::string error;
  int runs = 0;  // runs made by the last run_event

  // The world-access families live above the machine: bound here as the
  // server binds them at its start.
  test_machine() { bind_world_builtins(); }

  // Compiles and loads; false (with the error) when either fails.
  bool load(const std::string& text) {
    compiled_image c = compile_to_image(text);
    if (!c.made) {
      error = "compile: " + c.error;
      return false;
    }
    const char* reason = nullptr;
    if (load_pcode_image(c.image, script, &reason) != 0) {
      error = std::string("load: ") + reason;
      return false;
    }
    return true;
  }
  bool load_image(const std::vector<uint8_t>& image) {
    const char* reason = nullptr;
    if (load_pcode_image(image, script, &reason) != 0) {
      error = std::string("load: ") + reason;
      return false;
    }
    return true;
  }
  // Starts the event and runs it, continuing while its slices run out.
  // -100 when the script has no handler for it.
  int run_event(int event, const std::vector<uint8_t>& data = {}) {
    context.event_number = event;
    context.event_data.fill(0);
    if (!data.empty())
      std::memcpy(context.event_data.data(), data.data(),
                  std::min<size_t>(data.size(), event_data_limit));
    context.event_length = static_cast<uint32_t>(data.size());
    clear_run_flags(context);
    int started = start_script_event(script, shared, context);
    if (started <= 0) return started == 0 ? -100 : -101;
    return resume();
  }
  int resume() {
    runs = 0;
    int r;
    do {
      r = interpret_pcode(script, shared, context);
      ++runs;
    } while (r == E_TIME_SLICE_EXHAUSTED && runs < 1000000);
    return r;
  }
  int32_t global(uint32_t offset) const {
    return static_cast<int32_t>(load_u32(script.globals.data() + offset));
  }
  float global_float(uint32_t offset) const {
    uint32_t bits = load_u32(script.globals.data() + offset);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // The string at a globals offset, in UTF-8 for Latin-1 text.
  std::u16string global_string(uint32_t offset) const {
    const uint8_t* p = script.globals.data() + offset;
    uint32_t n = p[0] | p[1] << 8;
    std::u16string s(n, 0);
    std::memcpy(s.data(), p + 2, 2 * n);
    return s;
  }
  std::string error_text() const {
    std::string s;
    for (char16_t c : context.error_text) {
      if (c == 0) break;
      s.push_back(static_cast<char>(c));
    }
    return s;
  }
};

inline std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
