// The session proximity table, its neighbour sets and the pair schedules.
#include "world/near_far.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"

checked_mutex position_table_lock;
session_proximity_record session_proximity[PROXIMITY_SESSIONS];
int32_t proximity_anchor = -1;

pair_schedule pending_pair_table(PROXIMITY_SESSIONS* PROXIMITY_SESSIONS, true);
pair_schedule unacknowledged_pair_table(PROXIMITY_SESSIONS* PROXIMITY_SESSIONS, true);
pair_schedule refresh_queue(PROXIMITY_SESSIONS, false);

std::vector<near_join> near_join_list;
bool near_join_flag = false;
bool near_join_wanted = false;

void (*on_far_set_join)(int32_t, int32_t, uint32_t) = nullptr;
void (*on_far_set_leave)(int32_t, int32_t, uint32_t) = nullptr;

namespace {

uint32_t refresh_sequence = 0;

void check_session(int32_t s, const char* what) {
  if (s < 0 || s >= PROXIMITY_SESSIONS) fatal_check_failed(what);
}

// x, z wrap on 2^24 (in the world form's 1/256 mm: 2^32); y does not.
void world_vector(const uint8_t packed[12], uint32_t v[3]) {
  v[0] = load_u32(packed) >> 8;                         // x
  v[1] = uint32_t(int32_t(load_u32(packed + 8)) >> 8);  // y, signed
  v[2] = load_u32(packed + 4) >> 8;                     // z
}

uint32_t wrapped_axis(uint32_t a, uint32_t b) {
  uint32_t d = (a - b) & 0xFFFFFFu;
  return d > 0x800000u ? 0x1000000u - d : d;
}

}  // namespace

// --- pair schedules ---

namespace {
constexpr size_t pool_chunk_blocks = 4096;
}  // namespace

void* node_pool::take(size_t size) {
  size = std::max(rounded(size), sizeof(free_block));
  if (block_size_ == 0) block_size_ = size;
  if (size != block_size_) return nullptr;
  if (!free_) {
    chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block_size_ * pool_chunk_blocks));
    std::byte* base = chunks_.back().get();
    for (size_t i = pool_chunk_blocks; i-- > 0;) give(base + i * block_size_);
    blocks_made_ += pool_chunk_blocks;
  }
  free_block* b = free_;
  free_ = b->next;
  return b;
}

void node_pool::give(void* block) {
  auto* b = static_cast<free_block*>(block);
  b->next = free_;
  free_ = b;
}

pair_schedule::pair_schedule(uint32_t key_count, bool pair_keys)
    : key_count_(key_count),
      pair_keys_(pair_keys),
      due_(key_count, 0),
      present_((key_count + 63) / 64, 0),
      order_(std::less<uint64_t>(), pooled_allocator<uint64_t>(&pool_)) {}

bool pair_schedule::find(uint32_t key, uint32_t& due) const {
  if (!contains(key)) return false;
  due = due_[slot(key)];
  return true;
}

bool pair_schedule::insert(uint32_t key, uint32_t due) {
  if (!valid(key)) fatal_check_failed("pair_schedule: key out of range");
  uint32_t i = slot(key);
  if (has(i)) return false;
  present_[i >> 6] |= uint64_t(1) << (i & 63);
  due_[i] = due;
  order_.insert(uint64_t(due) << 32 | key);
  return true;
}

void pair_schedule::put(uint32_t key, uint32_t due) {
  if (!insert(key, due)) {
    uint32_t i = slot(key);
    order_.erase(uint64_t(due_[i]) << 32 | key);
    due_[i] = due;
    order_.insert(uint64_t(due) << 32 | key);
  }
}

void pair_schedule::schedule_earlier(uint32_t key, uint32_t due) {
  if (insert(key, due)) return;
  if (int32_t(due_[slot(key)] - due) > 0) put(key, due);
}

bool pair_schedule::erase(uint32_t key) {
  if (!contains(key)) return false;
  uint32_t i = slot(key);
  present_[i >> 6] &= ~(uint64_t(1) << (i & 63));
  order_.erase(uint64_t(due_[i]) << 32 | key);
  return true;
}

void pair_schedule::clear() {
  for (uint64_t e : order_) {
    uint32_t i = slot(uint32_t(e));
    present_[i >> 6] &= ~(uint64_t(1) << (i & 63));
  }
  order_.clear();
}

// --- distances ---

uint32_t compute_grid_distance(const uint32_t p[3], const uint32_t q[3]) {
  uint32_t dx = wrapped_axis(p[0], q[0]);
  uint32_t dz = wrapped_axis(p[2], q[2]);
  int64_t dy64 = int64_t(int32_t(p[1])) - int64_t(int32_t(q[1]));
  uint32_t dy = uint32_t(dy64 < 0 ? -dy64 : dy64);
  return 1 + (std::max({dx, dy, dz}) >> 10);
}

uint32_t packed_position_distance(const uint8_t a[12], const uint8_t b[12]) {
  uint32_t p[3], q[3];
  world_vector(a, p);
  world_vector(b, q);
  return compute_grid_distance(p, q);
}

uint32_t get_session_distance(int32_t viewer, int32_t target) {
  check_session(viewer, "get_session_distance: viewer");
  check_session(target, "get_session_distance: target");
  if (viewer == target) fatal_check_failed("get_session_distance: equal sessions");
  const session_proximity_record& v = session_proximity[viewer];
  const session_proximity_record& t = session_proximity[target];
  return std::min(packed_position_distance(t.position_block, v.position_block),
                  packed_position_distance(t.position_block, v.listening_position));
}

float compute_position_distance(const uint8_t a[12], const uint8_t b[12]) {
  // 1/256 mm units; x and z wrap round the world's 2^32 units.
  double dx = double(int32_t(load_u32(a) - load_u32(b)));
  double dz = double(int32_t(load_u32(a + 4) - load_u32(b + 4)));
  double dy = double(int64_t(int32_t(load_u32(a + 8))) - int64_t(int32_t(load_u32(b + 8))));
  return float(std::sqrt(dx * dx + dy * dy + dz * dz) / 256000.0);
}

float relative_position_distance(const uint8_t a[12], const uint8_t b[12]) {
  float dx = load_f32(a) - load_f32(b), dy = load_f32(a + 4) - load_f32(b + 4),
        dz = load_f32(a + 8) - load_f32(b + 8);
  return std::sqrt(dx * dx + dy * dy + dz * dz) * 0.001f;
}

// --- sets ---

void set_near_set_bit(int32_t viewer, int32_t target, bool on) {
  check_session(viewer, "set_near_set_bit: viewer");
  check_session(target, "set_near_set_bit: target");
  session_proximity[target].near_set.set(viewer, on);
}

void set_far_set_bit(int32_t viewer, int32_t target, bool on) {
  check_session(viewer, "set_far_set_bit: viewer");
  check_session(target, "set_far_set_bit: target");
  session_proximity[target].far_set.set(viewer, on);
}

bool session_near_set_has(int32_t viewer, int32_t target) {
  check_session(viewer, "session_near_set_has: viewer");
  check_session(target, "session_near_set_has: target");
  return session_proximity[target].near_set.has(viewer);
}

bool test_neighbour_bit(int32_t viewer, int32_t target) {
  check_session(viewer, "test_neighbour_bit: viewer");
  check_session(target, "test_neighbour_bit: target");
  return session_proximity[target].far_set.has(viewer);
}

void update_near_set(int32_t viewer, int32_t target, uint32_t d) {
  position_table_lock.assert_held();
  bool in = session_near_set_has(viewer, target);
  if (d > NEAR_LEAVE && in) {
    set_near_set_bit(viewer, target, false);
  } else if (d < NEAR_JOIN && !in) {
    set_near_set_bit(viewer, target, true);
    if (near_join_wanted) {
      near_join_list.push_back({target, viewer});
      near_join_flag = true;
    }
  }
}

void update_far_set(int32_t viewer, int32_t target, uint32_t d) {
  position_table_lock.assert_held();
  bool in = test_neighbour_bit(viewer, target);
  if (d > FAR_LEAVE && in) {
    set_far_set_bit(viewer, target, false);
    if (on_far_set_leave) on_far_set_leave(viewer, target, d);
  } else if (d < FAR_JOIN && !in) {
    set_far_set_bit(viewer, target, true);
    if (on_far_set_join) on_far_set_join(viewer, target, d);
  }
}

// --- neighbours ---

void init_neighbour_set(neighbour_collection& set) {
  std::memset(&set.present, 0, sizeof set.present);
  set.count = 0;
}

void clear_neighbour_collection(neighbour_collection& set) { std::memset(&set, 0, sizeof set); }

void remove_from_neighbour_set(int32_t x, int32_t n) {
  check_session(x, "remove_from_neighbour_set: x");
  check_session(n, "remove_from_neighbour_set: n");
  neighbour_collection& c = session_proximity[n].neighbours;
  if (!c.present.has(x)) return;
  c.present.set(x, false);
  c.distance[x] = 0;
  c.count--;
}

void neighbours_by_distance(int32_t s, std::vector<int32_t>& out) {
  out.clear();
  const neighbour_collection& c = session_proximity[s].neighbours;
  for_each_neighbour(s, [&](int32_t o) KEROVA_REQUIRES(position_table_lock) { out.push_back(o); });
  std::sort(out.begin(), out.end(), [&](int32_t a, int32_t b) {
    return c.distance[a] != c.distance[b] ? c.distance[a] < c.distance[b] : a < b;
  });
}

namespace {
void set_neighbour(int32_t of, int32_t other, uint32_t d, bool must_exist)
    KEROVA_REQUIRES(position_table_lock) {
  neighbour_collection& c = session_proximity[of].neighbours;
  if (!c.present.has(other)) {
    if (must_exist) fatal_check_failed("refresh_session_pair: missing neighbour entry");
    c.present.set(other, true);
    c.count++;
  }
  c.distance[other] = d;
}

void refresh_direction(int32_t viewer, int32_t target, bool must_exist)
    KEROVA_REQUIRES(position_table_lock) {
  uint32_t d = get_session_distance(viewer, target);
  update_near_set(viewer, target, d);
  update_far_set(viewer, target, d);
  set_neighbour(target, viewer, d, must_exist);
}
}  // namespace

void refresh_session_pair(int32_t a, int32_t b) {
  if (a == b) fatal_check_failed("refresh_session_pair: equal sessions");
  refresh_direction(a, b, true);
  refresh_direction(b, a, true);
}

void link_sessions(int32_t a, int32_t b) {
  if (a == b) fatal_check_failed("link_sessions: equal sessions");
  set_near_set_bit(a, b, false);
  set_far_set_bit(a, b, false);
  set_near_set_bit(b, a, false);
  set_far_set_bit(b, a, false);
  refresh_direction(a, b, false);
  refresh_direction(b, a, false);
}

void schedule_pair(int32_t source, int32_t destination, uint32_t now) {
  pending_pair_table.schedule_earlier(pair_key(source, destination),
                                      now + get_session_distance(destination, source));
}

// --- population ---

void place_avatar(const uint8_t position[16], int32_t s, uint32_t now) {
  check_session(s, "place_avatar: session");
  session_proximity_record& r = session_proximity[s];
  if (r.state != AVATAR_ABSENT) return;
  std::memset(&r, 0, sizeof r);
  r.state = AVATAR_IN_WORLD;
  std::memcpy(r.position_block, position, 16);
  std::memcpy(r.listening_position, position, 12);
  init_neighbour_set(r.neighbours);

  int32_t a = proximity_anchor;
  if (a >= 0 && a != s && session_proximity[a].state == AVATAR_IN_WORLD) {
    for_each_neighbour(a, [&](int32_t n) KEROVA_REQUIRES(position_table_lock) {
      if (n != s) link_sessions(n, s);
    });
    link_sessions(a, s);
  }
  proximity_anchor = s;
  for_each_neighbour(s, [&](int32_t n) KEROVA_REQUIRES(position_table_lock) {
    pending_pair_table.insert(pair_key(s, n), now + get_session_distance(n, s));
    pending_pair_table.insert(pair_key(n, s), now + get_session_distance(s, n));
  });
}

void update_avatar_position(int32_t s, const uint8_t avatar_state[36], const uint8_t locator[12],
                            uint32_t now) {
  check_session(s, "update_avatar_position: session");
  session_proximity_record& r = session_proximity[s];
  if (r.state != AVATAR_IN_WORLD) return;
  bool jumped = packed_position_distance(avatar_state, r.position_block) > JUMP_STEPS ||
                packed_position_distance(locator, r.listening_position) > JUMP_STEPS;
  // The order of the schedules does not matter: each key keeps its
  // earliest due time.
  if (jumped) {
    for_each_neighbour(s, [&](int32_t o) KEROVA_REQUIRES(position_table_lock) {
      schedule_pair(s, o, now);
      schedule_pair(o, s, now);
    });
  }
  std::memcpy(r.position_block, avatar_state, 36);
  std::memcpy(r.listening_position, locator, 12);
  if (jumped) {
    for_each_neighbour(
        s, [&](int32_t o) KEROVA_REQUIRES(position_table_lock) { refresh_session_pair(o, s); });
  } else {
    refresh_queue.insert(uint32_t(s), refresh_sequence);
    refresh_sequence++;
  }
  for_each_neighbour(s, [&](int32_t o) KEROVA_REQUIRES(position_table_lock) {
    schedule_pair(s, o, now);
    schedule_pair(o, s, now);
  });
}

void refresh_next_session() {
  if (refresh_queue.empty()) return;
  uint32_t key = uint32_t(*refresh_queue.order().begin());
  refresh_queue.erase(key);
  int32_t s = int32_t(key);
  if (session_proximity[s].state != AVATAR_IN_WORLD) return;
  for_each_neighbour(
      s, [&](int32_t o) KEROVA_REQUIRES(position_table_lock) { refresh_session_pair(o, s); });
}

void leave_proximity_table(int32_t s, void (*tell)(int32_t neighbour, int32_t leaving)) {
  check_session(s, "leave_proximity_table: session");
  session_proximity_record& r = session_proximity[s];
  if (r.state == AVATAR_IN_WORLD) {
    proximity_anchor = -1;
    std::vector<int32_t> order;
    neighbours_by_distance(s, order);
    for (int32_t o : order) {
      if (o == s) fatal_check_failed("leave_proximity_table: own neighbour");
      if (tell) tell(o, s);
      remove_from_neighbour_set(s, o);
      pending_pair_table.erase(pair_key(s, o));
      pending_pair_table.erase(pair_key(o, s));
      unacknowledged_pair_table.erase(pair_key(s, o));
      unacknowledged_pair_table.erase(pair_key(o, s));
      proximity_anchor = o;
    }
    refresh_queue.erase(uint32_t(s));
    clear_neighbour_collection(r.neighbours);
  }
  r.state = AVATAR_LEAVING;
}

void clear_position_record(int32_t s) {
  check_session(s, "clear_position_record: session");
  session_proximity_record& r = session_proximity[s];
  if (r.state == AVATAR_IN_WORLD) {
    // Closed without the leave step (cannot happen through the transport's
    // order of notices, but a stale link must never survive the slot).
    leave_proximity_table(s, nullptr);
  }
  std::memset(&r, 0, sizeof r);
}

int collect_nearby_sessions(int32_t s, int max, int32_t* list) {
  check_session(s, "collect_nearby_sessions: session");
  for (int i = 0; i < max; i++) list[i] = 0;
  int count = 0;
  checked_lock g(position_table_lock);
  if (session_proximity[s].state != AVATAR_IN_WORLD) return 0;
  std::vector<int32_t> order;
  neighbours_by_distance(s, order);
  const neighbour_collection& c = session_proximity[s].neighbours;
  for (int32_t o : order) {
    if (c.distance[o] > 1000) break;
    if (!session_proximity[s].near_set.has(o)) continue;
    if (count >= max) fatal_check_failed("collect_nearby_sessions: list full");
    list[count++] = o;
  }
  return count;
}

int collect_vehicle_watchers(int32_t s, int max, int32_t* sessions, uint32_t* distances) {
  check_session(s, "collect_vehicle_watchers: session");
  int count = 0;
  if (session_proximity[s].state != AVATAR_IN_WORLD) return 0;
  std::vector<int32_t> order;
  neighbours_by_distance(s, order);
  const neighbour_collection& c = session_proximity[s].neighbours;
  for (int32_t o : order) {
    if (c.distance[o] > 2000) break;
    if (!session_proximity[s].far_set.has(o)) continue;
    if (count >= max) fatal_check_failed("collect_vehicle_watchers: list full");
    sessions[count] = o;
    distances[count] = get_session_distance(o, s);
    count++;
  }
  return count;
}

// No other thread runs when the table is reset: no lock to take.
void reset_proximity_table() KEROVA_NO_THREAD_SAFETY_ANALYSIS {
  std::memset(session_proximity, 0, sizeof session_proximity);
  proximity_anchor = -1;
  pending_pair_table.clear();
  unacknowledged_pair_table.clear();
  refresh_queue.clear();
  near_join_list.clear();
  near_join_flag = false;
  refresh_sequence = 0;
}
