// The pcode emitter: the code buffer that becomes the image, the operand
// writers, the branch labels, and a simulation of the machine's int, address
// and call stacks whose maxima size the stacks in the image header.
//
// Every instruction is appended by emit_pcode, which checks it against the
// instruction tables and moves the simulated depths by its stack effect. In
// report mode it also matches the code positions of a runtime error against
// the range of the previous pcode and hands each match to a hook.
//
// Values that come from the source text (branch and call distances, address
// operands, switch counts) are written through the checked writers: a value
// that does not fit its operand marks a range fault and writes 0, and the
// driver turns the fault into the image's "out of memory" compile error.
// Every other out-of-range value is a compiler defect and stops the process.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct syntax_node;

struct stack_depths {
  int32_t ints = 0;
  int32_t addresses = 0;
  int32_t calls = 0;
};

// Report mode: called for an error position that lies in the previous pcode,
// with the statement and line that were current when it was emitted.
using report_position_hook = void (*)(bool is_last, syntax_node* statement, uint32_t line);

struct label_entry {
  uint32_t placed = 0;  // 0 = not placed yet (the header lies at 0)
  std::vector<uint32_t> pending;
};

struct generator_state {
  // Code buffer: capacity is buffer.size(), size the bytes written.
  std::vector<uint8_t> buffer;
  uint32_t size = 0;

  stack_depths depth;
  stack_depths routine_maxima;
  stack_depths script_maxima;

  std::vector<label_entry> labels;
  uint32_t next_label = 0;
  uint32_t pending_references = 0;

  // A value from the source did not fit its operand.
  bool range_fault = false;

  // Routines are generated as the parser finishes them (see
  // begin_early_generation), behind a header reserved for two event slots.
  bool early = false;
  // After early generation a body's records are not needed any more: the
  // next body reuses their memory, which is then still in the cache.
  bool reuse_bodies = false;

  // Report mode.
  report_position_hook report_hook = nullptr;
  std::vector<uint32_t> error_positions;
  uint32_t previous_start = 0;
  uint32_t previous_line = 0;
  syntax_node* previous_statement = nullptr;
  uint32_t current_line = 0;
  syntax_node* current_statement = nullptr;
};

extern generator_state generator;

// Forgets everything: buffer, depths, maxima, labels, report record.
void reset_generator_state();

// Appends one instruction (sub is used only for P_EXTENDED_FUNCTION) and
// applies its table's stack effect. The operands follow through the writers.
void emit_pcode(int opcode, int sub = 0);

void ensure_code_space(uint32_t count);
void emit_u8(int64_t value);
void emit_u16(int64_t value);
void emit_u24(int64_t value);
void emit_u32(int64_t value);
void emit_s8(int64_t value);
void emit_s16(int64_t value);
void emit_s24(int64_t value);
void emit_s32(int64_t value);
void emit_bytes(std::span<const uint8_t> bytes);
// Writers for values that come from the source: out of range marks the
// range fault and writes 0.
void emit_checked_u16(int64_t value);
void emit_checked_s16(int64_t value);
void emit_checked_u24(int64_t value);

uint32_t current_code_position();

void reset_stack_depths();
void adjust_stack_depths(int32_t ints, int32_t addresses);
void update_stack_maxima();
// The per-routine maxima; raises the whole-script maxima with them.
stack_depths collect_stack_maxima();
// Both simulated stacks must be empty (between statements).
void check_stacks_empty();
// A call of a routine with maxima m: its stacks on top of the current depths
// and one more call level count towards the maxima.
void account_callee_stacks(stack_depths m);

// Labels: branch operands are the target minus the operand's own position.
uint32_t new_label();
void place_label(uint32_t label);
// Appends the s16 operand of the branch just emitted.
void emit_label_reference(uint32_t label);
// Ends a routine: every reference must be resolved; the table is released.
void release_labels();

// Report mode: the statement and line for the following pcodes.
void set_source_position(uint32_t line, syntax_node* statement);
// Matches the range of the last pcode once generation has ended.
void flush_report_positions();
