#include "core/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

TEST(Resources, EmbeddedBytesAreTheFile) {
  std::ifstream in(std::string(KEROVA_SOURCE_DIR) + "/resources/5000.100.emoticons.bmp",
                   std::ios::binary);
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(file.empty());
  const uint8_t* data = lock_resource(5000, RESOURCE_TYPE_OWN);
  size_t size = lock_resource_with_size(5000, RESOURCE_TYPE_OWN);
  ASSERT_EQ(size, file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), data));
}

TEST(Resources, MissingIsAFailedCheck) {
  EXPECT_EQ(find_resource(5000, 99), nullptr);
  EXPECT_EQ(find_resource(4999, RESOURCE_TYPE_OWN), nullptr);
  EXPECT_DEATH(lock_resource(4999, RESOURCE_TYPE_OWN), "lock_resource");
  EXPECT_DEATH(lock_resource_with_size(5000, 1), "lock_resource");
}
