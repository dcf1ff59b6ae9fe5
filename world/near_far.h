// The session proximity table: for every session whose avatar is in the
// world its last reported state, its listening (locator) position, the
// distance to every other in-world avatar in steps of 1024 mm, and the near
// and far sets derived from those distances with hysteresis. Alongside it
// the pair schedules: which avatar's position is due to which session and
// when, and which sent positions wait for their acknowledgement.
//
// Everything here runs under position_table_lock, held by the caller unless
// a function says it takes the lock itself (KEROVA_REQUIRES and
// KEROVA_EXCLUDES say which; clang checks them), and the functions that
// change the sets and the near-join list check it at run time too. The lock
// is never held across a database call. The world's lock order is in
// world/world.h.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/thread_owner.h"
#include <algorithm>
#include <cstddef>
#include <memory>
#include <set>
#include <vector>

constexpr int PROXIMITY_SESSIONS = 1024;

enum : uint32_t {
  AVATAR_ABSENT = 0,
  AVATAR_IN_WORLD = 1,
  AVATAR_LEAVING = 2,
};

// Near: joins below 288 steps, leaves above 416. Far: joins below 544,
// leaves above 640.
constexpr uint32_t NEAR_JOIN = 288, NEAR_LEAVE = 416, FAR_JOIN = 544, FAR_LEAVE = 640;
// A move of more than this many steps refreshes the pair distances at once.
constexpr uint32_t JUMP_STEPS = 250;

// Position block offsets: u32 x, z, y (world form), u16 heading, u16, a
// 12-byte position relative to the vehicle or seat, the vehicle at 30 and
// the flag byte at 35 (bits 1 and 2: the position is relative to it).
constexpr int BLOCK_RELATIVE = 16, BLOCK_VEHICLE = 30, BLOCK_FLAGS = 35;

struct session_bits {
  uint64_t w[PROXIMITY_SESSIONS / 64];
  bool has(int n) const { return (w[n >> 6] >> (n & 63)) & 1; }
  void set(int n, bool on) {
    if (on)
      w[n >> 6] |= uint64_t(1) << (n & 63);
    else
      w[n >> 6] &= ~(uint64_t(1) << (n & 63));
  }
};

// The other in-world sessions linked to one avatar with their distance. A
// flat table by session number: the population is a complete graph, so the
// session-number order is a walk over the present bits, and the walks by
// distance sort on demand (only the nearby collections need that order).
struct neighbour_collection {
  session_bits present;
  uint32_t distance[PROXIMITY_SESSIONS];
  uint32_t count;
};

struct session_proximity_record {
  uint32_t state;
  uint8_t position_block[36];      // the avatar state as last reported
  uint8_t listening_position[12];  // the locator position, x, z, y
  neighbour_collection neighbours;
  session_bits near_set;  // bit v: session v is a near viewer of this avatar
  session_bits far_set;
  uint32_t last_sent_checksum;
  uint32_t vehicle_object;
  uint8_t vehicle_position[12];
  uint8_t vehicle_attitude[8];
};

extern checked_mutex position_table_lock;
extern session_proximity_record session_proximity[PROXIMITY_SESSIONS]
    KEROVA_GUARDED_BY(position_table_lock);
// The session whose avatar entered last, or -1 when the world is empty.
extern int32_t proximity_anchor KEROVA_GUARDED_BY(position_table_lock);

// Equal-sized blocks recycled through a free list: a schedule's tree takes
// its nodes here, so that a table that stays full while its entries churn
// (a crowd's pairs, a million of them) reuses its own blocks instead of
// scattering them through the heap. The first block asked for sets the
// size; blocks go back to the system only with the pool.
class node_pool {
 public:
  node_pool() = default;
  node_pool(const node_pool&) = delete;
  node_pool& operator=(const node_pool&) = delete;
  // A block of size bytes (8-byte aligned), or nullptr when the pool's
  // blocks have another size.
  void* take(size_t size);
  // true when the block is the pool's size (it was taken here).
  bool fits(size_t size) const { return std::max(rounded(size), sizeof(free_block)) == block_size_; }
  static size_t rounded(size_t size) {
    return (size + alignof(void*) - 1) / alignof(void*) * alignof(void*);
  }
  void give(void* block);
  size_t blocks_made() const { return blocks_made_; }

 private:
  struct free_block {
    free_block* next;
  };
  size_t block_size_ = 0;
  size_t blocks_made_ = 0;
  free_block* free_ = nullptr;
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
};

// The allocator of a schedule's tree: single nodes from the pool, anything
// else from the heap.
template <class T>
struct pooled_allocator {
  using value_type = T;
  node_pool* pool;
  explicit pooled_allocator(node_pool* p) : pool(p) {}
  template <class U>
  pooled_allocator(const pooled_allocator<U>& o) : pool(o.pool) {}
  T* allocate(size_t n) {
    static_assert(alignof(T) <= alignof(void*));
    if (n == 1)
      if (void* p = pool->take(sizeof(T))) return static_cast<T*>(p);
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n == 1 && pool->fits(sizeof(T)))
      pool->give(p);
    else
      ::operator delete(p);
  }
  template <class U>
  bool operator==(const pooled_allocator<U>& o) const {
    return pool == o.pool;
  }
};

// Entries {key, due} in two orders: by key (a flat table over the key
// range) and by due time, unsigned, then key.
class pair_schedule {
 public:
  using due_order = std::set<uint64_t, std::less<uint64_t>, pooled_allocator<uint64_t>>;
  // pair_keys: keys are source + 65536 x destination with both below 1024,
  // kept in a table of 1024 x 1024 slots; otherwise keys below key_count.
  pair_schedule(uint32_t key_count, bool pair_keys);
  bool find(uint32_t key, uint32_t& due) const;
  bool contains(uint32_t key) const { return valid(key) && has(slot(key)); }
  // false, and nothing changes, when the key is present.
  bool insert(uint32_t key, uint32_t due);
  // Insert, or replace the due time of the key's entry.
  void put(uint32_t key, uint32_t due);
  // Insert, or move an entry with a later due time (wrap-around) earlier.
  void schedule_earlier(uint32_t key, uint32_t due);
  bool erase(uint32_t key);
  void clear();
  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  // The due-time order: (due << 32) | key.
  const due_order& order() const { return order_; }
  // Tree nodes made so far: at most the most entries ever held at once.
  size_t nodes_made() const { return pool_.blocks_made(); }

 private:
  bool valid(uint32_t key) const {
    return pair_keys_ ? (key & 0xFFFFu) < 1024 && (key >> 16) < 1024 : key < key_count_;
  }
  uint32_t slot(uint32_t key) const {
    return pair_keys_ ? (key >> 16) * 1024 + (key & 0xFFFFu) : key;
  }
  bool has(uint32_t i) const { return (present_[i >> 6] >> (i & 63)) & 1; }
  uint32_t key_count_;
  bool pair_keys_;
  std::vector<uint32_t> due_;
  std::vector<uint64_t> present_;
  node_pool pool_;  // before order_: the tree goes first
  due_order order_;
};

constexpr uint32_t pair_key(int32_t source, int32_t destination) {
  return uint32_t(source) + 65536u * uint32_t(destination);
}

// Key = source + 65536 x destination: the destination is to be told where
// the source's avatar is, not before the due time.
extern pair_schedule pending_pair_table KEROVA_GUARDED_BY(position_table_lock);
// Same key; due = when to send again without an acknowledgement.
extern pair_schedule unacknowledged_pair_table KEROVA_GUARDED_BY(position_table_lock);
// Key = session, due = a sequence number: sessions whose pair distances are
// refreshed one per 16 ms step, first in first out.
extern pair_schedule refresh_queue KEROVA_GUARDED_BY(position_table_lock);

// (target, viewer) pairs that joined a near set, for the appearance sender
// of the world thread; the flag is raised on every append. Kept only while
// a sender takes them (near_join_wanted), so that the list cannot grow
// without a reader. All three belong to position_table_lock: appended and
// cleared under it, and a sender takes the list under it.
struct near_join {
  int32_t target, viewer;
};
extern std::vector<near_join> near_join_list KEROVA_GUARDED_BY(position_table_lock);
extern bool near_join_flag KEROVA_GUARDED_BY(position_table_lock);
extern bool near_join_wanted KEROVA_GUARDED_BY(position_table_lock);

// Called when viewer v joins or leaves the far set of target t at distance
// d (a vehicle driven by t shows or vanishes); null: nothing to do.
extern void (*on_far_set_join)(int32_t viewer, int32_t target, uint32_t d);
extern void (*on_far_set_leave)(int32_t viewer, int32_t target, uint32_t d);

// 1 + the largest axis difference >> 10 of two world vectors (x, y, z) in
// millimetres; x and z wrap on a circle of 2^24 mm.
uint32_t compute_grid_distance(const uint32_t p[3], const uint32_t q[3]);
// The same for two 12-byte world-form positions x, z, y.
uint32_t packed_position_distance(const uint8_t a[12], const uint8_t b[12]);
// The smaller of the distances from the target's avatar to the viewer's
// avatar and to the viewer's locator position.
uint32_t get_session_distance(int32_t viewer, int32_t target) KEROVA_REQUIRES(position_table_lock);

// Distance in metres between two world-form positions, on the wrapped axes.
float compute_position_distance(const uint8_t a[12], const uint8_t b[12]);
// Distance in metres between two 12-byte positions relative to one vehicle
// (three floats in millimetres).
float relative_position_distance(const uint8_t a[12], const uint8_t b[12]);

void update_near_set(int32_t viewer, int32_t target, uint32_t d)
    KEROVA_REQUIRES(position_table_lock);
void update_far_set(int32_t viewer, int32_t target, uint32_t d)
    KEROVA_REQUIRES(position_table_lock);
void set_near_set_bit(int32_t viewer, int32_t target, bool on) KEROVA_REQUIRES(position_table_lock);
void set_far_set_bit(int32_t viewer, int32_t target, bool on) KEROVA_REQUIRES(position_table_lock);
// Whether viewer is in target's near set; the caller holds the lock.
bool session_near_set_has(int32_t viewer, int32_t target) KEROVA_REQUIRES(position_table_lock);
bool test_neighbour_bit(int32_t viewer, int32_t target) KEROVA_REQUIRES(position_table_lock);

void init_neighbour_set(neighbour_collection& set);
void clear_neighbour_collection(neighbour_collection& set);
// Removes x from n's neighbours (missing: nothing).
void remove_from_neighbour_set(int32_t x, int32_t n) KEROVA_REQUIRES(position_table_lock);
// Calls f(o) for every neighbour of s in session-number order.
template <class F>
void for_each_neighbour(int32_t s, F&& f) KEROVA_REQUIRES(position_table_lock) {
  const session_bits& b = session_proximity[s].neighbours.present;
  for (int w = 0; w < PROXIMITY_SESSIONS / 64; w++) {
    uint64_t bits = b.w[w];
    while (bits) {
      int o = w * 64 + __builtin_ctzll(bits);
      bits &= bits - 1;
      f(int32_t(o));
    }
  }
}
// The neighbours of s in ascending stored distance, then session number.
void neighbours_by_distance(int32_t s, std::vector<int32_t>& out)
    KEROVA_REQUIRES(position_table_lock);

// Both directions of the pair: distances, sets and neighbour entries.
void refresh_session_pair(int32_t a, int32_t b) KEROVA_REQUIRES(position_table_lock);
// Links a newly placed b with a: both sets cleared for the pair, then the
// distances computed and the entries inserted.
void link_sessions(int32_t a, int32_t b) KEROVA_REQUIRES(position_table_lock);
// Schedules the source's position to the destination by their distance.
void schedule_pair(int32_t source, int32_t destination, uint32_t now)
    KEROVA_REQUIRES(position_table_lock);

// Enters an avatar (record in state 0) at a 16-byte position and links it
// to the whole population; the pending pairs are due by distance.
void place_avatar(const uint8_t position[16], int32_t session, uint32_t now)
    KEROVA_REQUIRES(position_table_lock);
// A reported move: 36-byte avatar state and 12-byte locator position.
void update_avatar_position(int32_t session, const uint8_t avatar_state[36],
                            const uint8_t locator[12], uint32_t now)
    KEROVA_REQUIRES(position_table_lock);
// One 16 ms step: refreshes the pairs of the oldest queued session.
void refresh_next_session() KEROVA_REQUIRES(position_table_lock);
// The avatar leaves: every neighbour is told through tell (may be null),
// loses the links and the pair entries; the record goes to state 2.
void leave_proximity_table(int32_t session, void (*tell)(int32_t neighbour, int32_t leaving))
    KEROVA_REQUIRES(position_table_lock);
// A closed session: a record in state 2 (or any) becomes zero.
void clear_position_record(int32_t session) KEROVA_REQUIRES(position_table_lock);

// Takes the lock itself: the near neighbours of s within 1000 steps,
// nearest first, at most max (more is a programming error).
[[nodiscard]] int collect_nearby_sessions(int32_t session, int max, int32_t* list)
    KEROVA_EXCLUDES(position_table_lock);
// Lock held: (session, distance) of far viewers within 2000 steps.
[[nodiscard]] int collect_vehicle_watchers(int32_t session, int max, int32_t* sessions,
                                           uint32_t* distances)
    KEROVA_REQUIRES(position_table_lock);

// Back to the state of a fresh process (tests).
void reset_proximity_table();
