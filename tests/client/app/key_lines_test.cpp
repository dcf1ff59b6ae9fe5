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

TEST(key_lines_test, a_view_line_names_one_avatar_id) {
  struct row {
    std::string_view line;
    std::optional<uint16_t> avatar;
  };
  const row rows[] = {
      {"view 5", 5},          {"view 65535\r", 65535},   {"view 65536", std::nullopt},
      {"view -1", std::nullopt}, {"view 0x10", std::nullopt}, {"view ", std::nullopt},
      {"view 7 ", std::nullopt}, {"key 7", std::nullopt},     {"View 7", std::nullopt},
  };
  for (const row& r : rows) EXPECT_EQ(parse_view_line(r.line), r.avatar) << r.line;
}
