// Chat pictures from the server: any texture blob (13-byte header, then raw
// pixels or an image file) gives frames or -1, never a crash, a read past
// the input or a write past a canvas. The first input byte picks the
// payload kind: odd bytes put "GIF89a" after the header so that most inputs
// reach the animated path.
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/cache/chat_pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> blob(data + 1, data + size);
  if ((data[0] & 1) && blob.size() >= 13) {
    blob[12] = 1;
    static const uint8_t signature[6] = {'G', 'I', 'F', '8', '9', 'a'};
    blob.insert(blob.begin() + 13, signature, signature + 6);
  }
  std::vector<picture_frame> frames;
  const int rc = decode_picture_frames(frames, CHAT_PICTURE_BACKGROUND, blob);
  if (rc == 0 && frames.empty()) __builtin_trap();
  if (rc != 0 && !frames.empty()) __builtin_trap();
  for (const picture_frame& f : frames)
    if (f.image.width != f.width || f.image.height != f.height || f.image.empty()) __builtin_trap();
  return 0;
}
