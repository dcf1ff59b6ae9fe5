// Image files from outside: every reader must give a code or a picture,
// never a crash, a hang or a read past the input. Built once per reader:
// IMAGE_FUZZ_FIRST names the byte that sends the data to it (the first byte
// of the input is replaced; for PCX the third byte is 1 and the first a byte
// no other reader takes).
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/image.h"

namespace {

// Frames up to a million pixels: large enough for real files, small enough for the fuzzer's memory.
constexpr uint64_t BUDGET = 1 << 20;

void run(const std::vector<uint8_t>& data) {
  pixel_image whole;
  int rc = decode_image_file_to_pixels(data, whole, BUDGET);
  if (rc == 0 && whole.byte_count() != 0 && !whole.data()) __builtin_trap();
  // Every frame, each in a few parts of odd sizes.
  image_stream stream;
  stream.pixel_budget = BUDGET;
  image_source_init(stream, data);
  if (image_reader_open(stream) < 0) {
    image_reader_close_source(stream);
    return;
  }
  for (int frame = 0; frame < 64; ++frame) {
    uint32_t w, h;
    image_reader_read_info(stream, w, h);
    image_info info;
    get_image_info(stream, info);
    if (image_frame_allowed(stream, w, h)) {
      std::vector<uint8_t> pixels(size_t(4) * w * h);
      size_t at = 0, step = 4 * 37;
      while (at < pixels.size()) {
        size_t n = std::min(step, pixels.size() - at);
        if (image_reader_decode(stream, {pixels.data() + at, n}) < 0) break;
        at += n;
      }
    }
    if (image_reader_next_frame(stream) != 0) break;
  }
  (void)image_reader_close(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  if (input.size() < 3) input.resize(3);
#if IMAGE_FUZZ_FIRST == 1
  input[2] = 1;
  if (input[0] == 0xFF || input[0] == 0x89 || input[0] == 'B' || input[0] == 'G' ||
      input[0] == 'I' || input[0] == 'M')
    input[0] = 0x0A;
#else
  input[0] = uint8_t(IMAGE_FUZZ_FIRST);
#endif
  run(input);
  // The blob form around the same bytes (encoded, and raw with the header's size).
  std::vector<uint8_t> blob = {1, 0, 4, 0, 4, 0, 0, 0, 4, 0, 4, 0, uint8_t(size & 1)};
  blob.insert(blob.end(), input.begin(), input.end());
  pixel_image out;
  (void)decode_image_blob(blob, out, BUDGET);
  return 0;
}
