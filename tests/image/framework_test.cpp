// The reader framework: dispatch by first bytes, the image blob, the frame
// check, file streams, closed streams, buffer lengths and pixel budgets.
#include <cstring>

#include "tests/image/image_test_support.h"
#include "tests/platform/temp_folder.h"

namespace {

// One small valid file of every reader, made by Pillow.
const char* make_script = R"(
import sys
from PIL import Image
out = sys.argv[1]
im = Image.new('RGB', (5, 3), (10, 20, 30)); im.putpixel((1, 1), (200, 100, 50))
im.save(f'{out}/a.png'); im.save(f'{out}/a.gif'); im.save(f'{out}/a.bmp'); im.save(f'{out}/a.pcx')
im.save(f'{out}/a.jpg', quality=95)
im.convert('1').save(f'{out}/a.tif', compression='group4')
frames = [Image.new('P', (4, 4), i) for i in range(3)]
for i, f in enumerate(frames): f.putpalette([i * 80, 0, 0] * 256)
frames[0].save(f'{out}/three.gif', save_all=True, append_images=frames[1:], loop=0)
big = Image.new('RGB', (300, 200), (1, 2, 3))
for ext in ('png', 'gif', 'bmp', 'pcx', 'jpg'): big.save(f'{out}/big.{ext}')
big.convert('1').save(f'{out}/big.tif', compression='group4')
)";

std::vector<uint8_t> blob_header(uint8_t kind, uint16_t w, uint16_t h, uint8_t encoded) {
  return {kind, 9, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 2, 9, 1,
          2,    3, 4,          encoded};
}

}  // namespace

TEST(ImageFramework, DispatchByFirstBytes) {
  EXPECT_EQ(decode_whole({0x89, 'P'}).rc, -2);
  EXPECT_EQ(decode_whole({}).rc, -2);
  EXPECT_EQ(decode_whole({'Z', 'Z', 'Z', 'Z'}).rc, -2);
  // 'B' reaches the BMP reader, which refuses anything but "BM".
  EXPECT_EQ(decode_whole({'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).rc, -2);
  // "II" and "MM" reach the TIFF reader; 'G' the GIF reader; 0x89 the PNG reader.
  EXPECT_EQ(decode_whole({'I', 'I', 43, 0, 0, 0, 0, 0}).rc, -2);
  EXPECT_EQ(decode_whole({'M', 'M', 0, 43, 0, 0, 0, 0}).rc, -2);
  EXPECT_EQ(decode_whole({'G', 'O', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0}).rc, -2);
  EXPECT_EQ(decode_whole({0x89, 'P', 'N', 'G', 0, 0, 0, 0}).rc, -2);
  // Third byte 1: the PCX reader (here with a short header).
  EXPECT_EQ(decode_whole({0x0A, 0x05, 0x01, 8}).rc, -3);
  EXPECT_EQ(decode_whole({0x0A, 0x05, 0x02, 8}).rc, -2);
}

TEST(ImageFramework, EveryReaderOnSmallAndPartialCalls) {
  temp_folder dir;
  ASSERT_EQ(run_python(dir.path, make_script, {dir.path}), 0);
  for (const char* name : {"a.png", "a.gif", "a.bmp", "a.pcx", "a.jpg", "a.tif"}) {
    auto file = slurp(dir / name);
    decoded d = decode_whole(file);
    ASSERT_EQ(d.rc, 0) << name;
    EXPECT_EQ(d.width, 5u) << name;
    EXPECT_EQ(d.height, 3u) << name;
    // A six-byte buffer is refused by every reader.
    image_stream stream;
    ASSERT_EQ(decode_received_image(file, stream), 0) << name;
    std::vector<uint8_t> six(6, 0xAA);
    EXPECT_EQ(image_reader_decode(stream, six), -5) << name;
    EXPECT_EQ(image_reader_close(stream), 0) << name;
    // A closed stream: -7 for decode (buffer zeroed), close and next frame.
    std::vector<uint8_t> four(4, 0xAA);
    EXPECT_EQ(image_reader_decode(stream, four), -7);
    EXPECT_EQ(four, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(image_reader_close(stream), -7);
    EXPECT_EQ(image_reader_next_frame(stream), -7);
    // One pixel at a time equals one call.
    ASSERT_EQ(decode_received_image(file, stream), 0);
    std::vector<uint8_t> by_one;
    for (int i = 0; i < 15; ++i) {
      ASSERT_EQ(image_reader_decode(stream, four), 0) << name << " " << i;
      by_one.insert(by_one.end(), four.begin(), four.end());
    }
    EXPECT_EQ(image_reader_decode(stream, four), -6) << name;
    EXPECT_EQ(image_reader_close(stream), 0);
    EXPECT_EQ(by_one, d.rgba) << name;
    // The same through a file.
    pixel_image img;
    std::string path = dir / name;
    ASSERT_EQ(load_pixel_image_file(std::u16string(path.begin(), path.end()), img), 0) << name;
    EXPECT_EQ(std::vector<uint8_t>(img.data(), img.data() + img.byte_count()), d.rgba) << name;
    // A pixel budget below the frame is refused before any pixel is held.
    pixel_image none;
    EXPECT_EQ(decode_image_file_to_pixels(file, none, 14), -4) << name;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(decode_image_file_to_pixels(file, none, 15), 0) << name;
    auto big = slurp(dir / (std::string("big.") + (std::strchr(name, '.') + 1)));
    EXPECT_EQ(decode_image_file_to_pixels(big, none, 59999), -4) << name;
    EXPECT_EQ(decode_image_file_to_pixels(big, none, 60000), 0) << name;
  }
  pixel_image img;
  EXPECT_EQ(load_pixel_image_file(u"/nonexistent/file.png", img), -2);
  EXPECT_TRUE(img.empty());
}

TEST(ImageFramework, BlobsAndFrames) {
  temp_folder dir;
  ASSERT_EQ(run_python(dir.path, make_script, {dir.path}), 0);
  pixel_image out;
  // 12 bytes: -1; exactly 13 with raw pixels of a 0 x 0 image: empty, 0.
  EXPECT_EQ(decode_image_blob(std::vector<uint8_t>(12, 1), out), -1);
  EXPECT_EQ(decode_image_blob(blob_header(1, 0, 0, 0), out), 0);
  EXPECT_TRUE(out.empty());
  // Raw pixels: a copy, the size from bytes 2 to 5; the payload must be exactly w x h x 4.
  auto raw = blob_header(0x21, 2, 1, 0);
  raw.insert(raw.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(decode_image_blob(raw, out), 0);
  EXPECT_EQ(out.width, 2u);
  EXPECT_EQ(out.pixel(1, 0), make_pixel(5, 6, 7, 8));
  auto short_raw = raw;
  short_raw.pop_back();
  EXPECT_EQ(decode_image_blob(short_raw, out), -1);
  EXPECT_TRUE(out.empty());
  auto long_raw = raw;
  long_raw.push_back(0);
  EXPECT_EQ(decode_image_blob(long_raw, out), -1);
  EXPECT_EQ(decode_image_blob(blob_header(1, 1, 0, 0), out), 0);  // 1 x 0: no pixels
  // The kind nibble must be 1.
  raw[0] = 0x22;
  EXPECT_EQ(decode_image_blob(raw, out), -1);
  // An encoded PNG: its own pixels and size; header bytes 1 and 6 to 11 do not matter.
  auto png = slurp(dir / "a.png");
  std::vector<uint8_t> blob;
  make_image_file_blob(std::vector<uint8_t>(png), 999, 999, blob, 3);
  ASSERT_EQ(decode_image_blob(blob, out), 0);
  EXPECT_EQ(out.width, 5u);
  EXPECT_EQ(out.pixel(1, 1), make_pixel(200, 100, 50));
  blob[13 + 20] ^= 1;  // damage IHDR
  EXPECT_EQ(decode_image_blob(blob, out), -1);
  // The blob of a 10-byte file of 32 x 16 and texture kind 2.
  make_image_file_blob(std::vector<uint8_t>(10, 7), 32, 16, blob, 2);
  ASSERT_EQ(blob.size(), 23u);
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 13),
            (std::vector<uint8_t>{0x21, 0x00, 0x20, 0x00, 0x10, 0x00, 0x01, 0x00, 0x20, 0x00, 0x10,
                                  0x00, 0x01}));
  EXPECT_EQ(blob[22], 7);
  // Three frames: the whole-file entry gives the first frame; the check gives the screen.
  auto three = slurp(dir / "three.gif");
  decoded d = decode_whole(three);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.width, 4u);
  uint32_t sw = 7, sh = 7;
  EXPECT_TRUE(check_image_frames(three, sw, sh));
  EXPECT_EQ(sw, 4u);
  EXPECT_TRUE(check_image_frames(slurp(dir / "a.gif"), sw, sh));
  EXPECT_EQ(sw, 5u);
  EXPECT_FALSE(check_image_frames(png, sw, sh));
  EXPECT_EQ(sw, 0u);
  EXPECT_EQ(sh, 0u);
  EXPECT_FALSE(check_image_frames(std::vector<uint8_t>{'x', 'y'}, sw, sh));
  image_stream stream;
  ASSERT_EQ(decode_received_image(three, stream), 0);
  int frames = 1;
  while (image_reader_next_frame(stream) == 0) ++frames;
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(image_reader_close(stream), 0);
}
