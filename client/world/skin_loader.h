// The skin loader: one worker thread that reads avatars' skin textures from
// the client cache, decodes and resizes them and, for a whole skin, puts
// the six parts into one square atlas. The render thread posts items and
// wakes it; the results come back as avatar messages (kind 8, one part;
// kind 9, an atlas). The worker never touches the avatar table.
//
// Threads: posts from the render thread, the work on the worker; the queue
// has its own lock, the wake is a binary semaphore (several posts before the
// worker wakes give one wake-up; each wake-up empties the queue).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "image/pixel_image.h"

struct skin_atlas_slot {
  int32_t x, y, edge, exponent;
};
// Where each part lies in the full 2048 x 2048 atlas.
extern const skin_atlas_slot SKIN_ATLAS_SLOTS[6];
inline constexpr int32_t SKIN_ATLAS_EDGE = 2048;

enum skin_load_kind : uint32_t {
  SKIN_LOAD_PART = 0,   // one part: slot, signs[0]
  SKIN_LOAD_WHOLE = 1,  // the six signatures in slot order
};
struct skin_load_item {
  uint32_t kind = SKIN_LOAD_PART;
  uint16_t avatar_id = 0;
  uint32_t slot = 0;
  uint8_t signs[6][16] = {};
  uint32_t level = 0;  // the shift, 0..3
};

// What the worker reaches: the client cache's texture (type 1) by signature
// and level of detail, read in one transaction, with its use time stamped
// when stamp is set; nothing when it is not cached.
struct skin_loader_hooks {
  std::optional<std::vector<uint8_t>> (*read_texture)(const uint8_t sign[16], uint32_t level,
                                                      bool stamp) = nullptr;
  // Starts run on a thread of its own that is never joined; false when the
  // system gives no thread. Null: a detached std::thread.
  bool (*start_thread)(void (*run)()) = nullptr;
};
// Any thread; the worker reads the hooks as each item starts.
void set_skin_loader_hooks(const skin_loader_hooks& hooks);

// Decoding a part stops at this many pixels (four times the largest part):
// a stored texture past it counts as missing.
inline constexpr uint64_t SKIN_TEXTURE_PIXEL_BUDGET = uint64_t(2048) * 2048;

// The world start: the first call starts the worker (a failure to start
// is traced and the loader stays off: posts are then dropped), later calls
// do nothing.
void start_skin_loader();
bool skin_loader_running();
// How often the worker came back from its wait since the process started.
uint64_t skin_loader_wakeups();
// Render thread. An item with a kind, slot or shift out of range is traced
// and dropped, and so is every item while the loader does not run.
void post_skin_load_item(const skin_load_item& item);
bool skin_loader_queue_empty();
// The world reset: queued items dropped unprocessed, then a wait until the
// worker is idle (none when it does not run), then the avatar message
// queue drained with the images of kinds 8, 9 and 16 released.
void reset_skin_loader();

// Brings image to exactly width x height: shrinking in one step, growing
// by at most a quarter per step. 0, or -1 when a rescale fails.
int resize_image_to(pixel_image& image, uint32_t width, uint32_t height, uint32_t colour, int mode);
