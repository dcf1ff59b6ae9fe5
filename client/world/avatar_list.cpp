// The avatar window's list records.
#include "client/world/avatar_list.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <utility>

#include "client/world/avatar_messages.h"
#include "core/thread_owner.h"
#include "scene/positions.h"

void (*avatar_list_wake)(int32_t code) = nullptr;

namespace {

checked_mutex avatar_list_lock;
std::deque<avatar_list_record> avatar_list_queue KEROVA_GUARDED_BY(avatar_list_lock);
size_t compact_threshold KEROVA_GUARDED_BY(avatar_list_lock) = AVATAR_LIST_COMPACT_AT;
// Changed under the lock (so that a post after a take always wakes), read
// without it.
std::atomic<uint32_t> post_counter{0};

// Each avatar's latest record stays, in its place; the others go.
void compact_queue() KEROVA_REQUIRES(avatar_list_lock) {
  std::unordered_map<uint16_t, size_t> last;
  for (size_t i = 0; i < avatar_list_queue.size(); ++i) last[avatar_list_queue[i].avatar_id] = i;
  std::deque<avatar_list_record> kept;
  for (size_t i = 0; i < avatar_list_queue.size(); ++i)
    if (last[avatar_list_queue[i].avatar_id] == i) kept.push_back(avatar_list_queue[i]);
  avatar_list_queue.swap(kept);
  compact_threshold = std::max(AVATAR_LIST_COMPACT_AT, 2 * avatar_list_queue.size());
}

void post_record(const avatar_list_record& r) {
  uint32_t before;
  {
    checked_lock g(avatar_list_lock);
    avatar_list_queue.push_back(r);
    if (avatar_list_queue.size() >= compact_threshold) compact_queue();
    before = post_counter.fetch_add(1);
  }
  if (before % AVATAR_LIST_WAKE_EVERY == 0 && avatar_list_wake) avatar_list_wake(AVATAR_LIST_DRAIN_CODE);
}

}  // namespace

void post_avatar_list_position(const uint8_t position_and_heading[14], uint16_t avatar_id) {
  avatar_list_record r;
  r.kind = AVATAR_LIST_POSITION;
  r.avatar_id = avatar_id;
  std::copy(position_and_heading, position_and_heading + 14, r.position.begin());
  post_record(r);
}

void post_avatar_list_own_position(const uint8_t position_and_heading[14], uint16_t own_id) {
  avatar_list_record r;
  r.kind = AVATAR_LIST_OWN_POSITION;
  r.avatar_id = own_id;
  std::copy(position_and_heading, position_and_heading + 14, r.position.begin());
  post_record(r);
}

void post_avatar_list_gone(uint16_t avatar_id) {
  avatar_list_record r;
  r.kind = AVATAR_LIST_GONE;
  r.avatar_id = avatar_id;
  post_record(r);
}

void post_avatar_timed_out(uint16_t avatar_id) {
  avatar_message m;
  m.kind = AVATAR_MESSAGE_LEFT;
  m.avatar_id = avatar_id;
  post_avatar_message(std::move(m));
}

std::vector<avatar_list_record> take_avatar_list_records() {
  std::deque<avatar_list_record> taken;
  {
    checked_lock g(avatar_list_lock);
    taken.swap(avatar_list_queue);
    compact_threshold = AVATAR_LIST_COMPACT_AT;
    post_counter.store(0);
  }
  return {taken.begin(), taken.end()};
}

void reset_avatar_list() {
  (void)take_avatar_list_records();
  if (avatar_list_wake) avatar_list_wake(AVATAR_LIST_RESET_CODE);
}

uint32_t avatar_list_post_count() { return post_counter.load(); }

size_t avatar_list_queue_length() {
  checked_lock g(avatar_list_lock);
  return avatar_list_queue.size();
}

int32_t global_position_distance_cm(const global_position& a, const global_position& b) {
  double dx = wrapped_coordinate_delta(uint32_t(a.x), uint32_t(b.x));
  double dy = int_distance(a.y, b.y);
  double dz = wrapped_coordinate_delta(uint32_t(a.z), uint32_t(b.z));
  // At most about 2.1e9 * 0.1: within the int32 range.
  return int32_t(std::trunc(std::sqrt(dx * dx + dy * dy + dz * dz) * 0.1));
}

int32_t packed_position_distance_cm(const uint8_t a[12], const uint8_t b[12]) {
  global_position ga, gb;
  fixed_pos_to_int(load_packed_position(a), ga);
  fixed_pos_to_int(load_packed_position(b), gb);
  return global_position_distance_cm(ga, gb);
}
