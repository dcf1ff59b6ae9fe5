// Decodes an image with the instruction tables, bounds-checked at every
// operand so that a broken image shows up as an error, not a crash.
#include "tests/script/pcode_disassembler.h"

#include <algorithm>
#include <cstdio>

#include "core/little_endian.h"
#include "script/instruction_set.h"

namespace {

struct reader {
  std::span<const uint8_t> image;
  uint32_t position;
  bool failed = false;

  uint64_t take(int bytes) {
    if (position + static_cast<uint64_t>(bytes) > image.size()) {
      failed = true;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(image[position + i]) << (8 * i);
    position += static_cast<uint32_t>(bytes);
    return v;
  }
  int64_t take_signed(int bytes) {
    uint64_t v = take(bytes);
    uint64_t sign = 1ull << (8 * bytes - 1);
    return static_cast<int64_t>((v ^ sign) - sign);
  }
};

// Appends the operands described by letters; false on a malformed operand.
void decode_operands(reader& r, const char* letters, std::string& text, uint32_t& const_floor) {
  for (const char* l = letters; *l != 0; ++l) {
    text += ' ';
    switch (*l) {
      case 'B':
        text += std::to_string(r.take(1));
        break;
      case 'W':
        text += std::to_string(r.take(2));
        break;
      case 'T':
        text += std::to_string(r.take(3));
        break;
      case 'L':
        text += std::to_string(r.take(4));
        break;
      case 'b':
        text += std::to_string(r.take_signed(1));
        break;
      case 'w':
        text += std::to_string(r.take_signed(2));
        break;
      case 't':
        text += std::to_string(r.take_signed(3));
        break;
      case 'l':
        text += std::to_string(r.take_signed(4));
        break;
      case 'K': {
        uint64_t offset = r.take(2);
        const_floor = std::min<uint32_t>(const_floor, static_cast<uint32_t>(offset));
        text += "const@" + std::to_string(offset);
        break;
      }
      case 'j': {
        uint32_t at = r.position;
        int64_t d = r.take_signed(2);
        text += "->" + std::to_string(static_cast<int64_t>(at) + d);
        break;
      }
      case 'm': {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "0x%02X", static_cast<unsigned>(r.take(1)));
        text += buffer;
        break;
      }
      case 'n': {
        char buffer[12];
        std::snprintf(buffer, sizeof buffer, "n=0x%02X", static_cast<unsigned>(r.take(1)));
        text += buffer;
        break;
      }
      case 'S': {
        uint64_t n = r.take(2);
        std::vector<int64_t> values;
        for (uint64_t i = 0; i < n && !r.failed; ++i) values.push_back(r.take_signed(4));
        text += std::to_string(n) + " [";
        for (uint64_t i = 0; i <= n && !r.failed; ++i) {
          uint32_t at = r.position;
          int64_t d = r.take_signed(2);
          if (i < n) {
            if (i > 0) text += ' ';
            text += std::to_string(values[i]) + "->" + std::to_string(static_cast<int64_t>(at) + d);
          } else {
            text += "] ->" + std::to_string(static_cast<int64_t>(at) + d);
          }
        }
        break;
      }
      default:
        r.failed = true;
        break;
    }
  }
}

}  // namespace

disassembly disassemble_pcode(std::span<const uint8_t> image) {
  disassembly d;
  if (image.size() < 48 + 4) {
    d.error = "image shorter than its header";
    return d;
  }
  d.event_slots = load_u32(image.data() + 44);
  if (d.event_slots < 2 || d.event_slots % 2 != 0 || 48 + 2ull * d.event_slots > image.size()) {
    d.error = "bad event slot count";
    return d;
  }
  for (uint32_t i = 0; i < d.event_slots; ++i)
    d.entries.push_back(static_cast<uint16_t>(image[48 + 2 * i] | image[49 + 2 * i] << 8));
  d.code_start = 48 + 2 * d.event_slots;
  // The code ends at the first constant, which is the lowest constant
  // offset; every constant reference lies before it. Without constants it
  // ends after the last non-zero byte (every routine ends in a nonzero pcode).
  uint32_t limit = static_cast<uint32_t>(image.size());
  while (limit > d.code_start && image[limit - 1] == 0) --limit;
  uint32_t const_floor = UINT32_MAX;
  reader r{image, d.code_start};
  while (r.position < std::min(limit, const_floor)) {
    uint32_t at = r.position;
    int opcode = static_cast<int>(r.take(1));
    if (opcode >= pcode_count) {
      d.error = "bad opcode at " + std::to_string(at);
      break;
    }
    std::string text = pcode_name(opcode);
    const pcode_entry* entry = &pcode_table[opcode];
    if (opcode == P_EXTENDED_FUNCTION) {
      uint64_t sub = r.take(2);
      if (sub >= static_cast<uint64_t>(extended_pcode_count)) {
        d.error = "bad sub-operation at " + std::to_string(at);
        break;
      }
      text += " " + std::to_string(sub);
      entry = &extended_pcode_table[sub];
    }
    decode_operands(r, entry->operands, text, const_floor);
    if (r.failed) {
      d.error = "operand beyond the image at " + std::to_string(at);
      break;
    }
    d.code.push_back({at, text});
  }
  d.code_end = r.position;
  if (d.error.empty() && const_floor != UINT32_MAX && r.position != const_floor) {
    d.error = "code runs into the constants at " + std::to_string(r.position);
  }
  return d;
}

std::vector<std::string> instruction_texts(const disassembly& d, uint32_t from, uint32_t to) {
  std::vector<std::string> out;
  for (const disassembled_instruction& i : d.code) {
    if (i.position >= from && (to == 0 || i.position < to)) out.push_back(i.text);
  }
  return out;
}

std::string listing(const disassembly& d) {
  std::string s;
  for (const disassembled_instruction& i : d.code)
    s += std::to_string(i.position) + ": " + i.text + "\n";
  if (!d.error.empty()) s += "error: " + d.error + "\n";
  return s;
}
