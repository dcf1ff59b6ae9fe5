// The skin loader's worker, its queue and its wake.
//
// The wake is a binary semaphore: a flag under its own lock with a
// condition. Posts that come before the worker wakes set the flag once, and
// since every wake-up empties the whole queue no item waits for a second
// one. The idle flag is read by the world reset on the render thread.
//
// The thread is detached and never ends: its state is one heap record that
// is never freed, so the process's exit finds nothing of it destroyed under
// a worker blocked on its wait.
#include "client/world/skin_loader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

#include "client/world/avatar_messages.h"
#include "core/locked_queue.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "core/zero_bytes.h"
#include "image/image.h"

const skin_atlas_slot SKIN_ATLAS_SLOTS[6] = {
    {0, 0, 1024, 10},      {1024, 0, 1024, 10},  {1024, 1024, 1024, 10},
    {0, 1024, 512, 9},     {512, 1024, 512, 9},  {512, 1536, 512, 9},
};

namespace {

constexpr uint32_t LEVEL_SHIFT_MAX = 3;
constexpr uint32_t OPAQUE_BLACK = 0xFF000000;

using read_texture_fn = std::optional<std::vector<uint8_t>> (*)(const uint8_t[16], uint32_t, bool);
using start_thread_fn = bool (*)(void (*)());

struct loader_state {
  locked_queue<skin_load_item> queue;
  checked_mutex wake_lock;
  std::condition_variable_any woken;
  bool wake_posted KEROVA_GUARDED_BY(wake_lock) = false;
  // True while the worker waits for its wake or is about to.
  std::atomic<bool> idle{true};
  std::atomic<bool> running{false};
  std::atomic<bool> start_tried{false};
  std::atomic<bool> told_off{false};  // the dropped posts traced once
  std::atomic<uint64_t> wakeups{0};
  std::atomic<read_texture_fn> read_texture{nullptr};
  std::atomic<start_thread_fn> start_thread{nullptr};
};

loader_state& loader() {
  static loader_state* const state = new loader_state;
  return *state;
}

void post_wake(loader_state& s) {
  checked_lock g(s.wake_lock);
  s.wake_posted = true;
  s.woken.notify_one();
}

void wait_wake(loader_state& s) {
  checked_lock g(s.wake_lock);
  while (!s.wake_posted) s.woken.wait(g);
  s.wake_posted = false;
}

std::optional<std::vector<uint8_t>> read_texture(const uint8_t sign[16], uint32_t level, bool stamp) {
  read_texture_fn read = loader().read_texture.load();
  if (!read) return std::nullopt;
  return read(sign, level, stamp);
}

// A stored part brought to 2^level square; empty, with a trace line, when
// it does not decode, is past the budget or does not rescale.
pixel_image decode_part(const std::vector<uint8_t>& blob, uint32_t level, uint16_t avatar,
                        uint32_t slot) {
  pixel_image image;
  int rc = decode_image_blob(blob, image, SKIN_TEXTURE_PIXEL_BUDGET);
  if (rc != 0 || image.empty() || image.width == 0 || image.height == 0) {
    trace_printf("warning: skin loader : avatar %u part %u : texture does not decode within %llu pixels (%d) - missing\n",
                 unsigned(avatar), unsigned(slot), (unsigned long long)SKIN_TEXTURE_PIXEL_BUDGET, rc);
    return {};
  }
  const uint32_t edge = uint32_t(1) << level;
  if (resize_image_to(image, edge, edge, OPAQUE_BLACK, 1) != 0) {
    trace_printf("warning: skin loader : avatar %u part %u : texture of %u x %u does not rescale - missing\n",
                 unsigned(avatar), unsigned(slot), image.width, image.height);
    return {};
  }
  return image;
}

void load_part(const skin_load_item& item) {
  const uint8_t* sign = item.signs[0];
  if (bytes_are_zero(sign, 16)) return;
  const uint32_t level = uint32_t(SKIN_ATLAS_SLOTS[item.slot].exponent) - item.level;
  avatar_message m;
  m.kind = AVATAR_MESSAGE_SKIN_IMAGE;
  m.avatar_id = item.avatar_id;
  m.slot = item.slot;
  std::memcpy(m.sign, sign, 16);
  m.value = item.level;
  // A part that is not cached goes back empty.
  if (std::optional<std::vector<uint8_t>> blob = read_texture(sign, level, true)) {
    m.image = decode_part(*blob, level, item.avatar_id, item.slot);
  }
  post_avatar_message(std::move(m));
}

void load_whole(const skin_load_item& item) {
  const uint32_t shift = item.level, edge = uint32_t(SKIN_ATLAS_EDGE) >> shift;
  pixel_image atlas;
  allocate_pixel_image(atlas, edge, edge);
  std::memset(atlas.data(), 0xFF, atlas.byte_count());
  for (uint32_t slot = 0; slot < 6; ++slot) {
    const uint8_t* sign = item.signs[slot];
    if (bytes_are_zero(sign, 16)) continue;
    const skin_atlas_slot& place = SKIN_ATLAS_SLOTS[slot];
    const uint32_t level = uint32_t(place.exponent) - shift;
    std::optional<std::vector<uint8_t>> blob = read_texture(sign, level, false);
    if (!blob) continue;
    pixel_image part = decode_part(*blob, level, item.avatar_id, slot);
    blob.reset();
    if (part.empty()) continue;
    const uint32_t x = uint32_t(place.x) >> shift, y = uint32_t(place.y) >> shift;
    const size_t row_bytes = size_t(4) * part.width;
    for (uint32_t r = 0; r < part.height; ++r) {
      std::memcpy(atlas.data() + (size_t(y + r) * edge + x) * 4, part.data() + r * row_bytes, row_bytes);
    }
  }
  avatar_message m;
  m.kind = AVATAR_MESSAGE_SKIN_ATLAS;
  m.avatar_id = item.avatar_id;
  m.image = std::move(atlas);
  m.value = shift;
  post_avatar_message(std::move(m));
}

void skin_loader_thread() {
  loader_state& s = loader();
  for (;;) {
    s.idle.store(true);
    wait_wake(s);
    s.idle.store(false);
    s.wakeups.fetch_add(1);
    while (std::optional<skin_load_item> item = s.queue.try_take()) {
      if (item->kind == SKIN_LOAD_PART) {
        load_part(*item);
      } else {
        load_whole(*item);
      }
    }
  }
}

bool start_detached(void (*run)()) {
  try {
    std::thread(run).detach();
    return true;
  } catch (const std::system_error& e) {
    trace_printf("error: skin loader : thread not started (%s)\n", e.what());
    return false;
  }
}

// The next side on the way from current to target: straight down, or up
// by at most a quarter.
uint32_t next_side(uint32_t current, uint32_t target) {
  if (target < current) return target;
  uint64_t side = uint64_t(current) * 5 / 4;
  if (side == current) ++side;
  return uint32_t(std::min<uint64_t>(side, target));
}

}  // namespace

void set_skin_loader_hooks(const skin_loader_hooks& hooks) {
  loader_state& s = loader();
  s.read_texture.store(hooks.read_texture);
  s.start_thread.store(hooks.start_thread);
}

void start_skin_loader() {
  loader_state& s = loader();
  if (s.start_tried.exchange(true)) return;
  start_thread_fn start = s.start_thread.load();
  if (!(start ? start : start_detached)(skin_loader_thread)) {
    trace_printf("error: skin loader : not running - avatars keep their plain skins\n");
    return;
  }
  s.running.store(true);
}

bool skin_loader_running() { return loader().running.load(); }

uint64_t skin_loader_wakeups() { return loader().wakeups.load(); }

void post_skin_load_item(const skin_load_item& item) {
  loader_state& s = loader();
  if (item.kind > SKIN_LOAD_WHOLE || (item.kind == SKIN_LOAD_PART && item.slot >= 6) ||
      item.level > LEVEL_SHIFT_MAX) {
    trace_printf("warning: skin loader : item of kind %u, slot %u, shift %u refused\n",
                 unsigned(item.kind), unsigned(item.slot), unsigned(item.level));
    return;
  }
  if (!s.running.load()) {
    if (!s.told_off.exchange(true))
      trace_printf("warning: skin loader : not running - skin items dropped\n");
    return;
  }
  s.queue.push(item);
  post_wake(s);
}

bool skin_loader_queue_empty() { return loader().queue.empty(); }

void reset_skin_loader() {
  loader_state& s = loader();
  s.queue.clear();
  if (s.running.load()) {
    // The item in work finishes and posts its result; that result is
    // drained below with the rest.
    while (!s.idle.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The messages own their images (kinds 8, 9 and 16): released with them.
  clear_avatar_messages();
}

int resize_image_to(pixel_image& image, uint32_t width, uint32_t height, uint32_t colour, int mode) {
  const bool on = mode != 0;
  while (image.width != width || image.height != height) {
    uint32_t w = next_side(image.width, width), h = next_side(image.height, height);
    if (replace_with_converted_image(image, w, h, colour, on, on, on) != 0) return -1;
  }
  return 0;
}
