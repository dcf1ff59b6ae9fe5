// Interval sets over an ordered tree keyed by start.
//
// Lengths and totals are summed in unsigned arithmetic: a range as wide as
// the whole 64-bit span has a length that no signed 64-bit number holds, and
// wrapping is better defined than overflowing.
#include "core/interval_set.h"

#include <iterator>

namespace {

uint64_t interval_length(int64_t start, int64_t end) {
  return static_cast<uint64_t>(end) - static_cast<uint64_t>(start) + 1;
}

void add_to_total(interval_set& set, uint64_t amount) {
  set.total = static_cast<int64_t>(static_cast<uint64_t>(set.total) + amount);
}

void take_from_total(interval_set& set, uint64_t amount) {
  set.total = static_cast<int64_t>(static_cast<uint64_t>(set.total) - amount);
}

// The neighbours of a range: p begins before start, n at or after it.
struct neighbours {
  bool has_p;
  interval p;
  bool has_n;
  interval n;
};

neighbours find_neighbours(const interval_set& set, int64_t start) {
  neighbours r{};
  const interval key{start, start};
  r.has_p = interval_set_find(set, INTERVAL_FIND_BELOW, key, r.p) == 0;
  r.has_n = interval_set_find(set, INTERVAL_FIND_AT_OR_ABOVE, key, r.n) == 0;
  return r;
}

}  // namespace

int compare_int64_keys(const interval& a, const interval& b, void*) {
  if (a.start < b.start) return -1;
  if (a.start > b.start) return 1;
  return 0;
}

void init_interval_set(interval_set& set) {
  set.comparator = compare_int64_keys;
  set.comparator_context = nullptr;
  set.tree =
      std::set<interval, interval_order>(interval_order{set.comparator, set.comparator_context});
  set.count = 0;
  set.total = 0;
}

interval_set new_interval_set() {
  interval_set set;
  init_interval_set(set);
  return set;
}

int interval_set_find(const interval_set& set, int mode, const interval& key, interval& found) {
  const auto& tree = set.tree;
  auto it = tree.end();
  switch (mode) {
    case INTERVAL_FIND_FIRST:
      it = tree.begin();
      break;
    case INTERVAL_FIND_BELOW:
      it = tree.lower_bound(key);
      it = it == tree.begin() ? tree.end() : std::prev(it);
      break;
    case INTERVAL_FIND_EQUAL:
      it = tree.find(key);
      break;
    case INTERVAL_FIND_AT_OR_BELOW:
      it = tree.upper_bound(key);
      it = it == tree.begin() ? tree.end() : std::prev(it);
      break;
    case INTERVAL_FIND_ABOVE:
      it = tree.upper_bound(key);
      break;
    case INTERVAL_FIND_LAST:
      if (!tree.empty()) it = std::prev(tree.end());
      break;
    case INTERVAL_FIND_AT_OR_ABOVE:
      it = tree.lower_bound(key);
      break;
    default:
      return -1;
  }
  if (it == tree.end()) return -1;
  found = *it;
  return 0;
}

bool interval_set_insert(interval_set& set, const interval& item) {
  if (!set.tree.insert(item).second) return false;
  set.count += 1;
  add_to_total(set, interval_length(item.start, item.end));
  return true;
}

bool interval_set_remove(interval_set& set, const interval& item) {
  auto it = set.tree.find(item);
  if (it == set.tree.end()) return false;
  // The stored interval's length, so that the total stays true even when a
  // caller hands in a copy whose end has gone stale.
  const uint64_t length = interval_length(it->start, it->end);
  set.tree.erase(it);
  set.count -= 1;
  take_from_total(set, length);
  return true;
}

bool interval_set_replace(interval_set& set, const interval& item) {
  auto it = set.tree.find(item);
  if (it == set.tree.end()) return false;
  // The end is not part of the key, so the node can be changed in place of
  // being rebuilt: take it out, change it, put it back.
  auto node = set.tree.extract(it);
  const interval old = node.value();
  node.value().end = item.end;
  set.tree.insert(std::move(node));
  add_to_total(set, interval_length(item.start, item.end));
  take_from_total(set, interval_length(old.start, old.end));
  return true;
}

bool interval_set_add(interval_set& set, int64_t start, int64_t end) {
  if (start > end) return true;
  const neighbours nb = find_neighbours(set, start);
  if (nb.has_p && start <= nb.p.end) return false;
  if (nb.has_n && nb.n.start <= end) return false;
  // Now p.end < start and end < n.start, so the +1 and -1 below cannot overflow.
  const bool joins_p = nb.has_p && nb.p.end + 1 == start;
  const bool joins_n = nb.has_n && nb.n.start - 1 == end;
  if (joins_p && joins_n) {
    interval_set_replace(set, interval{nb.p.start, nb.n.end});
    interval_set_remove(set, nb.n);
  } else if (joins_p) {
    interval_set_replace(set, interval{nb.p.start, end});
  } else if (joins_n) {
    interval_set_remove(set, nb.n);
    interval_set_insert(set, interval{start, nb.n.end});
  } else {
    interval_set_insert(set, interval{start, end});
  }
  return true;
}

bool interval_set_remove_range(interval_set& set, int64_t start, int64_t end) {
  if (start > end) return true;
  interval s{};
  if (interval_set_find(set, INTERVAL_FIND_AT_OR_BELOW, interval{start, start}, s) != 0)
    return false;
  if (end > s.end) return false;
  // Here s.start <= start <= end <= s.end, so start - 1 and end + 1 are only
  // formed where they stay in range.
  if (start == s.start && end == s.end) {
    interval_set_remove(set, s);
  } else if (end == s.end) {
    interval_set_replace(set, interval{s.start, start - 1});
  } else if (start == s.start) {
    interval_set_remove(set, s);
    interval_set_insert(set, interval{end + 1, s.end});
  } else {
    interval_set_replace(set, interval{s.start, start - 1});
    interval_set_insert(set, interval{end + 1, s.end});
  }
  return true;
}

bool interval_set_find_from(const interval_set& set, int64_t value, int64_t& from, int64_t& to) {
  const interval key{value, value};
  interval c{};
  if (interval_set_find(set, INTERVAL_FIND_BELOW, key, c) == 0 && value <= c.end) {
    from = value;
    to = c.end;
    return true;
  }
  if (interval_set_find(set, INTERVAL_FIND_AT_OR_ABOVE, key, c) == 0) {
    from = c.start;
    to = c.end;
    return true;
  }
  from = 0;
  to = 0;
  return false;
}
