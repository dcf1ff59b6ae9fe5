// The frame key: built in by default, replaceable by the settings.
#include <atomic>
#include <cstring>
#include <mutex>

#include "net/crypto/aes.h"
#include "net/frames.h"
#include "net/frames_internal.h"

const uint8_t default_frame_key[FRAME_KEY_SIZE] = {0x5e, 0x91, 0x2c, 0xd7, 0x38, 0xa4, 0x6f, 0x0b,
                                                   0xe3, 0x72, 0x19, 0xc6, 0x8d, 0x40, 0xb5, 0x2a};

namespace {

struct frame_key_state {
  std::mutex lock;
  uint8_t key[FRAME_KEY_SIZE];
  aes_key_schedule encrypt;
  aes_key_schedule decrypt;
  bool ready = false;
};

std::atomic<uint32_t> key_generation{1};

frame_key_state& key_state() {
  static frame_key_state state;
  return state;
}

void expand(frame_key_state& s, const uint8_t* key) {
  std::memcpy(s.key, key, FRAME_KEY_SIZE);
  aes_expand_key(std::span<const uint8_t>(s.key, FRAME_KEY_SIZE), s.encrypt);
  s.decrypt = s.encrypt;
  aes_invert_key_schedule(s.decrypt);
  s.ready = true;
}

}  // namespace

void set_frame_key(std::span<const uint8_t, FRAME_KEY_SIZE> key) {
  frame_key_state& s = key_state();
  std::lock_guard<std::mutex> g(s.lock);
  expand(s, key.data());
  key_generation.fetch_add(1);
}

void get_frame_key(uint8_t out[FRAME_KEY_SIZE]) {
  frame_key_state& s = key_state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.ready) expand(s, default_frame_key);
  std::memcpy(out, s.key, FRAME_KEY_SIZE);
}

int parse_frame_key(const char* text, uint8_t out[FRAME_KEY_SIZE]) {
  uint8_t key[FRAME_KEY_SIZE];
  for (int i = 0; i < 2 * FRAME_KEY_SIZE; ++i) {
    const char c = text[i];
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return -1;
    if (i % 2 == 0)
      key[i / 2] = uint8_t(v << 4);
    else
      key[i / 2] |= uint8_t(v);
  }
  if (text[2 * FRAME_KEY_SIZE] != 0) return -1;
  std::memcpy(out, key, FRAME_KEY_SIZE);
  return 0;
}

const frame_key_copy& frame_key_schedules() {
  // Each thread keeps its own copy, refreshed when the key changes, so that
  // frames are coded without taking the key's lock.
  thread_local frame_key_copy copy;
  thread_local uint32_t generation = 0;
  const uint32_t now = key_generation.load();
  if (generation != now) {
    frame_key_state& s = key_state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.ready) expand(s, default_frame_key);
    copy.encrypt = s.encrypt;
    copy.decrypt = s.decrypt;
    generation = now;
  }
  return copy;
}
