#include "gui/picture_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace {

constexpr size_t HUGE_PAGE = 2 << 20;

size_t mapped_bytes(size_t bytes) { return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }

}  // namespace

void* allocate_picture_memory(size_t bytes) {
  if (bytes < PICTURE_HUGE_BYTES) {
    void* p = std::aligned_alloc(64, (bytes + 63) & ~size_t{63});
    if (p == nullptr && bytes > 0) throw std::bad_alloc();
    return p;
  }
  // Mapped one huge page longer than needed, then cut to a huge page's alignment.
  const size_t size = mapped_bytes(bytes);
  void* mapped = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + HUGE_PAGE - 1) & ~uintptr_t{HUGE_PAGE - 1};
  if (aligned > start) munmap(mapped, aligned - start);
  munmap(reinterpret_cast<void*>(aligned + size), start + HUGE_PAGE - aligned);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void free_picture_memory(void* memory, size_t bytes) {
  if (bytes < PICTURE_HUGE_BYTES) {
    std::free(memory);
    return;
  }
  munmap(memory, mapped_bytes(bytes));
}
