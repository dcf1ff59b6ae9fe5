// The cache file and the spill files: rings of stream bytes on disk, so
// that queued data never has to stay in memory.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "net/channel_stream.h"

namespace {

// The ring starts of one slot's region: per channel its incoming ring, then
// its outgoing ring.
struct ring_layout {
  uint64_t incoming[CHANNEL_COUNT];
  uint64_t outgoing[CHANNEL_COUNT];
  constexpr ring_layout() : incoming(), outgoing() {
    uint64_t p = 0;
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
      incoming[ch] = p;
      p += CHANNEL_QUEUE_CAPACITY[ch];
      outgoing[ch] = p;
      p += CHANNEL_QUEUE_CAPACITY[ch];
    }
  }
};
constexpr ring_layout layout;

constexpr bool rings_are_sound() {
  uint64_t total = 0;
  for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
    const uint32_t size = CHANNEL_QUEUE_CAPACITY[ch];
    if ((size & (size - 1)) != 0) return false;
    if (uint64_t(CHANNEL_MAX_JOB_SIZE[ch]) + 13 > size) return false;
    total += 2ull * size;
  }
  return total == CACHE_REGION_SIZE;
}
static_assert(rings_are_sound(), "ring sizes: powers of two holding a largest record");
static_assert(layout.incoming[7] == 78129152 && layout.outgoing[7] == 111683584);

std::string cache_file_name(const std::string& folder, uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "net.cache.%u.tmp", number);
  return folder + "/" + name;
}

// A whole transfer at a file position; false when the file fails.
bool write_all(int fd, const uint8_t* p, size_t n, uint64_t pos) {
  while (n > 0) {
    ssize_t w = pwrite(fd, p, n, off_t(pos));
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
    pos += uint64_t(w);
  }
  return true;
}

bool read_all(int fd, uint8_t* p, size_t n, uint64_t pos) {
  while (n > 0) {
    ssize_t r = pread(fd, p, n, off_t(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {  // never written: the file is sparse
      std::memset(p, 0, n);
      return true;
    }
    p += r;
    n -= size_t(r);
    pos += uint64_t(r);
  }
  return true;
}

}  // namespace

uint64_t cache_ring_base(uint32_t slot, int ch, bool incoming) {
  return uint64_t(slot) * CACHE_REGION_SIZE +
         (incoming ? layout.incoming[ch] : layout.outgoing[ch]);
}

int ring_write(int fd, std::span<const uint8_t> bytes, uint32_t& offset, uint64_t base,
               uint32_t ring_size) {
  const uint32_t at = offset & (ring_size - 1);
  const size_t first = std::min<size_t>(bytes.size(), ring_size - at);
  if (!write_all(fd, bytes.data(), first, base + at)) return -1;
  if (!write_all(fd, bytes.data() + first, bytes.size() - first, base)) return -1;
  offset += uint32_t(bytes.size());
  return 0;
}

int ring_read(int fd, std::span<uint8_t> bytes, uint32_t& offset, uint64_t base,
              uint32_t ring_size) {
  const uint32_t at = offset & (ring_size - 1);
  const size_t first = std::min<size_t>(bytes.size(), ring_size - at);
  if (!read_all(fd, bytes.data(), first, base + at)) return -1;
  if (!read_all(fd, bytes.data() + first, bytes.size() - first, base)) return -1;
  offset += uint32_t(bytes.size());
  return 0;
}

namespace {

// Bytes between the page boundary below a slot's region and its start.
uint64_t region_lead(uint32_t slot) {
  static const uint64_t page_size = uint64_t(sysconf(_SC_PAGESIZE));
  return (uint64_t(slot) * CACHE_REGION_SIZE) % page_size;
}

// The slot's mapped region, mapping it (and growing the file over it)
// on first use; cache_unmappable() when that fails.
uint8_t* cache_region(net_transport& t, uint32_t slot) {
  uint8_t* region = t.cache_regions[slot].load(std::memory_order_acquire);
  if (region != nullptr) return region;
  checked_lock g(t.cache_map_lock);
  region = t.cache_regions[slot].load(std::memory_order_relaxed);
  if (region != nullptr) return region;
  region = cache_unmappable();
  const uint64_t start = uint64_t(slot) * CACHE_REGION_SIZE;
  if (slot >= NET_MAPPED_SLOTS) {
    t.cache_regions[slot].store(region, std::memory_order_release);
    return region;
  }
  struct stat st {};
  // A mapped page past the file's end cannot be touched: the file covers
  // the region first (sparse, as the calls leave it).
  if (t.cache_fd >= 0 && fstat(t.cache_fd, &st) == 0 &&
      (uint64_t(st.st_size) >= start + CACHE_REGION_SIZE ||
       ftruncate(t.cache_fd, off_t(start + CACHE_REGION_SIZE)) == 0)) {
    // Regions are 2 KB multiples: the mapping starts at the page below.
    const uint64_t lead = region_lead(slot);
    void* p = mmap(nullptr, CACHE_REGION_SIZE + lead, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_NORESERVE, t.cache_fd, off_t(start - lead));
    if (p != MAP_FAILED) region = static_cast<uint8_t*>(p) + lead;
  }
  t.cache_regions[slot].store(region, std::memory_order_release);
  return region;
}

uint64_t ring_start_in_region(int ch, bool incoming) {
  return incoming ? layout.incoming[ch] : layout.outgoing[ch];
}

}  // namespace

void unmap_cache_regions(net_transport& t) {
  for (uint32_t s = 0; s < CONNECTION_SLOTS; ++s) {
    uint8_t* region = t.cache_regions[s].exchange(nullptr);
    if (region != nullptr && region != cache_unmappable())
      munmap(region - region_lead(s), CACHE_REGION_SIZE + region_lead(s));
  }
}

namespace {

// A write into the mapped ring at ring position at (n bytes, not past the
// ring's end). The first touch of a mapped page reads it from the file, and
// a page never written is a hole that the kernel zeroes first; a call that
// covers whole pages skips that read. So the whole pages of a large write
// go by one call, the same page cache the mapping shows, and only the
// partial pages at its ends by copies.
bool mapped_ring_write(net_transport& t, uint8_t* ring, uint64_t ring_base, uint32_t at,
                       const uint8_t* bytes, size_t n) {
  static const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  const uint64_t position = ring_base + at;
  const uint64_t head = std::min<uint64_t>((page - position % page) % page, n);
  const uint64_t whole = (n - head) / page * page;
  if (whole < cache_write_call_bytes) {
    std::memcpy(ring + at, bytes, n);
    return true;
  }
  std::memcpy(ring + at, bytes, head);
  if (!write_all(t.cache_fd, bytes + head, whole, position + head)) return false;
  std::memcpy(ring + at + head + whole, bytes + head + whole, n - head - whole);
  return true;
}

}  // namespace

int cache_write(net_transport& t, uint32_t slot, int ch, bool incoming,
                std::span<const uint8_t> bytes, uint32_t& offset) {
  const uint32_t size = CHANNEL_QUEUE_CAPACITY[ch];
  uint8_t* region = cache_region(t, slot);
  const uint64_t base = cache_ring_base(slot, ch, incoming);
  if (region == cache_unmappable()) return ring_write(t.cache_fd, bytes, offset, base, size);
  uint8_t* ring = region + ring_start_in_region(ch, incoming);
  const uint32_t at = offset & (size - 1);
  const size_t first = std::min<size_t>(bytes.size(), size - at);
  if (!mapped_ring_write(t, ring, base, at, bytes.data(), first) ||
      !mapped_ring_write(t, ring, base, 0, bytes.data() + first, bytes.size() - first))
    return -1;
  offset += uint32_t(bytes.size());
  return 0;
}

int cache_read(net_transport& t, uint32_t slot, int ch, bool incoming, std::span<uint8_t> bytes,
               uint32_t& offset) {
  const uint32_t size = CHANNEL_QUEUE_CAPACITY[ch];
  uint8_t* region = cache_region(t, slot);
  if (region == cache_unmappable())
    return ring_read(t.cache_fd, bytes, offset, cache_ring_base(slot, ch, incoming), size);
  const uint8_t* ring = region + ring_start_in_region(ch, incoming);
  const uint32_t at = offset & (size - 1);
  const size_t first = std::min<size_t>(bytes.size(), size - at);
  std::memcpy(bytes.data(), ring + at, first);
  if (first < bytes.size()) std::memcpy(bytes.data() + first, ring, bytes.size() - first);
  offset += uint32_t(bytes.size());
  return 0;
}

void cache_prepare_ahead(net_transport& t, uint32_t slot, int ch, bool incoming, uint32_t offset,
                         uint32_t& prepared) {
  // A kernel without the call (before 5.14) leaves the faults where they were.
  static std::atomic<bool> refused{false};
  const uint32_t size = CHANNEL_QUEUE_CAPACITY[ch];
  // Small rings have all their pages present after their first round.
  if (slot >= NET_MAPPED_SLOTS || size < 4 * NET_CACHE_AHEAD ||
      refused.load(std::memory_order_relaxed))
    return;
  if (uint32_t(prepared - offset) <= NET_CACHE_AHEAD && prepared - offset >= NET_CACHE_AHEAD / 2)
    return;
  uint8_t* region = t.cache_regions[slot].load(std::memory_order_acquire);
  if (region == nullptr || region == cache_unmappable()) return;
  static const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  // From the first page not yet made ready (or the current one), to the
  // page end past the window; at the ring's end on at its start.
  uint32_t from = uint32_t(prepared - offset) <= NET_CACHE_AHEAD ? prepared : offset;
  const uint32_t to = offset + NET_CACHE_AHEAD;
  uint8_t* ring = region + ring_start_in_region(ch, incoming);
  while (seq_after(to, from)) {
    const uint32_t at = from & (size - 1);
    const uint32_t n = std::min(to - from, size - at);
    const uintptr_t start = reinterpret_cast<uintptr_t>(ring + at) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(ring + at + n) + page - 1) / page * page;
    if (madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) != 0) {
      // Any other failure (no memory now) leaves these pages to their faults.
      if (errno == EINVAL) refused.store(true, std::memory_order_relaxed);
      break;
    }
    from += n;
  }
  prepared = to;
}

const uint8_t* cache_view(net_transport& t, uint32_t slot, int ch, bool incoming, uint32_t offset,
                          uint32_t n) {
  const uint32_t size = CHANNEL_QUEUE_CAPACITY[ch];
  uint8_t* region = cache_region(t, slot);
  const uint32_t at = offset & (size - 1);
  if (region == cache_unmappable() || n > size - at) return nullptr;
  return region + ring_start_in_region(ch, incoming) + at;
}

int create_cache_file(const std::string& folder, uint32_t& number) {
  for (uint32_t n = 0; n < 1000; ++n) {
    const std::string name = cache_file_name(folder, n);
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    // Held while the name exists, so a starting process's clean-up leaves it.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    fcntl(fd, F_OFD_SETLK, &lock);
    unlink(name.c_str());
    number = n;
    return fd;
  }
  return -1;
}

void delete_leftover_cache_files(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    unsigned n;
    char tail[8];
    if (std::sscanf(e->d_name, "net.cache.%u.%7s", &n, tail) != 2 || std::strcmp(tail, "tmp") != 0)
      continue;
    const std::string name = folder + "/" + e->d_name;
    int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) unlink(name.c_str());
    close(fd);
  }
  closedir(dir);
}
