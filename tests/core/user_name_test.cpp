#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/user_name.h"

namespace {

void put_name(std::array<uint8_t, user_names_block_size>& block, size_t at,
              std::u16string_view name, uint32_t number) {
  for (size_t i = 0; i < name.size() && i < 24; ++i) {
    block[at + 2 * i] = static_cast<uint8_t>(name[i]);
    block[at + 2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
  for (int i = 0; i < 4; ++i) block[at + 48 + i] = static_cast<uint8_t>(number >> (8 * i));
}

struct name_case {
  std::u16string current;
  uint32_t current_number;
  std::u16string previous;
  uint32_t previous_number;
  std::u16string expected;
};

TEST(UserName, FormatsCurrentAndPreviousNames) {
  const std::u16string full(24, u'W');
  const name_case cases[] = {
      {u"Bob", 0, u"", 0, u"Bob"},
      {u"Bob", 7, u"", 0, u"Bob7"},
      {u"Bob", 7, u"Al", 0, u"Bob7 (Al)"},
      {u"Bob", 0, u"Al", 42, u"Bob (Al42)"},
      {u"", 5, u"", 9, u"5"},  // an empty previous name leaves out its number too
      {u"\u00e9t\u00e9", 1, u"\U0001F600", 2, u"\u00e9t\u00e91 (\U0001F6002)"},
      // Both names filling their fields, without a zero unit, and the largest numbers: 71
      // characters.
      {full, 4294967295u, full, 4294967295u, full + u"4294967295 (" + full + u"4294967295)"},
  };
  for (const name_case& c : cases) {
    std::array<uint8_t, user_names_block_size> block{};
    put_name(block, 0, c.current, c.current_number);
    put_name(block, 52, c.previous, c.previous_number);
    char16_t out[user_name_max + 1];
    size_t n = format_user_name(out, block);
    EXPECT_EQ(std::u16string(out, n), c.expected);
    EXPECT_EQ(out[n], 0);
    EXPECT_LE(n, user_name_max);
  }
}

TEST(UserName, StopsAtTheFirstZeroUnit) {
  std::array<uint8_t, user_names_block_size> block{};
  put_name(block, 0, u"Ann", 0);
  block[8] = 'x';  // after the zero unit at 6
  char16_t out[user_name_max + 1];
  EXPECT_EQ(std::u16string(out, format_user_name(out, block)), u"Ann");
}

}  // namespace
