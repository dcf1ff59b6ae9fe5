// The cache file and the spill files: rings of stream bytes on disk, so
// that queued data never has to stay in memory.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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
