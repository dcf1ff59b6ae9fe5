// The cache file's rings through a slot's mapped region: the file holds
// exactly the bytes written (read back with pread, the file's own calls),
// across the ring's end, and slots beyond the mapped ones or whose region
// could not be mapped are read and written by calls with the same result.
#include <gtest/gtest.h>
#include <unistd.h>

#include "net/channel_stream.h"
#include "net_test_util.h"

namespace {

std::vector<uint8_t> bytes_of(uint32_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t((i + seed) * 131 + (i >> 9));
  return v;
}

// The file's bytes of a ring at offset, read with pread as the calls left
// them (a hole reads as zeros).
std::vector<uint8_t> file_bytes(int fd, uint32_t slot, int ch, bool incoming, uint32_t offset,
                                uint32_t n) {
  std::vector<uint8_t> out(n, 0xee);
  const uint32_t size = CHANNEL_QUEUE_CAPACITY[ch];
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t at = cache_ring_base(slot, ch, incoming) + ((offset + i) & (size - 1));
    if (pread(fd, &out[i], 1, off_t(at)) != 1) out[i] = 0;
  }
  return out;
}

struct case_row {
  const char* what;
  uint32_t slot;
  int ch;
  bool incoming;
  uint32_t offset;  // stream offset of the write
  uint32_t length;
  bool mapped;
};

TEST(CacheFile, RingBytesReachTheFileAndComeBackMappedOrByCalls) {
  // clang-format off
  const case_row rows[] = {
      {"channel 6 outgoing, inside the ring",        3, 6, false, 1000,                 70000, true},
      {"channel 6 outgoing, across the ring's end",  3, 6, false, 33554432u - 300,       1000,  true},
      {"channel 2 incoming, across the 2^32 wrap",   0, 2, true,  0xffffff00u,          4096,  true},
      {"channel 5 incoming, the whole ring",         7, 5, true,  512,                  1024,  true},
      {"slot 1023 (by calls), channel 7 incoming",   1023, 7, true, 12345,              5000,  false},
      {"slot 9 (by calls), across the ring's end",   9, 0, false, 1048576u - 10,        600,   false},
      {"mapping failed, by calls",                   6, 4, true, 2097152u - 20,          900,   false},
  };
  // clang-format on
  test_transport tt;
  net_transport& t = *tt.t;
  for (const case_row& r : rows) {
    SCOPED_TRACE(r.what);
    if (!r.mapped && r.slot < NET_MAPPED_SLOTS) t.cache_regions[r.slot] = cache_unmappable();
    const std::vector<uint8_t> in = bytes_of(r.length, r.slot + uint32_t(r.ch));
    uint32_t at = r.offset;
    ASSERT_EQ(cache_write(t, r.slot, r.ch, r.incoming, in, at), 0);
    EXPECT_EQ(at, r.offset + r.length);
    EXPECT_EQ(t.cache_regions[r.slot].load() != cache_unmappable(), r.mapped);
    EXPECT_EQ(file_bytes(t.cache_fd, r.slot, r.ch, r.incoming, r.offset, r.length), in);
    std::vector<uint8_t> back(r.length);
    at = r.offset;
    ASSERT_EQ(cache_read(t, r.slot, r.ch, r.incoming, back, at), 0);
    EXPECT_EQ(back, in);
    const uint32_t size = CHANNEL_QUEUE_CAPACITY[r.ch];
    const bool in_one_piece = (r.offset & (size - 1)) + r.length <= size;
    const uint8_t* view = cache_view(t, r.slot, r.ch, r.incoming, r.offset, r.length);
    if (r.mapped && in_one_piece) {
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(view, view + r.length), in);
    } else {
      EXPECT_EQ(view, nullptr);
    }
  }
  // Neighbouring rings were not touched.
  EXPECT_EQ(file_bytes(t.cache_fd, 3, 6, true, 1000, 64), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(file_bytes(t.cache_fd, 3, 7, false, 0, 64), std::vector<uint8_t>(64, 0));
}

// A region is mapped once, and the file then covers it.
TEST(CacheFile, ARegionIsMappedOnceAndTheFileCoversIt) {
  test_transport tt;
  net_transport& t = *tt.t;
  uint32_t at = 0;
  const std::vector<uint8_t> one{42};
  ASSERT_EQ(cache_write(t, 5, 3, true, one, at), 0);
  uint8_t* region = t.cache_regions[5].load();
  ASSERT_NE(region, nullptr);
  ASSERT_NE(region, cache_unmappable());
  at = 0;
  ASSERT_EQ(cache_write(t, 5, 3, true, one, at), 0);
  EXPECT_EQ(t.cache_regions[5].load(), region);
  EXPECT_EQ(t.cache_regions[4].load(), nullptr);
  EXPECT_GE(lseek(t.cache_fd, 0, SEEK_END), off_t(6 * CACHE_REGION_SIZE));
}

}  // namespace
