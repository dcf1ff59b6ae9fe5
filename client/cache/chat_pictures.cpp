#include "client/cache/chat_pictures.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "core/trace.h"
#include "db/transaction_guard.h"
#include "image/image.h"
#include "platform/clock.h"
#include "tables/schema_client.h"

chat_picture_table_record chat_picture_table;
uint32_t (*chat_picture_tick)() = clock_read_tick;

namespace {

constexpr int32_t chat_window_dialog = 1000;
constexpr int32_t chat_redraw_code = 200;

chat_picture_key key_of(const uint8_t sign[16]) {
  chat_picture_key k;
  std::memcpy(k.data(), sign, 16);
  return k;
}

void fill_pixels(const pixel_image& image, uint32_t colour) {
  uint8_t bytes[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16),
                      uint8_t(colour >> 24)};
  uint8_t* p = image.data();
  for (size_t i = 0, n = size_t(image.width) * image.height; i < n; ++i, p += 4)
    std::memcpy(p, bytes, 4);
}

// The rectangle's part inside the canvas, filled with the colour.
void fill_rect_clipped(const pixel_image& canvas, uint32_t left, uint32_t top, uint32_t width,
                       uint32_t height, uint32_t colour) {
  if (left >= canvas.width || top >= canvas.height) return;
  const uint32_t w = std::min(width, canvas.width - left);
  const uint32_t h = std::min(height, canvas.height - top);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) canvas.set_pixel(left + x, top + y, colour);
}

pixel_image copy_image(const pixel_image& source) {
  pixel_image copy;
  allocate_pixel_image(copy, source.width, source.height);
  std::memcpy(copy.data(), source.data(), source.byte_count());
  return copy;
}

int fail_frames(std::vector<picture_frame>& out, image_stream& stream) {
  (void)image_reader_close(stream);
  out.clear();
  return -1;
}

}  // namespace

chat_picture_entry& register_chat_picture(const uint8_t sign[16], uint32_t tick) {
  std::unique_ptr<chat_picture_entry>& slot = chat_picture_table.entries[key_of(sign)];
  if (!slot) {
    slot = std::make_unique<chat_picture_entry>();
    std::memcpy(slot->sign, sign, 16);
  }
  slot->last_use = tick;
  return *slot;
}

void clear_chat_pictures() {
  checked_lock hold(chat_picture_table.lock);
  chat_picture_table.entries.clear();
  chat_picture_table.busy = false;
}

void compose_picture_frame(const pixel_image& canvas, const pixel_image& frame, uint32_t left,
                           uint32_t top) {
  // The readers keep frames inside their screen, but the canvas is what we
  // own: a frame reaching past it is cut, never written beyond.
  if (frame.empty() || canvas.empty() || left >= canvas.width || top >= canvas.height) return;
  const uint32_t w = std::min(frame.width, canvas.width - left);
  const uint32_t h = std::min(frame.height, canvas.height - top);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* from = frame.data() + size_t(y) * frame.width * 4;
    uint8_t* to = canvas.data() + (size_t(top + y) * canvas.width + left) * 4;
    for (uint32_t x = 0; x < w; ++x, from += 4, to += 4)
      if (from[3] == 255) std::memcpy(to, from, 4);
  }
}

int decode_animated_picture(std::vector<picture_frame>& out, uint32_t background,
                            std::span<const uint8_t> file) {
  out.clear();
  // Only GIF carries frames; any other format is a still for the caller.
  if (file.size() < 3 || std::memcmp(file.data(), "GIF", 3) != 0) return 1;
  image_stream stream;
  image_source_init(stream, file);
  stream.pixel_budget = CHAT_PICTURE_CANVAS_PIXELS;
  if (image_reader_open(stream) < 0) {
    image_reader_close_source(stream);
    return -1;
  }
  image_info info;
  get_image_info(stream, info);
  if (!info.is_gif) {
    (void)image_reader_close(stream);
    return 1;
  }
  const uint64_t canvas_pixels = uint64_t(info.screen_width) * info.screen_height;
  if (canvas_pixels == 0 || canvas_pixels > CHAT_PICTURE_CANVAS_PIXELS) {
    trace_printf("warning: decode_animated_picture() : canvas %u x %u refused\n",
                 info.screen_width, info.screen_height);
    return fail_frames(out, stream);
  }
  pixel_image canvas;
  allocate_pixel_image(canvas, info.screen_width, info.screen_height);
  fill_pixels(canvas, background);
  for (;;) {
    if (out.size() >= CHAT_PICTURE_MAX_FRAMES ||
        (out.size() + 1) * canvas_pixels > CHAT_PICTURE_TOTAL_PIXELS) {
      trace_printf("warning: decode_animated_picture() : more than %zu frames of %u x %u refused\n",
                   out.size(), info.screen_width, info.screen_height);
      return fail_frames(out, stream);
    }
    uint32_t width = 0, height = 0;
    image_reader_read_info(stream, width, height);
    get_image_info(stream, info);
    pixel_image frame;
    if (width && height) {
      allocate_pixel_image(frame, width, height);
      if (image_reader_decode(stream, {frame.data(), frame.byte_count()}) < 0)
        return fail_frames(out, stream);
    }
    pixel_image previous;
    if (info.disposal == 3) previous = copy_image(canvas);
    compose_picture_frame(canvas, frame, info.frame_left, info.frame_top);
    picture_frame shown;
    shown.image = copy_image(canvas);
    shown.width = canvas.width;
    shown.height = canvas.height;
    shown.time_ms = std::max(CHAT_PICTURE_MIN_FRAME_MS, info.delay * 10);
    {
      uint8_t* p = shown.image.data();
      for (size_t i = 0, n = canvas_pixels; i < n; ++i, p += 4)
        if (p[3] == 0) std::memcpy(p, &background, 4);
    }
    out.push_back(std::move(shown));
    if (info.disposal == 3) {
      canvas = std::move(previous);
    } else if (info.disposal == 2) {
      fill_rect_clipped(canvas, info.frame_left, info.frame_top, width, height, background);
    }
    const int next = image_reader_next_frame(stream);
    if (next == 1) break;
    if (next < 0) return fail_frames(out, stream);
  }
  (void)image_reader_close(stream);
  return 0;
}

int decode_picture_frames(std::vector<picture_frame>& out, uint32_t background,
                          std::span<const uint8_t> content) {
  out.clear();
  if (content.size() < IMAGE_BLOB_HEADER) return -1;
  if (content[12] == 0) {
    const uint32_t width = uint32_t(content[2] | content[3] << 8);
    const uint32_t height = uint32_t(content[4] | content[5] << 8);
    const uint64_t pixels = uint64_t(width) * height;
    // The header's size must be what follows: a short payload would be read past its end.
    if (pixels == 0 || pixels > CHAT_PICTURE_CANVAS_PIXELS ||
        content.size() - IMAGE_BLOB_HEADER < pixels * 4)
      return -1;
    picture_frame f;
    allocate_pixel_image(f.image, width, height);
    std::memcpy(f.image.data(), content.data() + IMAGE_BLOB_HEADER, f.image.byte_count());
    f.width = width;
    f.height = height;
    out.push_back(std::move(f));
    return 0;
  }
  std::span<const uint8_t> file = content.subspan(IMAGE_BLOB_HEADER);
  const int rc = decode_animated_picture(out, background, file);
  if (rc <= 0) return rc;
  picture_frame f;
  if (decode_image_file_to_pixels(file, f.image, CHAT_PICTURE_CANVAS_PIXELS) < 0 || f.image.empty())
    return -1;
  f.width = f.image.width;
  f.height = f.image.height;
  out.push_back(std::move(f));
  return 0;
}

void load_chat_picture(const uint8_t sign[16], uint32_t background, uint32_t tick,
                       chat_picture_entry& entry) {
  std::optional<std::vector<uint8_t>> content;
  {
    cache_transaction t;
    t.begin_or_join(cache_database, "load_chat_picture()");
    content = read_cached_container(1, sign, CHAT_PICTURE_BEST_LEVEL);
    t.commit_or_stop("load_chat_picture()");
  }
  if (!content) return;
  std::vector<picture_frame> frames;
  if (decode_picture_frames(frames, background, *content) < 0) {
    trace_printf("warning: load_chat_picture() : a chat picture that does not decode\n");
    return;
  }
  entry.frames.clear();
  uint32_t start = 0;
  for (picture_frame& f : frames) {
    stored_picture_frame s;
    s.image = std::move(f.image);
    s.start = start;
    s.end = start + f.time_ms + (frames.size() == 1 ? CHAT_PICTURE_STILL_EXTRA_MS : 0);
    start = s.end;
    entry.frames.push_back(std::move(s));
  }
  entry.total_duration = start;
  entry.last_use = tick;
  if (!entry.frames.empty()) entry.ready = true;
}

void on_chat_picture_arrived(const uint8_t sign[16]) {
  {
    checked_lock hold(chat_picture_table.lock);
    const uint32_t now = chat_picture_tick();
    auto found = chat_picture_table.entries.find(key_of(sign));
    if (found != chat_picture_table.entries.end())
      load_chat_picture(sign, CHAT_PICTURE_BACKGROUND, now, *found->second);
    if (!chat_picture_table.busy) {
      for (auto at = chat_picture_table.entries.begin(); at != chat_picture_table.entries.end();) {
        // Not newer than now - 10 minutes, on the wrapping tick.
        if (int32_t(at->second->last_use - (now - CHAT_PICTURE_EXPIRY_MS)) <= 0)
          at = chat_picture_table.entries.erase(at);
        else
          ++at;
      }
    }
  }
  current_user_port().post_to_dialog(chat_window_dialog, chat_redraw_code);
}
