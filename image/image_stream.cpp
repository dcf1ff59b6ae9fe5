// The image stream: reading a memory block or a file, positioning, and the
// end of a writer's output.
#include <cstring>

#include "core/fatal.h"
#include "image/image.h"

void image_source_init(image_stream& stream, std::span<const uint8_t> data) {
  stream.is_memory = true;
  stream.position = 0;
  stream.data = data.data();
  stream.length = uint32_t(data.size());
  // A block whose length does not fit the 32-bit field is read only up to it.
  if (data.size() > UINT32_MAX) stream.length = UINT32_MAX;
}

int image_stream_open_file(std::u16string_view name, image_stream& stream) {
  image_reader_close_source(stream);
  int rc = file_open_read(file_name_from_utf16(name), stream.file);
  if (rc < 0) return rc;
  stream.is_memory = false;
  return 0;
}

void image_reader_close_source(image_stream& stream) {
  if (!stream.is_memory && stream.file.is_open()) (void)file_close(stream.file);
  stream.file = os_file{};
  stream.is_memory = false;
  stream.position = 0;
  stream.data = nullptr;
  stream.length = 0;
}

bool image_source_has_data(const image_stream& stream) {
  return stream.is_memory ? stream.data != nullptr : stream.file.is_open();
}

uint32_t image_stream_read(image_stream& stream, std::span<uint8_t> buffer) {
  if (stream.is_memory) {
    if (!stream.data) return 0;
    size_t n = std::min<size_t>(buffer.size(), stream.length - stream.position);
    if (n) std::memcpy(buffer.data(), stream.data + stream.position, n);
    stream.position += uint32_t(n);
    return uint32_t(n);
  }
  if (!stream.file.is_open()) return 0;
  size_t done = 0;
  while (done < buffer.size()) {
    int64_t got = file_read(stream.file, buffer.subspan(done));
    if (got <= 0) break;
    done += size_t(got);
  }
  return uint32_t(done);
}

int64_t image_stream_seek(image_stream& stream, int64_t offset, int origin) {
  if (origin < 0 || origin > 2) fatal_check_failed("image_stream_seek origin");
  if (stream.is_memory) {
    int64_t base = origin == 0   ? 0
                   : origin == 1 ? int64_t(stream.position)
                                 : int64_t(stream.length);
    int64_t target = base + offset;
    if (target < 0 || target > int64_t(stream.length)) return -1;
    stream.position = uint32_t(target);
    return target;
  }
  if (!stream.file.is_open()) return -1;
  int64_t at = file_seek(stream.file, offset, file_origin(origin));
  return at < 0 ? -1 : at;
}

bool image_frame_allowed(const image_stream& stream, uint64_t width, uint64_t height) {
  uint64_t budget = stream.pixel_budget ? stream.pixel_budget : IMAGE_DEFAULT_PIXEL_BUDGET;
  if (!pixel_image_size_fits(width, height)) return false;
  return width * height <= budget;
}

int64_t memory_stream_seek(output_buffer& output, int64_t offset, int origin) {
  if (origin < 0 || origin > 2) fatal_check_failed("memory_stream_seek origin");
  if (!output.in_memory) {
    if (!output.file) return -1;
    int64_t at = file_seek(*output.file, offset, file_origin(origin));
    return at < 0 ? -1 : at;
  }
  int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(output.position) : int64_t(output.length);
  int64_t target = base + offset;
  if (target < 0 || target > int64_t(UINT32_MAX)) return -1;
  if (output.bytes.size() < uint64_t(target)) output.bytes.resize(size_t(target));
  output.position = uint32_t(target);
  return target;
}

void memory_stream_close(int& status, output_buffer& output, std::vector<uint8_t>* out_bytes) {
  if (out_bytes) out_bytes->clear();
  if (output.in_memory) {
    if (status >= 0 && out_bytes) {
      // A buffer that is nearly all file is handed over instead of copied;
      // one with much spare room is copied so that the caller keeps no slack.
      size_t length = output.length;
      if (output.bytes.capacity() - length <= length / 8) {
        output.bytes.resize(length);
        out_bytes->swap(output.bytes);
      } else {
        out_bytes->assign(output.bytes.begin(), output.bytes.begin() + length);
      }
    }
  } else if (output.file) {
    // The file is the caller's: on failure it is emptied, the caller removes it by its name.
    if (status < 0) {
      (void)file_set_size(*output.file, 0);
    } else {
      int rc = file_close(*output.file);
      if (rc < 0) status = rc;
    }
  }
  output = output_buffer{};
}
