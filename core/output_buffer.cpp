// Output buffers in memory or over a file.
#include "core/output_buffer.h"

#include <cstring>

void output_buffer_to_memory(output_buffer& writer) { writer = output_buffer{}; }

void output_buffer_to_file(output_buffer& writer, os_file& file) {
  writer = output_buffer{};
  writer.in_memory = false;
  writer.file = &file;
}

int64_t buffer_write(output_buffer& writer, std::span<const uint8_t> data) {
  if (!writer.in_memory) {
    if (writer.file == nullptr) return -1;
    int64_t n = file_write(*writer.file, data);
    if (n > 0) {
      writer.position += static_cast<uint32_t>(n);
      if (writer.position > writer.length) writer.length = writer.position;
    }
    return n;
  }
  uint64_t end = static_cast<uint64_t>(writer.position) + data.size();
  if (end > UINT32_MAX) return OUTPUT_BUFFER_BYTE_NOT_WRITTEN;  // the 32-bit fields would wrap
  if (end > writer.bytes.size()) {
    uint64_t size = (end + output_buffer_growth_step - 1) / output_buffer_growth_step *
                    output_buffer_growth_step * 2;
    std::vector<uint8_t> grown(size);
    if (writer.length > 0) std::memcpy(grown.data(), writer.bytes.data(), writer.length);
    writer.bytes.swap(grown);
  }
  if (!data.empty()) std::memcpy(writer.bytes.data() + writer.position, data.data(), data.size());
  writer.position = static_cast<uint32_t>(end);
  if (writer.position > writer.length) writer.length = writer.position;
  return static_cast<int64_t>(data.size());
}

int buffer_put_byte(uint8_t byte, output_buffer& writer) {
  return buffer_write(writer, std::span<const uint8_t>(&byte, 1)) == 1
             ? 0
             : OUTPUT_BUFFER_BYTE_NOT_WRITTEN;
}

int buffer_put_u16_le(uint16_t value, output_buffer& writer) {
  if (buffer_put_byte(static_cast<uint8_t>(value), writer) != 0)
    return OUTPUT_BUFFER_BYTE_NOT_WRITTEN;
  return buffer_put_byte(static_cast<uint8_t>(value >> 8), writer);
}
