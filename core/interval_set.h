// Interval sets: disjoint closed ranges of signed 64-bit numbers, merged when
// they touch, with their count and the number of values they cover. Used for
// the blocks a backup still has to copy and the storage a script has claimed.
// No lock of its own: the owner serialises every call.
#pragma once

#include <cstdint>
#include <set>

struct interval {
  int64_t start;
  int64_t end;  // stored intervals have start <= end
};

// -1, 0 or 1 ordering two intervals; context is the set's comparator context.
using interval_comparator = int (*)(const interval& a, const interval& b, void* context);

// Orders by start as signed numbers; ignores end.
int compare_int64_keys(const interval& a, const interval& b, void* context);

// Adapts the set's comparator to the ordered tree.
struct interval_order {
  interval_comparator comparator;
  void* context;
  bool operator()(const interval& a, const interval& b) const {
    return comparator(a, b, context) < 0;
  }
};

struct interval_set {
  interval_comparator comparator = compare_int64_keys;
  void* comparator_context = nullptr;
  std::set<interval, interval_order> tree{interval_order{compare_int64_keys, nullptr}};
  int64_t count = 0;  // stored intervals
  int64_t total = 0;  // sum of their lengths
};

// Search modes of interval_set_find.
enum interval_find_mode : int {
  INTERVAL_FIND_FIRST = 0,        // lowest start; key ignored
  INTERVAL_FIND_BELOW = 1,        // greatest start below the key's
  INTERVAL_FIND_EQUAL = 2,        // start equal to the key's
  INTERVAL_FIND_AT_OR_BELOW = 3,  // greatest start at or below the key's
  INTERVAL_FIND_ABOVE = 4,        // lowest start above the key's
  INTERVAL_FIND_LAST = 5,         // highest start; key ignored
  INTERVAL_FIND_AT_OR_ABOVE = 6,  // lowest start at or above the key's
};

// Makes set empty with the start-ordering comparator.
void init_interval_set(interval_set& set);
// An empty set, made by init_interval_set.
interval_set new_interval_set();

// True when [start, end] is now in the set (merged with touching neighbours),
// false when it overlaps a stored interval (set unchanged). start > end: true.
bool interval_set_add(interval_set& set, int64_t start, int64_t end);

// True when [start, end] is now out of the set, false when it does not lie
// wholly inside one stored interval (set unchanged). start > end: true.
bool interval_set_remove_range(interval_set& set, int64_t start, int64_t end);

// True with the first stretch of the set at or after value (from may be value
// itself, inside an interval); false with from = to = 0 when there is none.
bool interval_set_find_from(const interval_set& set, int64_t value, int64_t& from, int64_t& to);

// 0 with a copy of the interval that the mode selects, -1 when none does.
[[nodiscard]] int interval_set_find(const interval_set& set, int mode, const interval& key,
                                    interval& found);

// The tree operations, keeping count and total. Insert refuses a start that
// is present, remove and replace one that is not; replace changes the end of
// the interval with item's start. They do not merge: add and remove_range do.
bool interval_set_insert(interval_set& set, const interval& item);
bool interval_set_remove(interval_set& set, const interval& item);
bool interval_set_replace(interval_set& set, const interval& item);
