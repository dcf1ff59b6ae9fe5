// Packed blobs: stored and deflated bodies, the latter made by zlib (raw
// deflate, windowBits -15), truncation at the capacity and corrupt streams.
#include "scene/stored_blob.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> zlib_raw_deflate(const std::vector<uint8_t>& data, int level) {
  z_stream z{};
  EXPECT_EQ(Z_OK, deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY));
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Mesh-like data: float coordinates with repeats, compressible.
std::vector<uint8_t> sample(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i % 32 < 12 ? rng() % 8 : i % 32 >= 20 ? 0 : i);
  return v;
}

std::vector<uint8_t> body(uint8_t method, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b{method};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(StoredBlob, StoredBody) {
  std::vector<uint8_t> buffer(64, 0xEE);
  uint32_t produced = 99;
  ASSERT_EQ(0, decode_stored_blob(std::vector<uint8_t>{0}, buffer, produced));
  EXPECT_EQ(produced, 0u);  // the method byte alone: nothing
  ASSERT_EQ(0, decode_stored_blob(body(0, {1, 2, 3}), buffer, produced));
  EXPECT_EQ(produced, 3u);
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(buffer[3], 0xEE);
}

TEST(StoredBlobDeathTest, StoredBodyPastTheBufferStops) {
  std::vector<uint8_t> buffer(2);
  uint32_t produced;
  EXPECT_DEATH((void)decode_stored_blob(body(0, {1, 2, 3}), buffer, produced), "larger than");
  EXPECT_DEATH((void)decode_stored_blob({}, buffer, produced), "method byte");
}

TEST(StoredBlob, ZlibRawDeflateDecodes) {
  for (size_t n : {size_t(0), size_t(1), size_t(1000), size_t(39904), size_t(300000)}) {
    for (int level : {0, 1, 6, 9}) {
      std::vector<uint8_t> data = sample(n, uint32_t(n + level));
      std::vector<uint8_t> buffer(MESH_VERTEX_CAPACITY);
      uint32_t produced = 0;
      ASSERT_EQ(0, decode_stored_blob(body(1, zlib_raw_deflate(data, level)), buffer, produced));
      ASSERT_EQ(produced, n);
      ASSERT_TRUE(std::equal(data.begin(), data.end(), buffer.begin())) << n << " " << level;
    }
  }
}

TEST(StoredBlob, DeflatedBodyIsTruncatedAtTheCapacity) {
  std::vector<uint8_t> data = sample(100000, 3);
  std::vector<uint8_t> buffer(4096 + 8, 0xEE);
  uint32_t produced = 0;
  ASSERT_EQ(0, decode_stored_blob(body(7, zlib_raw_deflate(data, 6)),
                                  std::span(buffer).first(4096), produced));
  EXPECT_EQ(produced, 4096u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4096, buffer.begin()));
  EXPECT_EQ(buffer[4096], 0xEE);  // nothing written past the room
}

TEST(StoredBlob, CorruptStreamsProduceNothing) {
  std::vector<uint8_t> data = sample(20000, 4);
  std::vector<uint8_t> packed = zlib_raw_deflate(data, 6);
  std::vector<uint8_t> buffer(30000);
  uint32_t produced = 77;
  std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
  EXPECT_LT(decode_stored_blob(body(1, cut), buffer, produced), 0);
  EXPECT_EQ(produced, 0u);
  EXPECT_LT(decode_stored_blob(std::vector<uint8_t>{1, 0xFF, 0xFF}, buffer, produced), 0);  // type 3
  EXPECT_EQ(produced, 0u);
}

}  // namespace

namespace {

TEST(StoredBlob, DefaultCubeMeshPair) {
  std::vector<uint8_t> vertices(MESH_VERTEX_CAPACITY), corners(MESH_CORNER_CAPACITY);
  uint32_t vertex_count = 0, corner_count = 0;
  ASSERT_EQ(24 * 32, load_resource_entries(3000, MESH_VERTEX_ENTRY_SIZE, vertices, vertex_count));
  ASSERT_EQ(36 * 12, load_resource_entries(3001, MESH_CORNER_ENTRY_SIZE, corners, corner_count));
  EXPECT_EQ(vertex_count, 24u);
  EXPECT_EQ(corner_count, 36u);
  for (uint32_t i = 0; i < corner_count; ++i) {
    uint32_t index = uint32_t(corners[12 * i]) | uint32_t(corners[12 * i + 1]) << 8 |
                     uint32_t(corners[12 * i + 2]) << 16 | uint32_t(corners[12 * i + 3]) << 24;
    EXPECT_LT(index, vertex_count);
  }
  float weight;
  std::memcpy(&weight, &vertices[16], 4);
  EXPECT_EQ(weight, 1.0f);
}

TEST(StoredBlob, LengthAgainstValueTimesEntrySizeIsChecked) {
  std::vector<uint8_t> buffer(MESH_VERTEX_CAPACITY);
  uint32_t count = 5;
  // 24 entries of 12 bytes would be 288 bytes, not the 768 decoded.
  EXPECT_EQ(STORED_BLOB_CORRUPT, load_resource_entries(3000, 12, buffer, count));
  EXPECT_EQ(count, 0u);
  // Cut at a small buffer the length falls short too.
  EXPECT_EQ(STORED_BLOB_CORRUPT,
            load_resource_entries(3000, MESH_VERTEX_ENTRY_SIZE, std::span(buffer).first(100), count));
}

}  // namespace
