// Container key lists: empty names are never added, repeats keep the order
// of their last occurrences.
#include "client/world/container_keys.h"

#include <gtest/gtest.h>

#include <random>

namespace {

container_signature sig(uint8_t b) {
  container_signature s{};
  s[3] = b;
  return s;
}

TEST(container_keys, a_zero_signature_is_never_added) {
  std::vector<container_key_entry> list;
  add_container_key(list, {1, {}});
  add_container_key(list, {0, {}});
  EXPECT_TRUE(list.empty());
  add_container_key(list, {1, sig(7)});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (container_key_entry{1, sig(7)}));
}

TEST(container_keys, repeats_keep_the_order_of_last_occurrences) {
  const container_signature s = sig(1), t = sig(2);
  struct dedupe_case {
    std::vector<container_key_entry> in, out;
  } cases[] = {
      {{{1, s}, {2, t}, {1, s}}, {{2, t}, {1, s}}},
      {{{1, s}, {2, s}, {1, t}}, {{1, s}, {2, s}, {1, t}}},  // type and signature both count
      {{{1, s}, {1, s}, {1, s}}, {{1, s}}},
      {{{2, t}, {1, s}, {2, t}, {1, s}, {3, t}}, {{2, t}, {1, s}, {3, t}}},
      {{}, {}},
  };
  for (dedupe_case& c : cases) {
    remove_duplicate_keys(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

// The rule as written: entry i goes when a later entry equals it, and the
// same position is looked at again.
std::vector<container_key_entry> quadratic_dedupe(std::vector<container_key_entry> list) {
  for (size_t i = 0; i < list.size();) {
    bool later = false;
    for (size_t j = i + 1; j < list.size() && !later; ++j) later = list[j] == list[i];
    if (later)
      list.erase(list.begin() + ptrdiff_t(i));
    else
      ++i;
  }
  return list;
}

TEST(container_keys, random_lists_agree_with_the_pairwise_rule) {
  std::mt19937 random(58);
  for (int round = 0; round < 200; ++round) {
    std::vector<container_key_entry> list;
    size_t n = random() % 40;
    for (size_t k = 0; k < n; ++k)
      add_container_key(list, {uint8_t(random() % 3), sig(uint8_t(random() % 6))});
    std::vector<container_key_entry> want = quadratic_dedupe(list);
    remove_duplicate_keys(list);
    EXPECT_EQ(list, want);
  }
}

}  // namespace
