// A disassembler for the compiler tests: turns a pcode image back into
// instruction texts so that tests read as code, not hex. Test-only.
//
// One text per instruction: the pcode name, then its operands. Branch and
// call distances are shown as the absolute target ("->84"); constant
// operands as "const@N"; a count byte as "n=0x12"; the switch table as
// "3 [1->90 3->95 7->100] ->105".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct disassembled_instruction {
  uint32_t position;
  std::string text;
};

struct disassembly {
  uint32_t event_slots = 0;
  std::vector<uint16_t> entries;  // per event slot
  uint32_t code_start = 0;
  uint32_t code_end = 0;  // the first constant, or after the last pcode
  std::vector<disassembled_instruction> code;
  std::string error;  // empty when the image decoded cleanly
};

disassembly disassemble_pcode(std::span<const uint8_t> image);

// The texts of the instructions from position from (inclusive) to to
// (exclusive; 0 = the end of the code).
std::vector<std::string> instruction_texts(const disassembly& d, uint32_t from = 0,
                                           uint32_t to = 0);

// The whole listing, one "position: text" line per instruction.
std::string listing(const disassembly& d);
