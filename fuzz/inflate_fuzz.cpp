// Decoder input from outside: raw streams and method-byte forms must give a
// result code, never a crash, a read past the input or unbounded output.
// The first byte chooses what runs:
//   bits 0-1  0 raw stream, 1 method-byte form, 2 compress and decode back
//   bit 2     the large window (raw streams)
//   bit 3     input handed over one byte per read
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "net/compress/compress.h"

namespace {

constexpr uint32_t MAX_OUTPUT = 1 << 20;

// One context serves both callbacks.
struct fuzz_io {
  const uint8_t* data;
  size_t size, pos;
  bool one_byte;
  std::vector<uint8_t> out;
};

int feed(void* context, std::span<uint8_t> buffer) {
  auto& f = *static_cast<fuzz_io*>(context);
  size_t n = std::min(buffer.size(), f.size - f.pos);
  if (f.one_byte) n = std::min<size_t>(n, 1);
  if (n > 0) memcpy(buffer.data(), f.data + f.pos, n);
  f.pos += n;
  return int(n);
}

int take(void* context, std::span<const uint8_t> bytes) {
  auto& s = *static_cast<fuzz_io*>(context);
  size_t n = std::min(bytes.size(), MAX_OUTPUT - s.out.size());
  s.out.insert(s.out.end(), bytes.begin(), bytes.begin() + n);
  return int(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  data++, size--;
  switch (mode & 3) {
    case 0: {
      fuzz_io f{data, size, 0, (mode & 8) != 0, {}};
      auto leftover = std::make_unique<inflate_leftover>();
      int rc = inflate_decompress(&f, feed, take, leftover.get(), (mode & 4) != 0);
      if (rc > 0 || rc < -13 || rc == -3) abort();
      if (rc == 0 && leftover->count > size) abort();
      break;
    }
    case 1: {
      std::vector<uint8_t> out;
      int rc = decompress_method_byte_form(std::span<const uint8_t>(data, size), MAX_OUTPUT, out);
      if (rc > 0 || rc < -13 || rc == -3 || out.size() > MAX_OUTPUT || (rc < 0 && !out.empty()))
        abort();
      break;
    }
    default: {
      std::vector<uint8_t> body(size + 1);
      uint32_t length = 0;
      compress_job_body(std::span<const uint8_t>(data, size), body, length);
      if (length < 1 || length > size + 1) abort();
      body.resize(length);
      std::vector<uint8_t> back;
      if (decompress_method_byte_form(body, uint32_t(size), back) != 0) abort();
      if (back.size() != size || (size > 0 && memcmp(back.data(), data, size) != 0)) abort();
    }
  }
  return 0;
}
