// Output buffers: the bytes of a file being produced, collected either in a
// memory array that grows geometrically or written straight into an open
// file. Image writers and mesh exporters use them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/files.h"

constexpr int OUTPUT_BUFFER_BYTE_NOT_WRITTEN = -36;
constexpr uint32_t output_buffer_growth_step = 4096;

struct output_buffer {
  bool in_memory = true;
  os_file* file = nullptr;     // file mode: the caller's open file
  uint32_t position = 0;       // next byte to write
  uint32_t length = 0;         // highest position written so far
  std::vector<uint8_t> bytes;  // memory mode: the whole array (its size is the capacity)
};

// Makes the buffer collect in memory, empty.
void output_buffer_to_memory(output_buffer& writer);
// Makes the buffer write into the open file, which must outlive it.
void output_buffer_to_file(output_buffer& writer, os_file& file);

// Memory mode: all the bytes (the count), growing the array to the size
// needed rounded up to 4,096 and doubled when they do not fit; -36 when the
// end would pass the 32-bit position. File mode: the file write's result.
[[nodiscard]] int64_t buffer_write(output_buffer& writer, std::span<const uint8_t> data);
// 0, or -36 when the byte was not written.
[[nodiscard]] int buffer_put_byte(uint8_t byte, output_buffer& writer);
// The low byte, then the high byte; 0 or -36.
[[nodiscard]] int buffer_put_u16_le(uint16_t value, output_buffer& writer);
