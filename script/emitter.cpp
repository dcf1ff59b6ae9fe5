// The code buffer, the operand writers, the stack simulation and the labels.
// Every byte of a compiled script passes through here.
#include "script/emitter.h"

#include <algorithm>
#include <cstring>

#include "core/fatal.h"
#include "core/format.h"
#include "core/trace.h"
#include "script/instruction_set.h"

generator_state generator;

namespace {

constexpr uint32_t buffer_step = 4096;

[[noreturn]] void emitter_fault(const std::string& message) {
  trace_printf("%s", message.c_str());
  fatal_check_failed(message.c_str());
}

// Kept out of line so that the emitters' common paths stay short.
[[noreturn, gnu::cold, gnu::noinline]] void numbered_fault(const char* format, int value) {
  emitter_fault(format_string(format, value));
}

void append_raw(uint8_t byte) { generator.buffer[generator.size++] = byte; }

void write_le(int64_t value, int bytes) {
  ensure_code_space(static_cast<uint32_t>(bytes));
  uint32_t size = generator.size;
  uint8_t* at = generator.buffer.data() + size;
  for (int i = 0; i < bytes; ++i)
    at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  generator.size = size + static_cast<uint32_t>(bytes);
}

void check_range(int64_t value, int64_t low, int64_t high, const char* writer) {
  if (value < low || value > high) {
    emitter_fault(format_string("\nscript compiler : %s(%lld) out of range\n", writer,
                                static_cast<long long>(value)));
  }
}

// A table row's letters counted once: emit_pcode then moves the depths by
// the counts. A row with another letter than 'i' and 'a' is kept as bad and
// stops the process when its pcode is emitted.
struct stack_effect {
  int8_t ints_in = 0, addresses_in = 0, ints_out = 0, addresses_out = 0;
  bool address_first = false;  // which letter a shortage is reported for
  bool bad_consumes = false, bad_produces = false;
  bool bad = false;    // either of the two
  bool known = false;  // a core row whose opcode matches its index
  bool plain = false;  // known and not bad: the common path may take it
};

stack_effect count_effect(const pcode_entry& row) {
  stack_effect e;
  for (const char* k = row.consumes; *k != 0; ++k) {
    if (*k == 'a') {
      if (e.ints_in == 0 && e.addresses_in == 0) e.address_first = true;
      ++e.addresses_in;
    } else if (*k == 'i') {
      ++e.ints_in;
    } else {
      e.bad_consumes = true;
    }
  }
  for (const char* k = row.produces; *k != 0; ++k) {
    if (*k == 'a') {
      ++e.addresses_out;
    } else if (*k == 'i') {
      ++e.ints_out;
    } else {
      e.bad_produces = true;
    }
  }
  e.bad = e.bad_consumes || e.bad_produces;
  return e;
}

struct effect_tables {
  stack_effect core[pcode_count];
  stack_effect extended[extended_pcode_count];
  effect_tables() {
    for (int i = 0; i < pcode_count; ++i) {
      core[i] = count_effect(pcode_table[i]);
      core[i].known = pcode_table[i].opcode == i;
      core[i].plain = core[i].known && !core[i].bad && i != P_EXTENDED_FUNCTION;
    }
    for (int i = 0; i < extended_pcode_count; ++i)
      extended[i] = count_effect(extended_pcode_table[i]);
  }
};

// Made at start-up from the tables, which are constant data.
const effect_tables effect_table;

const effect_tables& effects() { return effect_table; }

// The checked path: a shortage or a bad table row stops the process.
[[gnu::cold, gnu::noinline]] void apply_effect(const stack_effect& e, int opcode) {
  if (e.bad_consumes) emitter_fault("\nbad parameter in table pcode_table[]\n");
  bool ints_short = generator.depth.ints < e.ints_in;
  bool addresses_short = generator.depth.addresses < e.addresses_in;
  if (addresses_short && (e.address_first || !ints_short)) {
    emitter_fault(format_string("\nastack argument missing (pcode=%s) !\n", pcode_name(opcode)));
  }
  if (ints_short)
    emitter_fault(format_string("\nistack argument missing (pcode=%s) !\n", pcode_name(opcode)));
  if (e.bad_produces) emitter_fault("\nargument error in table pcode_table[]\n");
  generator.depth.ints += e.ints_out - e.ints_in;
  generator.depth.addresses += e.addresses_out - e.addresses_in;
}

// Error positions inside [previous start, current size) belong to the pcode
// emitted last, and so to the statement that was current then.
void match_report_positions() {
  std::size_t n = generator.error_positions.size();
  for (std::size_t k = 0; k < n; ++k) {
    uint32_t e = generator.error_positions[k];
    if (generator.previous_start <= e && e < generator.size) {
      generator.report_hook(k == n - 1, generator.previous_statement, generator.previous_line);
    }
  }
  generator.previous_start = generator.size;
  generator.previous_line = generator.current_line;
  generator.previous_statement = generator.current_statement;
}

}  // namespace

void reset_generator_state() {
  // The label entries keep their lists' storage for the next compilation.
  std::vector<label_entry> labels = std::move(generator.labels);
  if (labels.size() > 4096) labels.clear();
  for (label_entry& entry : labels) {
    entry.placed = 0;
    entry.pending.clear();
  }
  generator = generator_state{};
  generator.labels = std::move(labels);
}

namespace {

[[gnu::noinline]] void grow_code_buffer(uint32_t count) {
  uint64_t needed = static_cast<uint64_t>(generator.size) + count;
  if (needed > 0x7FFFFFFF) emitter_fault("\nscript compiler : code buffer too large\n");
  // Made with one step at the first write; grown by at least one step, and
  // at least doubled, so a maximal image needs four copies.
  std::size_t capacity = generator.buffer.size();
  if (capacity == 0) {
    capacity = buffer_step;
  } else {
    capacity = std::max(capacity + std::max<std::size_t>(count, buffer_step), 2 * capacity);
  }
  if (needed > capacity) capacity = needed;
  // New bytes are zero: the reserved header and the padding rely on it.
  generator.buffer.resize(capacity, 0);
}

}  // namespace

void ensure_code_space(uint32_t count) {
  if (static_cast<uint64_t>(generator.size) + count > generator.buffer.size())
    grow_code_buffer(count);
}

namespace {

// The extended function's three bytes and its row's effect.
[[gnu::noinline]] const stack_effect* append_extended(int opcode, int sub) {
  if (sub < 0 || sub >= extended_pcode_count)
    numbered_fault("\nscript compiler : bad extended pcode %d\n", sub);
  ensure_code_space(3);
  append_raw(static_cast<uint8_t>(opcode));
  append_raw(static_cast<uint8_t>(sub));
  append_raw(static_cast<uint8_t>(sub >> 8));
  return &effects().extended[sub];
}

// Only a callee's accounting moves the call depth, and it raises the
// maxima itself.
inline void raise_routine_maxima(stack_depths d) {
  stack_depths& m = generator.routine_maxima;
  if (d.ints > m.ints) m.ints = d.ints;
  if (d.addresses > m.addresses) m.addresses = d.addresses;
}

// The row's effect on depths d, which hold enough operands. Kept in locals:
// a byte stored into the buffer may alias any of the generator's fields.
inline void take_effect(const stack_effect& e, stack_depths d) {
  d.ints += e.ints_out - e.ints_in;
  d.addresses += e.addresses_out - e.addresses_in;
  generator.depth.ints = d.ints;
  generator.depth.addresses = d.addresses;
  raise_routine_maxima(d);
}

// Every case in full: report mode, the extended function, faults, a full
// buffer and a stack shortage.
[[gnu::noinline]] void emit_pcode_checked(int opcode, int sub) {
  if (generator.report_hook != nullptr) match_report_positions();
  if (static_cast<unsigned>(opcode) >= static_cast<unsigned>(pcode_count) ||
      !effects().core[opcode].known) {
    numbered_fault("\nscript compiler : bad pcode %d\n", opcode);
  }
  const stack_effect* effect = &effects().core[opcode];
  if (opcode == P_EXTENDED_FUNCTION) {
    effect = append_extended(opcode, sub);
  } else {
    uint32_t size = generator.size;
    if (size >= generator.buffer.size()) grow_code_buffer(1);
    generator.buffer.data()[size] = static_cast<uint8_t>(opcode);
    generator.size = size + 1;
  }
  const stack_effect& e = *effect;
  stack_depths d = generator.depth;
  if (e.bad || d.ints < e.ints_in || d.addresses < e.addresses_in) {
    apply_effect(e, opcode);
    raise_routine_maxima(generator.depth);
  } else {
    take_effect(e, d);
  }
}

}  // namespace

void emit_pcode(int opcode, int sub) {
  // The common case: a plain core row, room in the buffer, operands on the
  // simulated stacks. It does what the checked path does then.
  if (generator.report_hook == nullptr &&
      static_cast<unsigned>(opcode) < static_cast<unsigned>(pcode_count)) {
    const stack_effect& e = effects().core[opcode];
    uint32_t size = generator.size;
    stack_depths d = generator.depth;
    if (e.plain && size < generator.buffer.size() && d.ints >= e.ints_in &&
        d.addresses >= e.addresses_in) {
      generator.buffer.data()[size] = static_cast<uint8_t>(opcode);
      generator.size = size + 1;
      take_effect(e, d);
      return;
    }
  }
  emit_pcode_checked(opcode, sub);
}

void emit_u8(int64_t value) {
  check_range(value, 0, 0xFF, "emit_u8");
  write_le(value, 1);
}
void emit_u16(int64_t value) {
  check_range(value, 0, 0xFFFF, "emit_u16");
  write_le(value, 2);
}
void emit_u24(int64_t value) {
  check_range(value, 0, 0xFFFFFF, "emit_u24");
  write_le(value, 3);
}
void emit_u32(int64_t value) {
  check_range(value, 0, 0xFFFFFFFFLL, "emit_u32");
  write_le(value, 4);
}
void emit_s8(int64_t value) {
  check_range(value, -128, 127, "emit_s8");
  write_le(value, 1);
}
void emit_s16(int64_t value) {
  check_range(value, -32768, 32767, "emit_s16");
  write_le(value, 2);
}
void emit_s24(int64_t value) {
  check_range(value, -8388608, 8388607, "emit_s24");
  write_le(value, 3);
}
void emit_s32(int64_t value) {
  check_range(value, INT32_MIN, INT32_MAX, "emit_s32");
  write_le(value, 4);
}

void emit_bytes(std::span<const uint8_t> bytes) {
  ensure_code_space(static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(&generator.buffer[generator.size], bytes.data(), bytes.size());
  generator.size += static_cast<uint32_t>(bytes.size());
}

void emit_checked_u16(int64_t value) {
  if (value < 0 || value > 0xFFFF) {
    generator.range_fault = true;
    value = 0;
  }
  write_le(value, 2);
}

void emit_checked_s16(int64_t value) {
  if (value < -32768 || value > 32767) {
    generator.range_fault = true;
    value = 0;
  }
  write_le(value, 2);
}

void emit_checked_u24(int64_t value) {
  if (value < 0 || value > 0xFFFFFF) {
    generator.range_fault = true;
    value = 0;
  }
  write_le(value, 3);
}

uint32_t current_code_position() { return generator.size; }

void reset_stack_depths() {
  generator.depth = {};
  generator.routine_maxima = {};
}

void adjust_stack_depths(int32_t ints, int32_t addresses) {
  generator.depth.ints += ints;
  generator.depth.addresses += addresses;
  if (generator.depth.ints < 0 || generator.depth.addresses < 0) {
    emitter_fault("\nscript compiler : stack simulation below zero\n");
  }
  update_stack_maxima();
}

void update_stack_maxima() {
  stack_depths& m = generator.routine_maxima;
  m.ints = std::max(m.ints, generator.depth.ints);
  m.addresses = std::max(m.addresses, generator.depth.addresses);
  m.calls = std::max(m.calls, generator.depth.calls);
}

stack_depths collect_stack_maxima() {
  stack_depths m = generator.routine_maxima;
  stack_depths& s = generator.script_maxima;
  s.ints = std::max(s.ints, m.ints);
  s.addresses = std::max(s.addresses, m.addresses);
  s.calls = std::max(s.calls, m.calls);
  return m;
}

void check_stacks_empty() {
  if (generator.depth.ints != 0 || generator.depth.addresses != 0) {
    emitter_fault(
        format_string("\nscript compiler : stacks not empty between statements (i=%d a=%d)\n",
                      generator.depth.ints, generator.depth.addresses));
  }
}

void account_callee_stacks(stack_depths m) {
  generator.depth.ints += m.ints;
  generator.depth.addresses += m.addresses;
  generator.depth.calls += m.calls + 1;
  update_stack_maxima();
  generator.depth.ints -= m.ints;
  generator.depth.addresses -= m.addresses;
  generator.depth.calls -= m.calls + 1;
}

uint32_t new_label() { return generator.next_label++; }

namespace {

label_entry& label_at(uint32_t label) {
  if (label >= generator.next_label) emitter_fault("\nscript compiler : unknown label\n");
  if (label >= generator.labels.size()) generator.labels.resize((label & ~15u) + 16);
  return generator.labels[label];
}

void write_distance(uint32_t operand, uint32_t target) {
  int64_t distance = static_cast<int64_t>(target) - static_cast<int64_t>(operand);
  if (distance < -32768 || distance > 32767) {
    generator.range_fault = true;
    distance = 0;
  }
  generator.buffer[operand] = static_cast<uint8_t>(distance);
  generator.buffer[operand + 1] = static_cast<uint8_t>(static_cast<uint64_t>(distance) >> 8);
}

}  // namespace

void place_label(uint32_t label) {
  label_entry& entry = label_at(label);
  if (entry.placed != 0) emitter_fault("\nscript compiler : label placed twice\n");
  entry.placed = generator.size;
  for (uint32_t q : entry.pending) write_distance(q, entry.placed);
  generator.pending_references -= static_cast<uint32_t>(entry.pending.size());
  entry.pending.clear();
}

void emit_label_reference(uint32_t label) {
  label_entry& entry = label_at(label);
  uint32_t p = generator.size;
  write_le(0, 2);
  if (entry.placed != 0) {
    write_distance(p, entry.placed);
  } else {
    if (entry.pending.size() == entry.pending.capacity())
      entry.pending.reserve(entry.pending.size() + 4);
    entry.pending.push_back(p);
    ++generator.pending_references;
  }
}

void release_labels() {
  if (generator.pending_references != 0)
    emitter_fault("\nscript compiler : unresolved label references\n");
  // The entries stay for the next routine, their lists empty, so that label
  // numbers restarting at 0 reuse them without allocating.
  for (uint32_t i = 0; i < generator.next_label && i < generator.labels.size(); ++i) {
    generator.labels[i].placed = 0;
    generator.labels[i].pending.clear();
  }
  generator.next_label = 0;
}

void set_source_position(uint32_t line, syntax_node* statement) {
  generator.current_line = line;
  generator.current_statement = statement;
}

void flush_report_positions() {
  if (generator.report_hook != nullptr) match_report_positions();
}
