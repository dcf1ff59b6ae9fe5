#include "core/output_buffer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../platform/temp_folder.h"

namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(OutputBuffer, GrowthRule) {
  struct row {
    std::vector<size_t> writes;
    size_t array, length;
  } rows[] = {
      {{5000}, 16384, 5000},  // 5,000 rounded up to 8,192, doubled
      {{4096}, 8192, 4096},   // 4,096 stays 4,096, doubled
      {{1}, 8192, 1},
      {{0}, 0, 0},                     // nothing to fit: the array stays empty
      {{8192, 1}, 16384, 8193},        // the second write still fits
      {{4096, 4096, 1}, 24576, 8193},  // 8,193 rounded up to 12,288, doubled
      {{100000}, 204800, 100000},
  };
  for (const row& r : rows) {
    output_buffer b;
    output_buffer_to_memory(b);
    std::vector<uint8_t> expected;
    uint8_t seed = 1;
    for (size_t n : r.writes) {
      std::vector<uint8_t> data = pattern(n, seed++);
      EXPECT_EQ(buffer_write(b, data), static_cast<int64_t>(n));
      expected.insert(expected.end(), data.begin(), data.end());
    }
    EXPECT_EQ(b.bytes.size(), r.array) << r.writes.size();
    EXPECT_EQ(b.length, r.length);
    EXPECT_EQ(b.position, r.length);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.bytes.begin()));
  }
}

TEST(OutputBuffer, RewritingKeepsTheLength) {
  output_buffer b;
  output_buffer_to_memory(b);
  std::vector<uint8_t> data = pattern(300, 9);
  buffer_write(b, data);
  b.position = 10;  // a writer patching a header it wrote earlier
  ASSERT_EQ(buffer_put_u16_le(0xBEEF, b), 0);
  EXPECT_EQ(b.length, 300u);
  EXPECT_EQ(b.position, 12u);
  EXPECT_EQ(b.bytes[10], 0xEF);
  EXPECT_EQ(b.bytes[11], 0xBE);
  EXPECT_EQ(b.bytes[12], data[12]);
}

TEST(OutputBuffer, CopiesLinearlyInAll) {
  // Geometric growth: the arrays made while writing n bytes one at a time
  // add up to less than a few times n.
  output_buffer b;
  output_buffer_to_memory(b);
  uint64_t allocated = 0;
  size_t last = 0;
  for (int i = 0; i < 1000000; ++i) {
    ASSERT_EQ(buffer_put_byte(static_cast<uint8_t>(i), b), 0);
    if (b.bytes.size() != last) allocated += (last = b.bytes.size());
  }
  EXPECT_LT(allocated, 5u * 1000000);
  EXPECT_EQ(b.length, 1000000u);
  EXPECT_EQ(b.bytes[999999], static_cast<uint8_t>(999999));
}

TEST(OutputBuffer, RefusesToWrapThePosition) {
  output_buffer b;
  output_buffer_to_memory(b);
  b.position = UINT32_MAX;  // one byte short of the 32-bit end
  uint8_t two[2] = {1, 2};
  EXPECT_EQ(buffer_write(b, two), OUTPUT_BUFFER_BYTE_NOT_WRITTEN);
  EXPECT_EQ(b.position, UINT32_MAX);
  EXPECT_TRUE(b.bytes.empty());
}

TEST(OutputBuffer, FileMode) {
  temp_folder dir;
  os_file f;
  ASSERT_EQ(file_create(dir / "out.bin", FILE_SHARE_READ_ACCESS, f), 0);
  output_buffer b;
  output_buffer_to_file(b, f);
  std::vector<uint8_t> data = pattern(5000, 3);
  EXPECT_EQ(buffer_write(b, data), 5000);
  EXPECT_EQ(buffer_put_byte(0x42, b), 0);
  EXPECT_EQ(buffer_put_u16_le(0x1234, b), 0);
  EXPECT_TRUE(b.bytes.empty());
  EXPECT_EQ(b.length, 5003u);
  file_close(f);
  std::ifstream in(dir / "out.bin", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string got = s.str();
  data.push_back(0x42);
  data.push_back(0x34);
  data.push_back(0x12);
  EXPECT_EQ(got, std::string(data.begin(), data.end()));
}

TEST(OutputBuffer, FailedFileWriteGivesMinus36ForAByte) {
  temp_folder dir;
  os_file f;
  ASSERT_EQ(file_create(dir / "out.bin", FILE_SHARE_READ_ACCESS, f), 0);
  output_buffer b;
  output_buffer_to_file(b, f);
  file_close(f);  // writes now fail
  EXPECT_LT(buffer_write(b, pattern(10, 0)), 0);
  EXPECT_EQ(buffer_put_byte(1, b), OUTPUT_BUFFER_BYTE_NOT_WRITTEN);
  EXPECT_EQ(buffer_put_u16_le(1, b), OUTPUT_BUFFER_BYTE_NOT_WRITTEN);
  EXPECT_EQ(b.length, 0u);
}

}  // namespace
