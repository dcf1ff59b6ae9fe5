// A 100-frame animated GIF into display frames: decode_picture_frames next
// to giflib's DGifSlurp with the same compositing (coalesced onto the opaque
// background, transparent pixels keep the canvas, disposal modes 2 and 3,
// a full copy of the canvas per frame). The GIF is made here by the test
// GIF maker: 200 x 150, frames of varying rectangles and modes.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "client/cache/chat_pictures.h"
#include "image/image.h"
#include "tests/image/gif_maker.h"

namespace {

constexpr uint16_t W = 200, H = 150;

std::vector<uint8_t> make_gif() {
  std::vector<std::array<uint8_t, 3>> pal(256);
  for (int i = 0; i < 256; i++) pal[i] = {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)};
  std::vector<gif_maker_frame> frames;
  for (int n = 0; n < 100; n++) {
    gif_maker_frame f;
    f.left = uint16_t(n == 0 ? 0 : (n * 7) % 80);
    f.top = uint16_t(n == 0 ? 0 : (n * 5) % 60);
    f.width = uint16_t(n == 0 ? W : 120);
    f.height = uint16_t(n == 0 ? H : 90);
    f.delay = uint16_t(n % 4);
    f.disposal = uint8_t(n % 4);
    f.transparent = n % 3 == 0 ? -1 : 7;
    f.indices.resize(size_t(f.width) * f.height);
    for (size_t i = 0; i < f.indices.size(); i++) f.indices[i] = uint8_t((i / 3 + n * 11) % 40);
    frames.push_back(std::move(f));
  }
  return make_test_gif(W, H, pal, frames);
}

const std::vector<uint8_t>& gif_file() {
  static const std::vector<uint8_t> g = make_gif();
  return g;
}

std::vector<uint8_t> gif_blob() {
  std::vector<uint8_t> blob;
  make_image_file_blob(std::vector<uint8_t>(gif_file()), W, H, blob, 0);
  return blob;
}

struct gif_input {
  const std::vector<uint8_t>* data;
  size_t at = 0;
};

int gif_read(GifFileType* g, GifByteType* out, int n) {
  gif_input* in = static_cast<gif_input*>(g->UserData);
  size_t k = std::min<size_t>(size_t(n), in->data->size() - in->at);
  std::memcpy(out, in->data->data() + in->at, k);
  in->at += k;
  return int(k);
}

struct giflib_frame {
  std::vector<uint32_t> pixels;
  uint32_t time_ms;
};

// giflib's frames composed the way the chat pictures compose theirs.
std::vector<giflib_frame> giflib_frames(const std::vector<uint8_t>& file, uint32_t background) {
  gif_input in{&file};
  int error = 0;
  GifFileType* g = DGifOpen(&in, gif_read, &error);
  if (!g || DGifSlurp(g) != GIF_OK) throw std::runtime_error("giflib");
  const int sw = g->SWidth, sh = g->SHeight;
  std::vector<uint32_t> canvas(size_t(sw) * sh, background), previous;
  std::vector<giflib_frame> out;
  for (int i = 0; i < g->ImageCount; i++) {
    const SavedImage& s = g->SavedImages[i];
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(g, i, &gcb);
    const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : g->SColorMap;
    uint32_t colours[256] = {};
    for (int c = 0; c < map->ColorCount; c++)
      colours[c] = make_pixel(map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue);
    if (gcb.DisposalMode == 3) previous = canvas;
    const int l = s.ImageDesc.Left, t = s.ImageDesc.Top, w = s.ImageDesc.Width,
              h = s.ImageDesc.Height;
    for (int y = 0; y < h; y++) {
      const GifByteType* row = s.RasterBits + size_t(y) * w;
      uint32_t* to = canvas.data() + size_t(t + y) * sw + l;
      for (int x = 0; x < w; x++)
        if (row[x] != gcb.TransparentColor) to[x] = colours[row[x]];
    }
    out.push_back({canvas, std::max(50u, uint32_t(gcb.DelayTime) * 10)});
    if (gcb.DisposalMode == 3) {
      canvas = previous;
    } else if (gcb.DisposalMode == 2) {
      for (int y = 0; y < h; y++)
        std::fill_n(canvas.data() + size_t(t + y) * sw + l, w, background);
    }
  }
  DGifCloseFile(g, &error);
  return out;
}

void BM_decode_picture_frames(benchmark::State& state) {
  const std::vector<uint8_t> blob = gif_blob();
  for (auto _ : state) {
    std::vector<picture_frame> frames;
    if (decode_picture_frames(frames, CHAT_PICTURE_BACKGROUND, blob) != 0 || frames.size() != 100)
      state.SkipWithError("decode_picture_frames failed");
    benchmark::DoNotOptimize(frames.data());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

void BM_giflib_slurp_and_compose(benchmark::State& state) {
  const std::vector<uint8_t>& file = gif_file();
  // Both sides must give the same frames.
  {
    std::vector<picture_frame> ours;
    const std::vector<uint8_t> blob = gif_blob();
    std::vector<giflib_frame> theirs = giflib_frames(file, CHAT_PICTURE_BACKGROUND);
    if (decode_picture_frames(ours, CHAT_PICTURE_BACKGROUND, blob) != 0 ||
        ours.size() != theirs.size()) {
      state.SkipWithError("the frame counts differ");
      return;
    }
    for (size_t i = 0; i < ours.size(); i++)
      if (std::memcmp(ours[i].image.data(), theirs[i].pixels.data(), ours[i].image.byte_count()) ||
          ours[i].time_ms != theirs[i].time_ms) {
        state.SkipWithError("the frames differ");
        return;
      }
  }
  for (auto _ : state) {
    std::vector<giflib_frame> frames = giflib_frames(file, CHAT_PICTURE_BACKGROUND);
    benchmark::DoNotOptimize(frames.data());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

}  // namespace

BENCHMARK(BM_decode_picture_frames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_giflib_slurp_and_compose)->Unit(benchmark::kMillisecond);
