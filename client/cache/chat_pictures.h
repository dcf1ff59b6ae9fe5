// Chat pictures: the textures chat lines show inline, decoded into display
// frames. The chat window registers the pictures it needs in the shared
// table; when a texture arrives (reply class 12) the cnet6 thread decodes it
// into the entry, and pictures not drawn for ten minutes are dropped at the
// next arrival. Animated GIFs are coalesced onto an opaque background, each
// frame a full copy of the canvas.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "core/thread_owner.h"
#include "image/pixel_image.h"

inline constexpr uint32_t CHAT_PICTURE_BACKGROUND = 0xFF3E3E3E;
inline constexpr uint32_t CHAT_PICTURE_MIN_FRAME_MS = 50;
inline constexpr uint32_t CHAT_PICTURE_EXPIRY_MS = 600000;
inline constexpr uint32_t CHAT_PICTURE_STILL_EXTRA_MS = 1073741823;
inline constexpr uint8_t CHAT_PICTURE_BEST_LEVEL = 8;
// Decoding limits: the canvas (and a still or raw picture) at most this many
// pixels, at most this many frames, and frames x canvas at most the total
// budget (128 MiB of frames).
inline constexpr uint64_t CHAT_PICTURE_CANVAS_PIXELS = uint64_t(1) << 24;
inline constexpr uint32_t CHAT_PICTURE_MAX_FRAMES = 1000;
inline constexpr uint64_t CHAT_PICTURE_TOTAL_PIXELS = uint64_t(1) << 25;

// A decoded frame: the whole canvas at that point and how long it shows.
struct picture_frame {
  pixel_image image;
  uint32_t width = 0, height = 0;
  uint32_t time_ms = 0;
};

// A frame as the chat window draws it: from start to end (ms from the
// beginning of the animation).
struct stored_picture_frame {
  pixel_image image;
  uint32_t start = 0, end = 0;
};

struct chat_picture_entry {
  uint8_t sign[16] = {};
  bool ready = false;
  std::vector<stored_picture_frame> frames;
  uint32_t total_duration = 0;
  uint32_t last_use = 0;
};

using chat_picture_key = std::array<uint8_t, 16>;

// Shared with the chat window; every access under lock.
struct chat_picture_table_record {
  checked_mutex lock;
  std::map<chat_picture_key, std::unique_ptr<chat_picture_entry>> entries KEROVA_GUARDED_BY(lock);
  bool busy KEROVA_GUARDED_BY(lock) = false;  // the chat window is walking the entries: nothing is removed
};
extern chat_picture_table_record chat_picture_table;

// The chat window's side: the entry of the signature (made when missing),
// its last use stamped with tick. Call under the table lock.
chat_picture_entry& register_chat_picture(const uint8_t sign[16], uint32_t tick)
    KEROVA_REQUIRES(chat_picture_table.lock);
// Empties the table (the world start and tests).
void clear_chat_pictures();

// The class-12 step (wired into the container replies' chat_picture_arrived hook).
void on_chat_picture_arrived(const uint8_t sign[16]);
// Fills the entry from the client cache; the entry stays as it is when the
// texture is missing or does not decode.
void load_chat_picture(const uint8_t sign[16], uint32_t background, uint32_t tick,
                       chat_picture_entry& entry);

// A texture blob into frames: 0 with at least one frame, -1 (no frames).
int decode_picture_frames(std::vector<picture_frame>& out, uint32_t background,
                          std::span<const uint8_t> content);
// An image file's frames: 0 with the frames, 1 when the format has no frames
// (nothing decoded), -1 on failure.
int decode_animated_picture(std::vector<picture_frame>& out, uint32_t background,
                            std::span<const uint8_t> file);
// Writes the frame's opaque pixels onto the canvas at (left, top), clipped to the canvas.
void compose_picture_frame(const pixel_image& canvas, const pixel_image& frame, uint32_t left,
                           uint32_t top);

// The tick the arrivals stamp and expire by (tests replace it).
extern uint32_t (*chat_picture_tick)();
