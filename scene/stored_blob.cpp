// Decoding the program's packed blobs through the shared inflater.
#include "scene/stored_blob.h"

#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/resources.h"
#include "core/trace.h"
#include "net/compress/compress.h"

namespace {

// The inflater hands one context to both callbacks.
struct blob_stream {
  const uint8_t* data;
  size_t left;
  uint8_t* out;
  size_t room;
  size_t written;
};

int read_body(void* context, std::span<uint8_t> out) {
  auto* r = static_cast<blob_stream*>(context);
  size_t n = out.size() < r->left ? out.size() : r->left;
  if (n) std::memcpy(out.data(), r->data, n);
  r->data += n;
  r->left -= n;
  return int(n);
}

// Takes every byte offered, keeping what fits: the rest is dropped.
int write_buffer(void* context, std::span<const uint8_t> bytes) {
  auto* w = static_cast<blob_stream*>(context);
  size_t keep = bytes.size() < w->room - w->written ? bytes.size() : w->room - w->written;
  if (keep) std::memcpy(w->out + w->written, bytes.data(), keep);
  w->written += keep;
  return int(bytes.size());
}

}  // namespace

int decode_stored_blob(std::span<const uint8_t> body, std::span<uint8_t> buffer,
                       uint32_t& produced) {
  produced = 0;
  fatal_check(!body.empty(), "decode_stored_blob: a body without its method byte");
  if (body[0] == 0) {
    size_t n = body.size() - 1;
    fatal_check(n <= buffer.size(), "decode_stored_blob: stored body larger than the buffer");
    if (n) std::memcpy(buffer.data(), body.data() + 1, n);
    produced = uint32_t(n);
    return 0;
  }
  blob_stream stream{body.data() + 1, body.size() - 1, buffer.data(), buffer.size(), 0};
  int status = inflate_decompress(&stream, read_body, write_buffer, nullptr, false);
  if (status < 0) return status;
  produced = uint32_t(stream.written);
  return 0;
}

int load_resource_converted(int number, uint32_t& value, std::span<uint8_t> buffer) {
  value = 0;
  size_t size = lock_resource_with_size(number, RESOURCE_TYPE_OWN);
  const uint8_t* bytes = lock_resource(number, RESOURCE_TYPE_OWN);
  if (size < size_t(STORED_BLOB_HEADER_SIZE) + 1) {
    trace_printf("resource %d: %u bytes, too short for a blob\n", number, unsigned(size));
    return STORED_BLOB_CORRUPT;
  }
  value = load_u32(bytes);
  uint32_t produced = 0;
  int status = decode_stored_blob({bytes + STORED_BLOB_HEADER_SIZE, size - STORED_BLOB_HEADER_SIZE},
                                  buffer, produced);
  if (status < 0) {
    trace_printf("resource %d: corrupt deflate stream (%d)\n", number, status);
    return status;
  }
  return int(produced);
}

int load_resource_entries(int number, uint32_t entry_size, std::span<uint8_t> buffer,
                          uint32_t& count) {
  count = 0;
  uint32_t value = 0;
  int produced = load_resource_converted(number, value, buffer);
  if (produced < 0) return produced;
  uint64_t expected = uint64_t(value) * entry_size;
  if (uint64_t(produced) != expected) {
    trace_printf("resource %d: decoded %d bytes, expected %u entries of %u bytes\n", number, produced,
                 value, entry_size);
    return STORED_BLOB_CORRUPT;
  }
  count = value;
  return produced;
}
