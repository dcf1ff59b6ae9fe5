// The cache file's rings through a slot's mapped region: the file holds
// exactly the bytes written (read back with pread, the file's own calls),
// across the ring's end, and slots beyond the mapped ones or whose region
// could not be mapped are read and written by calls with the same result.
#include <gtest/gtest.h>
#include <sys/resource.h>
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

// Page faults of this thread while one byte goes into each of the pages
// of the n ring bytes at offset (written through the mapped region).
long faults_writing_pages(net_transport& t, uint32_t slot, int ch, bool incoming, uint32_t offset,
                          uint32_t n) {
  static const uint32_t page = uint32_t(sysconf(_SC_PAGESIZE));
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  for (uint32_t i = 0; i < n; i += page) {
    uint32_t at = offset + i;
    const uint8_t one[1] = {uint8_t(i / page + 1)};
    if (cache_write(t, slot, ch, incoming, one, at) != 0) return -1;
  }
  getrusage(RUSAGE_THREAD, &after);
  return after.ru_minflt + after.ru_majflt - before.ru_minflt - before.ru_majflt;
}

// The pages ahead of a ring position are made ready (present and writable:
// writes to them no longer fault) once fewer than half of the window are,
// across the ring's end too, and keep their bytes; small rings and slots
// that are not mapped are left alone.
TEST(CacheFile, PagesAheadOfARingPositionAreMadeReadyAndKeepTheirBytes) {
  test_transport tt;
  net_transport& t = *tt.t;
  const uint32_t pages = NET_CACHE_AHEAD / uint32_t(sysconf(_SC_PAGESIZE));
  const std::vector<uint8_t> in = bytes_of(1500, 7);
  uint32_t at = 100000;
  ASSERT_EQ(cache_write(t, 3, 6, false, in, at), 0);
  uint32_t prepared = 0;
  cache_prepare_ahead(t, 3, 6, false, at, prepared);
  EXPECT_EQ(prepared, at + NET_CACHE_AHEAD);
  EXPECT_EQ(file_bytes(t.cache_fd, 3, 6, false, 100000, 1500), in);
  EXPECT_EQ(file_bytes(t.cache_fd, 3, 6, false, at, 4096), std::vector<uint8_t>(4096, 0));
  // Half the window still ahead: nothing to do; less than half: it moves on.
  cache_prepare_ahead(t, 3, 6, false, at + NET_CACHE_AHEAD / 2, prepared);
  EXPECT_EQ(prepared, at + NET_CACHE_AHEAD);
  cache_prepare_ahead(t, 3, 6, false, at + NET_CACHE_AHEAD / 2 + 1, prepared);
  EXPECT_EQ(prepared, at + NET_CACHE_AHEAD * 3 / 2 + 1);
  // Writes that ran past the window start again from where they are.
  const uint32_t far = at + 5 * NET_CACHE_AHEAD;
  cache_prepare_ahead(t, 3, 6, false, far, prepared);
  EXPECT_EQ(prepared, far + NET_CACHE_AHEAD);
  // Writes into pages made ready do not fault; into others they do, once
  // a page at least (sanitizers add faults of their own shadow to both, a
  // few more where a window spans two pieces).
  const long ready = faults_writing_pages(t, 3, 6, false, far, NET_CACHE_AHEAD);
  EXPECT_GE(faults_writing_pages(t, 3, 6, false, far + 2 * NET_CACHE_AHEAD, NET_CACHE_AHEAD),
            ready + long(pages / 2));
  // Across the ring's end and the 2^32 wrap of the offsets.
  const uint32_t end = 0u - 8192;
  uint32_t far_away = end - (1u << 20);
  ASSERT_EQ(cache_write(t, 2, 6, true, std::vector<uint8_t>{1}, far_away), 0);
  prepared = 0;
  cache_prepare_ahead(t, 2, 6, true, end, prepared);
  EXPECT_EQ(prepared, end + NET_CACHE_AHEAD);
  EXPECT_EQ(file_bytes(t.cache_fd, 2, 6, true, end, NET_CACHE_AHEAD),
            std::vector<uint8_t>(NET_CACHE_AHEAD, 0));
  const long wrapped = faults_writing_pages(t, 2, 6, true, end, NET_CACHE_AHEAD);
  EXPECT_GE(faults_writing_pages(t, 2, 6, true, end - (4u << 20), NET_CACHE_AHEAD),
            wrapped + long(pages / 2));
  // Channel 5's ring of 1 KB and slot 9 (by calls) are left as they are.
  prepared = 0;
  cache_prepare_ahead(t, 3, 5, true, 10, prepared);
  EXPECT_EQ(prepared, 0u);
  cache_prepare_ahead(t, 9, 6, true, 10, prepared);
  EXPECT_EQ(prepared, 0u);
}

}  // namespace
