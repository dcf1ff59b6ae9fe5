// JPEG reading: files made by cjpeg and ImageMagick (grey, RGB, CMYK,
// progressive, densities) compared with TurboJPEG's decoding of the same
// bytes; truncated and damaged data.
#include <turbojpeg.h>

#include "tests/image/image_test_support.h"
#include "tests/platform/temp_folder.h"

namespace {

const char* make_script = R"(
import random, subprocess, sys
from PIL import Image
out = sys.argv[1]
random.seed(3)
w, h = 61, 37
px = [((x * 4 + y) % 256, (y * 7) % 256, random.randrange(256)) for y in range(h) for x in range(w)]
rgb = Image.new('RGB', (w, h)); rgb.putdata(px)
rgb.save(f'{out}/base.ppm'); rgb.convert('L').save(f'{out}/base.pgm'); rgb.save(f'{out}/base.png')
def run(*a): subprocess.run(list(a), check=True)
run('cjpeg', '-quality', '85', '-outfile', f'{out}/rgb.jpg', f'{out}/base.ppm')
run('cjpeg', '-grayscale', '-outfile', f'{out}/grey.jpg', f'{out}/base.ppm')
run('cjpeg', '-outfile', f'{out}/grey2.jpg', f'{out}/base.pgm')
run('cjpeg', '-progressive', '-outfile', f'{out}/progressive.jpg', f'{out}/base.ppm')
run('cjpeg', '-sample', '1x1', '-restart', '2', '-outfile', f'{out}/restart.jpg', f'{out}/base.ppm')
run('convert', f'{out}/base.png', '-colorspace', 'CMYK', f'{out}/cmyk.jpg')
run('convert', f'{out}/base.png', '-density', '300', '-units', 'PixelsPerInch', f'{out}/dpi.jpg')
run('convert', f'{out}/base.png', '-density', '300', '-units', 'PixelsPerCentimeter', f'{out}/dpcm.jpg')
)";

// TurboJPEG's pixels in the form our reader gives: grey to R = G = B, CMYK byte for byte.
decoded turbo_decode(const std::vector<uint8_t>& file) {
  decoded d;
  tjhandle tj = tjInitDecompress();
  int w, h, subsampling, colourspace;
  if (tjDecompressHeader3(tj, file.data(), file.size(), &w, &h, &subsampling, &colourspace) != 0) {
    d.rc = -1;
    tjDestroy(tj);
    return d;
  }
  d.width = uint32_t(w);
  d.height = uint32_t(h);
  d.rgba.resize(size_t(4) * w * h);
  int format = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK ? TJPF_CMYK : TJPF_RGBA;
  if (colourspace == TJCS_GRAY) {
    std::vector<uint8_t> grey(size_t(w) * h);
    d.rc = tjDecompress2(tj, file.data(), file.size(), grey.data(), w, 0, h, TJPF_GRAY, 0);
    for (size_t i = 0; i < grey.size(); ++i) {
      d.rgba[4 * i] = d.rgba[4 * i + 1] = d.rgba[4 * i + 2] = grey[i];
      d.rgba[4 * i + 3] = 255;
    }
  } else {
    d.rc = tjDecompress2(tj, file.data(), file.size(), d.rgba.data(), w, 0, h, format, 0);
  }
  tjDestroy(tj);
  return d;
}

}  // namespace

TEST(Jpeg, FilesOfOtherToolsMatchTurboJpeg) {
  temp_folder dir;
  ASSERT_EQ(run_python(dir.path, make_script, {dir.path}), 0);
  for (const char* name : {"rgb.jpg", "grey.jpg", "grey2.jpg", "progressive.jpg", "restart.jpg",
                           "cmyk.jpg", "dpi.jpg"}) {
    auto file = slurp(dir / name);
    ASSERT_FALSE(file.empty()) << name;
    decoded want = turbo_decode(file);
    ASSERT_EQ(want.rc, 0) << name;
    decoded d = decode_whole(file);
    ASSERT_EQ(d.rc, 0) << name;
    EXPECT_EQ(d.width, 61u);
    EXPECT_EQ(d.height, 37u);
    EXPECT_EQ(count_different(d.rgba, want.rgba), 0u) << name;
    decoded parts = decode_in_parts(file, 11);
    ASSERT_EQ(parts.rc, 0) << name;
    EXPECT_EQ(parts.rgba, d.rgba) << name;
    if (std::string(name).starts_with("grey")) {
      for (size_t i = 0; i < d.rgba.size(); i += 4) {
        ASSERT_EQ(d.rgba[i], d.rgba[i + 1]);
        ASSERT_EQ(d.rgba[i], d.rgba[i + 2]);
        ASSERT_EQ(d.rgba[i + 3], 255);
      }
    }
  }
  // Densities in dots per inch are reported; in dots per centimetre not.
  for (auto [name, dpi] :
       {std::pair{"dpi.jpg", 300u}, std::pair{"dpcm.jpg", 0u}, std::pair{"rgb.jpg", 0u}}) {
    image_stream stream;
    ASSERT_EQ(decode_received_image(slurp(dir / name), stream), 0) << name;
    image_info info;
    get_image_info(stream, info);
    EXPECT_EQ(info.x_resolution, dpi) << name;
    EXPECT_EQ(info.y_resolution, dpi) << name;
    std::vector<uint8_t> six(6);
    EXPECT_EQ(image_reader_decode(stream, six), -5);
    EXPECT_EQ(image_reader_next_frame(stream), 1);
    EXPECT_EQ(image_reader_close(stream), 0);
  }
  // A file cut after its first scanlines still decodes; the rest is the library's filling.
  auto file = slurp(dir / "rgb.jpg");
  decoded whole = decode_whole(file);
  for (size_t keep : {file.size() - 2, file.size() / 2, size_t(700)}) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(keep));
    decoded d = decode_whole(cut);
    ASSERT_EQ(d.rc, 0) << keep;
    ASSERT_EQ(d.rgba.size(), whole.rgba.size());
    // Without only its end marker the picture is whole.
    if (keep == file.size() - 2) EXPECT_EQ(d.rgba, whole.rgba);
  }
  // Every cut and some damage give a code or a picture, never a crash.
  for (size_t n = 0; n < file.size(); n += 7) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(n));
    decoded d = decode_whole(cut);
    if (d.rc == 0) EXPECT_EQ(d.rgba.size(), whole.rgba.size());
    auto damaged = file;
    damaged[n] ^= 0x55;
    d = decode_whole(damaged);
    if (d.rc == 0) EXPECT_EQ(size_t(4) * d.width * d.height, d.rgba.size());
  }
  // More pixels than the image has.
  image_stream stream;
  ASSERT_EQ(decode_received_image(file, stream), 0);
  std::vector<uint8_t> all(4 * 61 * 37), more(4);
  EXPECT_EQ(image_reader_decode(stream, all), 0);
  EXPECT_EQ(image_reader_decode(stream, more), -6);
  EXPECT_EQ(image_reader_close(stream), 0);
}

TEST(Jpeg, HeaderFailures) {
  // A start of image followed by garbage: the header cannot be read.
  EXPECT_EQ(decode_whole({0xFF, 0xD8, 0xFF, 0x01, 0x02, 0x03}).rc, -11);
  EXPECT_EQ(decode_whole({0xFF, 0x00, 0x00}).rc, -11);
  EXPECT_EQ(decode_whole({0xFF, 0xD8}).rc, -2);  // under three bytes
}
