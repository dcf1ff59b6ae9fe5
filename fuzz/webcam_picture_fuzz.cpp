// Webcam pictures come from other users: whatever the bytes, the decoder
// gives a result code, reads only inside the chunks and allocates only for
// the size the receiver expects. Two pictures run in turn against one
// reference state, the second coded on top of the first; the state is then
// shown as pixels. The first byte picks the expected size and the chunk cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/webcam_codec.h"

namespace {

const uint32_t sizes[4][2] = {{160, 90}, {8, 8}, {37, 21}, {320, 180}};

byte_chunk_list cut(const uint8_t* data, size_t size, size_t step) {
  byte_chunk_list list;
  for (size_t i = 0; i < size; i += step) {
    size_t n = size - i < step ? size - i : step;
    list.chunks.push_back({int32_t(n), std::vector<uint8_t>(data + i, data + i + n)});
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t* wanted = sizes[data[0] & 3];
  size_t step = 1 + (data[0] >> 2) * 97;
  data++;
  size--;
  size_t half = size / 2;
  dct_codec_state state;
  for (int round = 0; round < 2; round++) {
    const uint8_t* p = round == 0 ? data : data + half;
    size_t n = round == 0 ? half : size - half;
    int32_t changed = 0;
    int status = huff_decode_dct_image_sized(cut(p, n, step), state, wanted[0], wanted[1], changed);
    if (status == 0 && (changed < 0 || changed > 100)) abort();
    if (status == 0 && (state.width != wanted[0] || state.height != wanted[1])) abort();
  }
  dct_codec_state copy;
  clone_dct_codec_state(copy, state);
  dequantize_dct_planes(copy);
  std::vector<uint8_t> rgba;
  dct_planes_to_rgba(rgba, copy);
  if (rgba.size() != size_t(copy.width) * copy.height * 4) abort();
  return 0;
}
