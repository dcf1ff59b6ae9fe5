// Broad-phase collision pairs: bodies, sweep spaces and the pair set.
#include "scene/broad_phase.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <map>
#include <utility>
#include <vector>

#include "core/trace.h"

namespace {

constexpr uint32_t NO_PROXY = UINT32_MAX;
constexpr uint16_t REMOVED_KEY_MARK = 65534;
// Coordinates in a space's frame are held within this, so that x 4 stays
// far inside int32 whatever a box holds; the far value sits above them all.
constexpr int64_t COORD_LIMIT = int64_t(1) << 27;
constexpr int32_t FAR_VALUE = int32_t((COORD_LIMIT + 1) * 4);
constexpr size_t ENDPOINTS_FIRST = 8, ENDPOINTS_GROWTH = 64;

struct sweep_endpoint {
  int32_t value;   // coordinate x 4 + 2 maximum + 1 dynamic
  uint32_t proxy;  // NO_PROXY once removed, until the space is compacted
};

inline bool is_max(const sweep_endpoint& e) { return (e.value & 2) != 0; }
inline bool is_dynamic(const sweep_endpoint& e) { return (e.value & 1) != 0; }

struct collision_proxy {
  int32_t space;
  uint32_t key;
  uint32_t pos[3][2];  // per axis (x, z, y): minimum, maximum
};

struct sweep_space {
  bool used = false;
  uint16_t area = 0;
  std::vector<sweep_endpoint> axis[3];  // x, z, y
  int32_t next_free = -1;
};

struct collision_body {
  bool used = false;
  std::vector<uint32_t> proxies;  // one per covered area
};

struct avatar_entry {
  uint16_t id = 0;
  collision_body body;
  int32_t next_free = -1;
};

struct object_entry {
  bool used = false;
  uint16_t area = 0;
  std::vector<collision_body> bodies;  // by object number
  int32_t next_free = -1;
};

// A table of entries with a free list and a flat map from the 16-bit key.
template <typename entry, int capacity>
struct body_table {
  std::vector<entry> entries;
  int count = 0;
  int32_t free_head = -1;
  std::array<int32_t, 65536> map;
  bool full_traced = false;

  body_table() { map.fill(-1); }
  int take() {
    if (free_head >= 0) {
      int i = free_head;
      free_head = entries[size_t(i)].next_free;
      entries[size_t(i)].next_free = -1;
      ++count;
      return i;
    }
    if (int(entries.size()) == capacity) return -1;
    entries.emplace_back();
    ++count;
    return int(entries.size()) - 1;
  }
  void give_back(int i) {
    entries[size_t(i)] = entry{};
    entries[size_t(i)].next_free = free_head;
    free_head = i;
    --count;
    full_traced = false;
  }
  void reset() {
    entries.clear();
    count = 0;
    free_head = -1;
    map.fill(-1);
    full_traced = false;
  }
};

struct hash_entry {
  uint32_t a, b;
  uint32_t dense;
  uint32_t member_a, slot_a, member_b, slot_b;
};

struct member_entry {
  uint32_t own, other;
  uint32_t bucket, slot;
};

struct broad_phase_state {
  std::vector<sweep_space> spaces;
  int space_count = 0;
  int32_t space_free = -1;
  std::array<int32_t, 65536> space_map;
  bool spaces_full_traced = false;

  std::vector<collision_proxy> proxies;
  std::vector<uint32_t> free_proxies;

  body_table<avatar_entry, AVATAR_BODY_ENTRIES> avatars;
  body_table<object_entry, OBJECT_BODY_ENTRIES> objects;

  std::vector<collision_pair> dense;
  std::vector<hash_entry> buckets[PAIR_HASH_BUCKETS];
  std::vector<member_entry> members[PAIR_MEMBER_BUCKETS];

  std::vector<int32_t> dirty;
  std::vector<uint8_t> dirty_set;

  broad_phase_state() { space_map.fill(-1); }
};

broad_phase_state* const state = new broad_phase_state;  // lives to the end
inline broad_phase_state& bp() { return *state; }

// sdbm over the bytes in memory order.
uint32_t sdbm(const uint8_t* bytes, size_t n) {
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i) h = bytes[i] + (h << 6) + (h << 16) - h;
  return h;
}

uint32_t pair_bucket(uint32_t a, uint32_t b) {
  const uint8_t bytes[8] = {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24),
                            uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(b >> 24)};
  return sdbm(bytes, 8) & (PAIR_HASH_BUCKETS - 1);
}

uint32_t member_bucket(uint32_t k) {
  const uint8_t bytes[4] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)};
  return sdbm(bytes, 4) & (PAIR_MEMBER_BUCKETS - 1);
}

// --- The pair set --------------------------------------------------------

void add_pair(uint32_t a, uint32_t b) {
  assert(a != b);
  if (a > b) std::swap(a, b);
  broad_phase_state& s = bp();
  uint32_t hb = pair_bucket(a, b);
  std::vector<hash_entry>& bucket = s.buckets[hb];
  for (const hash_entry& e : bucket) {
    if (e.a == a && e.b == b) {
      ++s.dense[e.dense].spaces;
      return;
    }
  }
  uint32_t slot = uint32_t(bucket.size());
  uint32_t ma = member_bucket(a), mb = member_bucket(b);
  hash_entry e{a, b, uint32_t(s.dense.size()), ma, uint32_t(s.members[ma].size()), mb, 0};
  s.members[ma].push_back({a, b, hb, slot});
  e.slot_b = uint32_t(s.members[mb].size());
  s.members[mb].push_back({b, a, hb, slot});
  s.dense.push_back({a, b, hb, slot, 1});
  bucket.push_back(e);
}

// Removes the member entry at (m, slot), moving the last into its place.
void drop_member(uint32_t m, uint32_t slot) {
  broad_phase_state& s = bp();
  std::vector<member_entry>& list = s.members[m];
  uint32_t last = uint32_t(list.size()) - 1;
  if (slot != last) {
    list[slot] = list[last];
    const member_entry& moved = list[slot];
    hash_entry& h = s.buckets[moved.bucket][moved.slot];
    if (moved.own == h.a) {
      h.slot_a = slot;
    } else {
      h.slot_b = slot;
    }
  }
  list.pop_back();
}

// Removes the pair at (hb, slot) from all three structures.
void drop_pair(uint32_t hb, uint32_t slot) {
  broad_phase_state& s = bp();
  std::vector<hash_entry>& bucket = s.buckets[hb];
  uint32_t d = bucket[slot].dense;
  uint32_t last_dense = uint32_t(s.dense.size()) - 1;
  if (d != last_dense) {
    s.dense[d] = s.dense[last_dense];
    s.buckets[s.dense[d].bucket][s.dense[d].slot].dense = d;
  }
  s.dense.pop_back();
  drop_member(bucket[slot].member_a, bucket[slot].slot_a);
  // Re-read: the first drop may have moved the b entry.
  drop_member(bucket[slot].member_b, bucket[slot].slot_b);
  uint32_t last = uint32_t(bucket.size()) - 1;
  if (slot != last) {
    bucket[slot] = bucket[last];
    const hash_entry& moved = bucket[slot];
    s.dense[moved.dense].slot = slot;
    s.members[moved.member_a][moved.slot_a].slot = slot;
    s.members[moved.member_b][moved.slot_b].slot = slot;
  }
  bucket.pop_back();
}

// One space fewer reports the pair; false when it is not listed.
bool remove_pair(uint32_t a, uint32_t b) {
  if (a > b) std::swap(a, b);
  broad_phase_state& s = bp();
  uint32_t hb = pair_bucket(a, b);
  std::vector<hash_entry>& bucket = s.buckets[hb];
  for (size_t i = bucket.size(); i-- > 0;) {
    if (bucket[i].a == a && bucket[i].b == b) {
      if (--s.dense[bucket[i].dense].spaces == 0) drop_pair(hb, uint32_t(i));
      return true;
    }
  }
  return false;
}

bool find_pair(uint32_t a, uint32_t b, uint32_t& hb, uint32_t& slot) {
  if (a > b) std::swap(a, b);
  hb = pair_bucket(a, b);
  const std::vector<hash_entry>& bucket = bp().buckets[hb];
  for (size_t i = bucket.size(); i-- > 0;) {
    if (bucket[i].a == a && bucket[i].b == b) {
      slot = uint32_t(i);
      return true;
    }
  }
  return false;
}

// Every pair of the key, whatever the number of spaces reporting it.
void remove_pairs_of(uint32_t key) {
  broad_phase_state& s = bp();
  std::vector<uint32_t> others;
  for (const member_entry& m : s.members[member_bucket(key)])
    if (m.own == key) others.push_back(m.other);
  for (uint32_t other : others) {
    uint32_t hb, slot;
    bool found = find_pair(key, other, hb, slot);
    assert(found);
    if (found) drop_pair(hb, slot);
  }
}

// --- Spaces and proxies ---------------------------------------------------

int find_or_create_space(uint16_t area) {
  broad_phase_state& s = bp();
  if (s.space_map[area] >= 0) return s.space_map[area];
  int i;
  if (s.space_free >= 0) {
    i = s.space_free;
    s.space_free = s.spaces[size_t(i)].next_free;
  } else {
    if (int(s.spaces.size()) == SWEEP_SPACE_ENTRIES) return -1;
    s.spaces.emplace_back();
    i = int(s.spaces.size()) - 1;
  }
  sweep_space& sp = s.spaces[size_t(i)];
  sp.used = true;
  sp.area = area;
  sp.next_free = -1;
  for (std::vector<sweep_endpoint>& a : sp.axis) a.reserve(ENDPOINTS_FIRST);
  s.space_map[area] = i;
  ++s.space_count;
  return i;
}

void free_space(int i) {
  broad_phase_state& s = bp();
  sweep_space& sp = s.spaces[size_t(i)];
  s.space_map[sp.area] = -1;
  for (std::vector<sweep_endpoint>& a : sp.axis) std::vector<sweep_endpoint>().swap(a);
  sp.used = false;
  sp.next_free = s.space_free;
  s.space_free = i;
  --s.space_count;
}

inline void store_position(std::vector<sweep_endpoint>& arr, int axis, uint32_t i) {
  const sweep_endpoint& e = arr[i];
  bp().proxies[e.proxy].pos[axis][is_max(e) ? 1 : 0] = i;
}

bool proxies_overlap(const collision_proxy& p, const collision_proxy& q) {
  for (int ax = 0; ax < 3; ++ax)
    if (p.pos[ax][1] < q.pos[ax][0] || p.pos[ax][0] > q.pos[ax][1]) return false;
  return true;
}

// Overlap on the two axes other than ax; on ax itself the crossing that
// calls this decides.
inline bool overlap_beside(const collision_proxy& p, const collision_proxy& q, int a1, int a2) {
  return p.pos[a1][1] >= q.pos[a1][0] && p.pos[a1][0] <= q.pos[a1][1] &&
         p.pos[a2][1] >= q.pos[a2][0] && p.pos[a2][0] <= q.pos[a2][1];
}

// One pass of the insertion sort: endpoint `end` (0 minimum, 1 maximum) of
// the proxy moves down or up while out of order. Each endpoint passed moves
// one place and has its stored position corrected. With pairs, a minimum
// passing below a maximum (or a maximum above a minimum) starts an overlap
// on this axis, so the pair is added when the boxes overlap on the other
// two; the reverse crossings end one, and the pair is counted off when they
// did.
template <int end, bool down, bool pairs>
inline void sort_pass(sweep_endpoint* arr, uint32_t n, collision_proxy* px, uint32_t proxy, int ax,
                      int a1, int a2) {
  constexpr bool starts = (end == 0) == down;
  uint32_t i = px[proxy].pos[ax][end];
  const sweep_endpoint moving = arr[i];
  if (down ? (i == 0 || !(moving.value < arr[i - 1].value))
           : (i + 1 >= n || !(moving.value > arr[i + 1].value))) {
    return;
  }
  const collision_proxy& me = px[proxy];
  do {
    const sweep_endpoint o = down ? arr[i - 1] : arr[i + 1];
    arr[i] = o;
    const bool o_max = is_max(o);
    px[o.proxy].pos[ax][o_max ? 1 : 0] = i;
    // A minimum meets maxima, a maximum minima; two static bodies never pair.
    if (pairs && o_max == (end == 0) && ((o.value | moving.value) & 1) &&
        overlap_beside(me, px[o.proxy], a1, a2)) {
      if (starts) {
        add_pair(me.key, px[o.proxy].key);
      } else {
        (void)remove_pair(me.key, px[o.proxy].key);
      }
    }
    if (down) {
      --i;
    } else {
      ++i;
    }
  } while (down ? (i > 0 && moving.value < arr[i - 1].value)
                : (i + 1 < n && moving.value > arr[i + 1].value));
  arr[i] = moving;
  px[proxy].pos[ax][end] = i;
}

// The four passes on one axis: the minimum down, the maximum up, the
// minimum up, the maximum down.
template <bool pairs>
void sort_axis(int ax, sweep_space& sp, uint32_t proxy) {
  sweep_endpoint* arr = sp.axis[ax].data();
  collision_proxy* px = bp().proxies.data();
  const uint32_t n = uint32_t(sp.axis[ax].size());
  const int a1 = ax == 0 ? 1 : 0, a2 = ax == 2 ? 1 : 2;
  sort_pass<0, true, pairs>(arr, n, px, proxy, ax, a1, a2);
  sort_pass<1, false, pairs>(arr, n, px, proxy, ax, a1, a2);
  sort_pass<0, false, pairs>(arr, n, px, proxy, ax, a1, a2);
  sort_pass<1, true, pairs>(arr, n, px, proxy, ax, a1, a2);
}

void sort_proxy_endpoints(bool pairs, int ax, sweep_space& sp, uint32_t proxy) {
  if (pairs) {
    sort_axis<true>(ax, sp, proxy);
  } else {
    sort_axis<false>(ax, sp, proxy);
  }
}

int32_t frame_coordinate(int32_t v, uint8_t space_byte, uint8_t owner_byte) {
  int8_t d = int8_t(uint8_t(space_byte - owner_byte));
  int64_t c = int64_t(v) - int64_t(d) * 65536;
  return int32_t(std::clamp(c, -COORD_LIMIT, COORD_LIMIT));
}

// The six sort values (x min, x max, z min, z max, y min, y max).
void sort_values(uint16_t owner, uint16_t space_area, bool dynamic, const collision_box& b,
                 int32_t out[3][2]) {
  uint8_t ox = uint8_t(owner), oz = uint8_t(owner >> 8);
  uint8_t sx = uint8_t(space_area), sz = uint8_t(space_area >> 8);
  const int32_t coords[3][2] = {
      {frame_coordinate(b.x_min, sx, ox), frame_coordinate(b.x_max, sx, ox)},
      {frame_coordinate(b.z_min, sz, oz), frame_coordinate(b.z_max, sz, oz)},
      {int32_t(std::clamp(int64_t(b.y_min), -COORD_LIMIT, COORD_LIMIT)),
       int32_t(std::clamp(int64_t(b.y_max), -COORD_LIMIT, COORD_LIMIT))}};
  int32_t d = dynamic ? 1 : 0;
  for (int ax = 0; ax < 3; ++ax) {
    out[ax][0] = coords[ax][0] * 4 + d;
    out[ax][1] = coords[ax][1] * 4 + 2 + d;
  }
}

void grow_if_full(std::vector<sweep_endpoint>& arr, size_t more) {
  if (arr.size() + more > arr.capacity()) arr.reserve(arr.capacity() + ENDPOINTS_GROWTH);
}

uint32_t insert_proxy(uint32_t key, uint16_t owner, int space, bool dynamic, const collision_box& b) {
  broad_phase_state& s = bp();
  uint32_t p;
  if (!s.free_proxies.empty()) {
    p = s.free_proxies.back();
    s.free_proxies.pop_back();
  } else {
    p = uint32_t(s.proxies.size());
    s.proxies.emplace_back();
  }
  sweep_space& sp = s.spaces[size_t(space)];
  int32_t v[3][2];
  sort_values(owner, sp.area, dynamic, b, v);
  collision_proxy& x = s.proxies[p];
  x.space = space;
  x.key = key;
  for (int ax = 0; ax < 3; ++ax) {
    std::vector<sweep_endpoint>& arr = sp.axis[ax];
    grow_if_full(arr, 2);
    x.pos[ax][0] = uint32_t(arr.size());
    arr.push_back({v[ax][0], p});
    x.pos[ax][1] = uint32_t(arr.size());
    arr.push_back({v[ax][1], p});
  }
  sort_proxy_endpoints(false, 2, sp, p);
  sort_proxy_endpoints(false, 1, sp, p);
  sort_proxy_endpoints(true, 0, sp, p);
  return p;
}

void update_proxy(uint32_t p, uint16_t owner, bool dynamic, const collision_box& b) {
  broad_phase_state& s = bp();
  sweep_space& sp = s.spaces[size_t(s.proxies[p].space)];
  int32_t v[3][2];
  sort_values(owner, sp.area, dynamic, b, v);
  for (int ax = 0; ax < 3; ++ax) {
    sp.axis[ax][s.proxies[p].pos[ax][0]].value = v[ax][0];
    sp.axis[ax][s.proxies[p].pos[ax][1]].value = v[ax][1];
  }
  for (int ax = 0; ax < 3; ++ax) sort_proxy_endpoints(true, ax, sp, p);
}

// Takes a proxy out of its space at once: its x endpoints first move past
// every other (each separation counted off its pair), then all six leave
// their arrays. A space left empty is freed.
void remove_proxy(uint32_t p) {
  broad_phase_state& s = bp();
  int space = s.proxies[p].space;
  sweep_space& sp = s.spaces[size_t(space)];
  std::vector<sweep_endpoint>& xs = sp.axis[0];
  int32_t d = xs[s.proxies[p].pos[0][0]].value & 1;
  xs[s.proxies[p].pos[0][0]].value = FAR_VALUE + d;
  xs[s.proxies[p].pos[0][1]].value = FAR_VALUE + 2 + d;
  sort_proxy_endpoints(true, 0, sp, p);
  for (int ax = 0; ax < 3; ++ax) {
    std::vector<sweep_endpoint>& arr = sp.axis[ax];
    uint32_t lo = s.proxies[p].pos[ax][0], hi = s.proxies[p].pos[ax][1];
    arr.erase(arr.begin() + hi);
    arr.erase(arr.begin() + lo);
    for (uint32_t i = lo; i < arr.size(); ++i) store_position(arr, ax, i);
  }
  s.free_proxies.push_back(p);
  if (sp.axis[0].empty()) free_space(space);
}

// Marks a proxy's endpoints removed and its space dirty; compact_dirty
// drops them.
void mark_proxy_removed(uint32_t p) {
  broad_phase_state& s = bp();
  int space = s.proxies[p].space;
  sweep_space& sp = s.spaces[size_t(space)];
  for (int ax = 0; ax < 3; ++ax) {
    sp.axis[ax][s.proxies[p].pos[ax][0]].proxy = NO_PROXY;
    sp.axis[ax][s.proxies[p].pos[ax][1]].proxy = NO_PROXY;
  }
  s.proxies[p].key = uint32_t(REMOVED_KEY_MARK) | (s.proxies[p].key & 0xFFFF0000u);
  s.free_proxies.push_back(p);
  if (s.dirty_set.size() <= size_t(space)) s.dirty_set.resize(size_t(space) + 1, 0);
  if (!s.dirty_set[size_t(space)]) {
    s.dirty_set[size_t(space)] = 1;
    s.dirty.push_back(space);
  }
}

// Drops removed endpoints, keeping the order of the others, so their pairs
// stand as they were.
void compact_dirty() {
  broad_phase_state& s = bp();
  for (int32_t space : s.dirty) {
    sweep_space& sp = s.spaces[size_t(space)];
    for (int ax = 0; ax < 3; ++ax) {
      std::vector<sweep_endpoint>& arr = sp.axis[ax];
      size_t w = 0;
      for (size_t r = 0; r < arr.size(); ++r) {
        if (arr[r].proxy == NO_PROXY) continue;
        arr[w] = arr[r];
        store_position(arr, ax, uint32_t(w));
        ++w;
      }
      arr.resize(w);
    }
    if (sp.axis[0].empty()) free_space(space);
    s.dirty_set[size_t(space)] = 0;
  }
  s.dirty.clear();
}

void release_body(collision_body& body, bool mark) {
  for (uint32_t p : body.proxies) {
    if (mark) {
      mark_proxy_removed(p);
    } else {
      remove_proxy(p);
    }
  }
  body.proxies.clear();
}

// Brings a body's proxies in line with the areas its box covers.
int place_body(collision_body& body, uint32_t key, uint16_t owner, bool dynamic,
               const collision_box& box) {
  broad_phase_state& s = bp();
  covered_area_range r = covered_areas(owner, box);
  // The common step: one area, the same as before.
  if (r.count == 1 && body.proxies.size() == 1) {
    uint32_t p = body.proxies[0];
    if (s.spaces[size_t(s.proxies[p].space)].area == uint16_t(r.low_x | r.low_z << 8)) {
      update_proxy(p, owner, dynamic, box);
      return 0;
    }
  }
  uint16_t wanted[(2 * BROAD_PHASE_REACH + 1) * (2 * BROAD_PHASE_REACH + 1)];
  int n = 0, missing = 0;
  for (int dz = 0; dz <= r.span_z && r.count; ++dz) {
    for (int dx = 0; dx <= r.span_x; ++dx) {
      uint16_t a = uint16_t(uint8_t(r.low_x + dx) | uint8_t(r.low_z + dz) << 8);
      wanted[n++] = a;
      if (s.space_map[a] < 0) ++missing;
    }
  }
  // The proxies of areas no longer covered.
  for (size_t i = 0; i < body.proxies.size();) {
    uint16_t area = s.spaces[size_t(s.proxies[body.proxies[i]].space)].area;
    if (std::find(wanted, wanted + n, area) == wanted + n) {
      remove_proxy(body.proxies[i]);
      body.proxies[i] = body.proxies.back();
      body.proxies.pop_back();
    } else {
      ++i;
    }
  }
  if (missing > SWEEP_SPACE_ENTRIES - s.space_count) {
    if (!s.spaces_full_traced) {
      trace_printf("broad phase: no free sweep space, body %08X gets no collision\n", key);
      s.spaces_full_traced = true;
    }
    release_body(body, false);
    return -1;
  }
  s.spaces_full_traced = false;
  for (int k = 0; k < n; ++k) {
    uint32_t found = NO_PROXY;
    for (uint32_t p : body.proxies)
      if (s.spaces[size_t(s.proxies[p].space)].area == wanted[k]) found = p;
    if (found != NO_PROXY) {
      update_proxy(found, owner, dynamic, box);
    } else {
      int space = find_or_create_space(wanted[k]);
      assert(space >= 0);
      body.proxies.push_back(insert_proxy(key, owner, space, dynamic, box));
    }
  }
  return 0;
}

int proxies_of(const collision_body* b) { return b ? int(b->proxies.size()) : 0; }

collision_body* find_object_body(uint16_t area_key, uint16_t number) {
  broad_phase_state& s = bp();
  int e = s.objects.map[area_key];
  if (e < 0) return nullptr;
  object_entry& o = s.objects.entries[size_t(e)];
  if (number >= o.bodies.size() || !o.bodies[number].used) return nullptr;
  return &o.bodies[number];
}

}  // namespace

covered_area_range covered_areas(uint16_t owner_area, const collision_box& box) {
  covered_area_range r{};
  if (box.x_min > box.x_max || box.z_min > box.z_max || box.y_min > box.y_max) return r;
  int lo_x = std::max(box.x_min >> 16, -BROAD_PHASE_REACH), hi_x = std::min(box.x_max >> 16, BROAD_PHASE_REACH);
  int lo_z = std::max(box.z_min >> 16, -BROAD_PHASE_REACH), hi_z = std::min(box.z_max >> 16, BROAD_PHASE_REACH);
  if (lo_x > hi_x || lo_z > hi_z) return r;
  r.low_x = uint8_t(uint8_t(owner_area) + lo_x);
  r.low_z = uint8_t(uint8_t(owner_area >> 8) + lo_z);
  r.span_x = uint8_t(hi_x - lo_x);
  r.span_z = uint8_t(hi_z - lo_z);
  r.count = (hi_x - lo_x + 1) * (hi_z - lo_z + 1);
  return r;
}

int set_avatar_body(uint16_t avatar_id, uint16_t owner_area, const collision_box& box) {
  broad_phase_state& s = bp();
  int e = s.avatars.map[avatar_id];
  if (e < 0) {
    e = s.avatars.take();
    if (e < 0) {
      if (!s.avatars.full_traced) {
        trace_printf("broad phase: avatar table full, avatar %u gets no collision\n", avatar_id);
        s.avatars.full_traced = true;
      }
      return -1;
    }
    s.avatars.map[avatar_id] = e;
    s.avatars.entries[size_t(e)].id = avatar_id;
    s.avatars.entries[size_t(e)].body.used = true;
  }
  return place_body(s.avatars.entries[size_t(e)].body, avatar_collision_key(avatar_id), owner_area,
                    true, box);
}

int open_object_bodies(uint16_t area_key) {
  broad_phase_state& s = bp();
  int e = s.objects.map[area_key];
  if (e >= 0) return 0;
  e = s.objects.take();
  if (e < 0) {
    if (!s.objects.full_traced) {
      trace_printf("broad phase: object table full, area %u gets no collision\n", area_key);
      s.objects.full_traced = true;
    }
    return -1;
  }
  s.objects.map[area_key] = e;
  object_entry& o = s.objects.entries[size_t(e)];
  o.used = true;
  o.area = area_key;
  o.bodies.resize(2);
  return 0;
}

int set_object_body(uint16_t area_key, uint16_t object_number, const collision_box& box) {
  broad_phase_state& s = bp();
  // The two highest numbers would read as an avatar's key or a removed one.
  if (object_number >= REMOVED_KEY_MARK) {
    trace_printf("broad phase: object %u of area %u has no collision key\n", object_number, area_key);
    return -1;
  }
  if (open_object_bodies(area_key) != 0) return -1;
  int e = s.objects.map[area_key];
  object_entry& o = s.objects.entries[size_t(e)];
  if (object_number >= o.bodies.size()) o.bodies.resize(size_t(object_number) + 1);
  collision_body& b = o.bodies[object_number];
  b.used = true;
  return place_body(b, object_collision_key(object_number, area_key), area_key, false, box);
}

void release_avatar_body(uint16_t avatar_id) {
  broad_phase_state& s = bp();
  int e = s.avatars.map[avatar_id];
  if (e < 0) return;
  release_body(s.avatars.entries[size_t(e)].body, false);
  s.avatars.map[avatar_id] = -1;
  s.avatars.give_back(e);
  remove_pairs_of(avatar_collision_key(avatar_id));
}

void release_object_body(uint16_t area_key, uint16_t object_number) {
  collision_body* b = find_object_body(area_key, object_number);
  if (!b) return;
  release_body(*b, true);
  b->used = false;
  remove_pairs_of(object_collision_key(object_number, area_key));
  compact_dirty();
}

void release_object_bodies(uint16_t area_key) {
  broad_phase_state& s = bp();
  int e = s.objects.map[area_key];
  if (e < 0) return;
  object_entry& o = s.objects.entries[size_t(e)];
  for (size_t n = 0; n < o.bodies.size(); ++n) {
    if (!o.bodies[n].used) continue;
    release_body(o.bodies[n], true);
    remove_pairs_of(object_collision_key(uint16_t(n), area_key));
  }
  s.objects.map[area_key] = -1;
  s.objects.give_back(e);
  compact_dirty();
}

void reset_broad_phase() {
  broad_phase_state& s = bp();
  for (int i = int(s.avatars.entries.size()); i-- > 0;) {
    if (s.avatars.entries[size_t(i)].body.used) release_avatar_body(s.avatars.entries[size_t(i)].id);
  }
  for (int i = int(s.objects.entries.size()); i-- > 0;) {
    if (s.objects.entries[size_t(i)].used) release_object_bodies(s.objects.entries[size_t(i)].area);
  }
  assert(s.dense.empty() && s.space_count == 0);
  s.avatars.reset();
  s.objects.reset();
  s.spaces.clear();
  s.space_free = -1;
  s.space_count = 0;
  s.space_map.fill(-1);
  s.spaces_full_traced = false;
  s.proxies.clear();
  s.free_proxies.clear();
  s.dirty.clear();
  s.dirty_set.clear();
}

std::span<const collision_pair> collision_pairs() { return bp().dense; }

bool has_collision_pair(uint32_t key_a, uint32_t key_b) {
  uint32_t hb, slot;
  return find_pair(key_a, key_b, hb, slot);
}

int used_sweep_spaces() { return bp().space_count; }
int used_avatar_bodies() { return bp().avatars.count; }
int used_object_areas() { return bp().objects.count; }
int find_sweep_space(uint16_t area_key) { return bp().space_map[area_key]; }

int avatar_proxy_count(uint16_t avatar_id) {
  int e = bp().avatars.map[avatar_id];
  return e < 0 ? 0 : proxies_of(&bp().avatars.entries[size_t(e)].body);
}

int object_proxy_count(uint16_t area_key, uint16_t object_number) {
  return proxies_of(find_object_body(area_key, object_number));
}

int check_broad_phase() {
  broad_phase_state& s = bp();
  // The full sweep of each space's x axis: an open list of dynamic and one
  // of static proxies; a closing proxy is tested against what is open.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> found;
  for (const sweep_space& sp : s.spaces) {
    if (!sp.used) continue;
    std::vector<uint32_t> open_dynamic, open_static;
    for (const sweep_endpoint& e : sp.axis[0]) {
      std::vector<uint32_t>& own = is_dynamic(e) ? open_dynamic : open_static;
      if (!is_max(e)) {
        own.push_back(e.proxy);
        continue;
      }
      for (size_t i = own.size(); i-- > 0;) {
        if (own[i] == e.proxy) {
          own[i] = own.back();
          own.pop_back();
          break;
        }
      }
      auto test = [&](const std::vector<uint32_t>& open) {
        for (uint32_t q : open) {
          if (!proxies_overlap(s.proxies[e.proxy], s.proxies[q])) continue;
          uint32_t a = s.proxies[e.proxy].key, b = s.proxies[q].key;
          ++found[{std::min(a, b), std::max(a, b)}];
        }
      };
      test(open_dynamic);
      if (is_dynamic(e)) test(open_static);
    }
  }
  int differences = 0;
  for (const collision_pair& p : s.dense) {
    auto it = found.find({p.a, p.b});
    if (it == found.end() || it->second != p.spaces) ++differences;
  }
  for (const auto& [k, n] : found) {
    uint32_t hb, slot;
    if (!find_pair(k.first, k.second, hb, slot)) ++differences;
  }
  return differences;
}
