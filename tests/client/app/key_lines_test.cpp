// The key lines of standard input: what a line must hold to become a key.
#include "client/app/key_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

TEST(key_lines_test, only_a_key_word_and_one_whole_number_make_a_key) {
  struct row {
    std::string_view line;
    std::optional<uint32_t> code;
  };
  const row rows[] = {
      {"key 524326", 0x80026u},         {"key 0x80026", 0x80026u},
      {"key 0X180026\r", 0x180026u},    {"key 4294967295", 0xFFFFFFFFu},
      {"key 4294967296", std::nullopt},  // beyond 32 bits
      {"key 0x", std::nullopt},         {"key ", std::nullopt},
      {"key -1", std::nullopt},         {"key 12 ", std::nullopt},
      {"key 12x", std::nullopt},        {"keys 12", std::nullopt},
      {"KEY 12", std::nullopt},         {"", std::nullopt},
  };
  for (const row& r : rows) EXPECT_EQ(parse_key_line(r.line), r.code) << r.line;
}
