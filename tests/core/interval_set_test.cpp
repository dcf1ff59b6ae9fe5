#include "core/interval_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {

using span_list = std::vector<std::pair<int64_t, int64_t>>;

// Every stored interval in order, walked through the find modes.
span_list contents(const interval_set& set) {
  span_list out;
  interval it{};
  if (interval_set_find(set, INTERVAL_FIND_FIRST, interval{0, 0}, it) != 0) return out;
  do out.emplace_back(it.start, it.end);
  while (interval_set_find(set, INTERVAL_FIND_ABOVE, it, it) == 0);
  return out;
}

interval_set make_set(const span_list& spans) {
  interval_set set = new_interval_set();
  for (auto [a, b] : spans) EXPECT_TRUE(interval_set_add(set, a, b));
  return set;
}

struct add_case {
  span_list before;
  int64_t start, end;
  bool result;
  span_list after;
};

TEST(IntervalSet, AddTable) {
  const int64_t mn = std::numeric_limits<int64_t>::min();
  const int64_t mx = std::numeric_limits<int64_t>::max();
  // clang-format off
  const std::vector<add_case> cases = {
      {{}, 5, 4, true, {}},
      {{{1, 3}}, 5, 4, true, {{1, 3}}},
      {{{1, 3}}, 4, 6, true, {{1, 6}}},
      {{{1, 3}, {7, 9}}, 4, 6, true, {{1, 9}}},
      {{{1, 5}}, 5, 8, false, {{1, 5}}},
      {{{1, 5}}, 0, 0, true, {{0, 5}}},
      {{{1, 5}}, 6, 8, true, {{1, 8}}},
      {{{3, 5}}, 1, 3, false, {{3, 5}}},
      {{{3, 5}}, 0, 1, true, {{0, 1}, {3, 5}}},
      {{{3, 5}}, 4, 4, false, {{3, 5}}},
      {{{3, 5}}, 0, 9, false, {{3, 5}}},   // covers the stored one
      {{{3, 5}}, 3, 5, false, {{3, 5}}},
      {{{-5, -1}}, 0, 2, true, {{-5, 2}}},
      {{{-5, -1}}, -7, -6, true, {{-7, -1}}},
      {{}, mn, mx, true, {{mn, mx}}},
      {{{mn, -1}}, 0, mx, true, {{mn, mx}}},
      {{{mx, mx}}, mn, mn, true, {{mn, mn}, {mx, mx}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    interval_set set = make_set(c.before);
    EXPECT_EQ(interval_set_add(set, c.start, c.end), c.result) << c.start << ".." << c.end;
    EXPECT_EQ(contents(set), c.after) << c.start << ".." << c.end;
    EXPECT_EQ(set.count, static_cast<int64_t>(c.after.size()));
  }
}

TEST(IntervalSet, CountAndTotalAfterMerges) {
  interval_set set = new_interval_set();
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(set.total, 0);
  EXPECT_TRUE(interval_set_add(set, 1, 3));
  EXPECT_TRUE(interval_set_add(set, 4, 6));
  EXPECT_EQ(set.count, 1);
  EXPECT_EQ(set.total, 6);

  interval_set two = make_set({{1, 3}, {7, 9}});
  EXPECT_EQ(two.count, 2);
  EXPECT_TRUE(interval_set_add(two, 4, 6));
  EXPECT_EQ(two.count, 1);
  EXPECT_EQ(two.total, 9);
}

struct remove_case {
  span_list before;
  int64_t start, end;
  bool result;
  span_list after;
  int64_t total;
};

TEST(IntervalSet, RemoveRangeTable) {
  const int64_t mn = std::numeric_limits<int64_t>::min();
  const int64_t mx = std::numeric_limits<int64_t>::max();
  // clang-format off
  const std::vector<remove_case> cases = {
      {{{1, 9}}, 2, 4, true, {{1, 1}, {5, 9}}, 6},
      {{{1, 9}}, 1, 9, true, {}, 0},
      {{{1, 9}}, 1, 4, true, {{5, 9}}, 5},
      {{{1, 9}}, 6, 9, true, {{1, 5}}, 5},
      {{{1, 9}}, 9, 8, true, {{1, 9}}, 9},
      {{{1, 3}, {5, 9}}, 3, 5, false, {{1, 3}, {5, 9}}, 8},
      {{{1, 3}, {5, 9}}, 4, 4, false, {{1, 3}, {5, 9}}, 8},
      {{{1, 3}, {5, 9}}, 0, 1, false, {{1, 3}, {5, 9}}, 8},
      {{{1, 3}, {5, 9}}, 9, 10, false, {{1, 3}, {5, 9}}, 8},
      {{}, 1, 1, false, {}, 0},
      {{{mn, -1}}, mn, mn, true, {{mn + 1, -1}}, mx},
      {{{mn, 0}}, mn + 1, -1, true, {{mn, mn}, {0, 0}}, 2},
      {{{0, mx}}, mx, mx, true, {{0, mx - 1}}, mx},
  };
  // clang-format on
  for (const auto& c : cases) {
    interval_set set = make_set(c.before);
    EXPECT_EQ(interval_set_remove_range(set, c.start, c.end), c.result) << c.start << ".." << c.end;
    EXPECT_EQ(contents(set), c.after) << c.start << ".." << c.end;
    EXPECT_EQ(set.count, static_cast<int64_t>(c.after.size()));
    EXPECT_EQ(set.total, c.total);
  }
}

TEST(IntervalSet, FindFrom) {
  interval_set set = make_set({{1, 3}, {5, 9}});
  struct find_case {
    int64_t value;
    bool result;
    int64_t from, to;
  };
  const std::vector<find_case> cases = {
      {7, true, 7, 9},   {4, true, 5, 9}, {0, true, 1, 3},
      {10, false, 0, 0}, {1, true, 1, 3}, {3, true, 3, 3},
      {5, true, 5, 9},   {9, true, 9, 9}, {std::numeric_limits<int64_t>::min(), true, 1, 3},
  };
  for (const auto& c : cases) {
    int64_t from = -77, to = -77;
    EXPECT_EQ(interval_set_find_from(set, c.value, from, to), c.result) << c.value;
    EXPECT_EQ(from, c.from) << c.value;
    EXPECT_EQ(to, c.to) << c.value;
  }
  interval_set empty = new_interval_set();
  int64_t from = 5, to = 5;
  EXPECT_FALSE(interval_set_find_from(empty, 0, from, to));
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 0);
}

TEST(IntervalSet, FindModes) {
  interval_set set = make_set({{10, 12}, {20, 22}, {30, 32}});
  struct mode_case {
    int mode;
    int64_t key;
    int result;
    int64_t start;
  };
  const std::vector<mode_case> cases = {
      {0, 999, 0, 10}, {5, -999, 0, 30}, {1, 20, 0, 10}, {1, 21, 0, 20}, {1, 10, -1, 0},
      {2, 20, 0, 20},  {2, 21, -1, 0},   {3, 20, 0, 20}, {3, 19, 0, 10}, {3, 9, -1, 0},
      {3, 99, 0, 30},  {4, 20, 0, 30},   {4, 19, 0, 20}, {4, 30, -1, 0}, {6, 20, 0, 20},
      {6, 21, 0, 30},  {6, 31, -1, 0},   {6, -5, 0, 10}, {7, 20, -1, 0}, {-1, 20, -1, 0},
  };
  for (const auto& c : cases) {
    interval found{-1, -1};
    EXPECT_EQ(interval_set_find(set, c.mode, interval{c.key, c.key}, found), c.result)
        << "mode " << c.mode << " key " << c.key;
    if (c.result == 0) {
      EXPECT_EQ(found.start, c.start) << "mode " << c.mode << " key " << c.key;
      EXPECT_EQ(found.end, c.start + 2);
    }
  }
  interval_set empty = new_interval_set();
  interval found{};
  for (int mode = 0; mode <= 6; ++mode)
    EXPECT_EQ(interval_set_find(empty, mode, interval{0, 0}, found), -1);
}

TEST(IntervalSet, TreeOperationsKeepCountAndTotal) {
  interval_set set = new_interval_set();
  EXPECT_TRUE(interval_set_insert(set, interval{1, 4}));
  EXPECT_FALSE(interval_set_insert(set, interval{1, 9}));  // start present
  EXPECT_EQ(set.count, 1);
  EXPECT_EQ(set.total, 4);
  EXPECT_TRUE(interval_set_replace(set, interval{1, 10}));
  EXPECT_EQ(set.count, 1);
  EXPECT_EQ(set.total, 10);
  EXPECT_FALSE(interval_set_replace(set, interval{2, 10}));
  EXPECT_EQ(contents(set), (span_list{{1, 10}}));
  EXPECT_FALSE(interval_set_remove(set, interval{2, 2}));
  EXPECT_TRUE(interval_set_remove(set, interval{1, 1}));  // stale end: the stored length counts
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(set.total, 0);
}

TEST(IntervalSet, InitEmptiesAUsedSet) {
  interval_set set = make_set({{1, 3}, {8, 9}});
  init_interval_set(set);
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(set.total, 0);
  EXPECT_TRUE(contents(set).empty());
  EXPECT_EQ(set.comparator, &compare_int64_keys);
  EXPECT_EQ(set.comparator_context, nullptr);
  EXPECT_EQ(compare_int64_keys(interval{-1, 100}, interval{0, -100}, nullptr), -1);
  EXPECT_EQ(compare_int64_keys(interval{3, 1}, interval{3, 9}, nullptr), 0);
  EXPECT_EQ(compare_int64_keys(interval{4, 1}, interval{3, 9}, nullptr), 1);
}

// The maximal runs of a model set of numbers.
span_list runs_of(const std::set<int64_t>& model) {
  span_list out;
  for (int64_t v : model) {
    if (!out.empty() && out.back().second + 1 == v)
      out.back().second = v;
    else
      out.emplace_back(v, v);
  }
  return out;
}

bool model_has_any(const std::set<int64_t>& model, int64_t a, int64_t b) {
  auto it = model.lower_bound(a);
  return it != model.end() && *it <= b;
}

bool model_has_all(const std::set<int64_t>& model, int64_t a, int64_t b) {
  for (int64_t v = a; v <= b; ++v)
    if (!model.count(v)) return false;
  return true;
}

TEST(IntervalSet, RandomOperationsMatchAModel) {
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 40; ++round) {
    interval_set set = new_interval_set();
    std::set<int64_t> model;
    std::uniform_int_distribution<int64_t> value(-60, 60);
    std::uniform_int_distribution<int64_t> width(-2, 12);
    for (int step = 0; step < 400; ++step) {
      const int64_t a = value(rng);
      const int64_t b = a + width(rng);
      if (rng() % 2) {
        const bool expected = a > b || !model_has_any(model, a, b);
        ASSERT_EQ(interval_set_add(set, a, b), expected) << a << ".." << b;
        if (expected)
          for (int64_t v = a; v <= b; ++v) model.insert(v);
      } else {
        const bool expected = a > b || model_has_all(model, a, b);
        ASSERT_EQ(interval_set_remove_range(set, a, b), expected) << a << ".." << b;
        if (expected)
          for (int64_t v = a; v <= b; ++v) model.erase(v);
      }
      const span_list runs = runs_of(model);
      ASSERT_EQ(contents(set), runs);
      ASSERT_EQ(set.count, static_cast<int64_t>(runs.size()));
      ASSERT_EQ(set.total, static_cast<int64_t>(model.size()));

      const int64_t probe = value(rng);
      int64_t from = 0, to = 0;
      const bool found = interval_set_find_from(set, probe, from, to);
      auto next = model.lower_bound(probe);
      ASSERT_EQ(found, next != model.end());
      if (found) {
        ASSERT_EQ(from, *next);
        int64_t last = *next;
        while (model.count(last + 1)) ++last;
        ASSERT_EQ(to, last);
      } else {
        ASSERT_EQ(from, 0);
        ASSERT_EQ(to, 0);
      }
    }
  }
}

}  // namespace
