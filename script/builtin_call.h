// Inside the machine: the live state of one run as built-in handlers see it,
// and the table that binds each entry of the built-in list to its handler.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "script/builtin_list.h"
#include "script/machine.h"

struct pcode_machine {
  uint8_t* base[4];
  uint32_t readable[4];
  uint32_t writable[4];  // 0 for the image: a run never writes it
  uint32_t* int_stack;
  uint32_t int_capacity;
  uint32_t* call_stack;
  uint32_t call_capacity;
  uint32_t* address_stack;
  uint32_t address_capacity;
  uint32_t pc, isp, csp, asp;
  uint32_t opcode_pc;  // the current instruction's opcode byte
  int count_ints = 0;  // from the count byte, or the declaration's full counts
  int count_addresses = 0;
  int builtin_index = 0;
  int retry_code = E_TIME_SLICE_EXHAUSTED;  // what builtin_retry stops with
  script_run_context* context;
  const char* fault = nullptr;  // set by a handler that met a damaged state

  int32_t pop_int() {
    if (isp == 0) return fail("pop from the empty int stack");
    return static_cast<int32_t>(int_stack[--isp]);
  }
  float pop_float() {
    uint32_t bits = static_cast<uint32_t>(pop_int());
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  uint32_t pop_address() {
    if (asp == 0) return static_cast<uint32_t>(fail("pop from the empty address stack"));
    return address_stack[--asp];
  }
  void push_int(int32_t v) {
    if (isp >= int_capacity) {
      fail("push beyond the int stack");
      return;
    }
    int_stack[isp++] = static_cast<uint32_t>(v);
  }
  void push_float(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    push_int(static_cast<int32_t>(bits));
  }
  // The n bytes at a script address, or null (and a fault) outside its segment.
  uint8_t* bytes(uint32_t address, uint32_t n, bool write) {
    uint32_t segment = address >> 24;
    uint32_t offset = address & 0xFFFFFF;
    if (segment > 3 || uint64_t(offset) + n > (write ? writable[segment] : readable[segment])) {
      fail("address outside its segment");
      return nullptr;
    }
    return base[segment] + offset;
  }
  // The string at address into text; false (and a fault) when it lies outside.
  bool read_string(uint32_t address, std::u16string& text) {
    const uint8_t* p = bytes(address, 2, false);
    if (p == nullptr) return false;
    uint32_t length = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    p = bytes(address, 2 + 2 * length, false);
    if (p == nullptr) return false;
    text.resize(length);
    std::memcpy(text.data(), p + 2, 2 * length);
    return true;
  }
  // Writes a string result: E_STRING_TOO_LONG when 2L + 2 exceeds capacity.
  int write_string(uint32_t address, uint32_t capacity, std::u16string_view text) {
    uint64_t n = 2 * uint64_t(text.size()) + 2;
    if (n > capacity) return E_STRING_TOO_LONG;
    uint8_t* p = bytes(address, static_cast<uint32_t>(n), true);
    if (p == nullptr) return E_INTERN_ERROR;
    p[0] = static_cast<uint8_t>(text.size());
    p[1] = static_cast<uint8_t>(text.size() >> 8);
    std::memcpy(p + 2, text.data(), 2 * text.size());
    return 0;
  }
  int fail(const char* text) {
    if (fault == nullptr) fault = text;
    return 0;
  }
};

// Where a string result goes: popped as its capacity, then its address.
struct string_destination {
  uint32_t address = 0;
  uint32_t capacity = 0;
};

inline string_destination pop_string_destination(pcode_machine& m) {
  string_destination d;
  d.capacity = static_cast<uint32_t>(m.pop_int());
  d.address = m.pop_address();
  return d;
}

// What a handler returns: 0 to go on, a result code to stop the run, or one
// of these.
constexpr int builtin_end_run = -1;  // the run ends at once with 0 (delete_object)
constexpr int builtin_retry =
    -2;  // the whole instruction runs again on resumption; code in retry_code

using builtin_handler = int (*)(pcode_machine& m);

struct builtin_binding {
  const char16_t* name;
  builtin_handler handler;
};

// One family's bindings; a later family adds its own list here. The
// world-access families (script_world/) bind theirs at the world's start.
std::span<const builtin_binding> computing_builtin_bindings();
std::span<const builtin_binding> machine_builtin_bindings();
std::span<const builtin_binding> game_builtin_bindings();
std::span<const builtin_binding> tcp_builtin_bindings();
std::span<const builtin_binding> weather_builtin_bindings();
std::span<const builtin_binding> move_builtin_bindings();
std::span<const builtin_binding> position_builtin_bindings();

// Per declaration index: the handler (or the one that stops the run as not
// built yet), whether a count byte follows, and the argument counts the
// declaration allows.
struct builtin_dispatch {
  builtin_handler handler;
  bool has_count_byte;
  bool built;
  uint8_t full_ints, full_addresses;
  // Bit k set: the first k parameters passed is a valid call.
  uint32_t valid_prefixes;
  uint8_t prefix_ints[17], prefix_addresses[17];
};

const builtin_dispatch* builtin_dispatch_table();
// Binds a family's handlers by name (names must be in the list); a test or a
// later family's start-up calls it before the first run.
void bind_builtin_handlers(std::span<const builtin_binding> bindings);
// The name of a declaration index, in ASCII.
std::string builtin_name(int index);
