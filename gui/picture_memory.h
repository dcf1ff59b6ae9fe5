// Memory for window pictures. A picture at UI scale 2 is several
// megabytes, and its paint writes it in short row pieces a row apart, so
// with 4 KB pages nearly every row piece is another page to translate. From
// PICTURE_HUGE_BYTES on, the memory is mapped in 2 MB steps and the kernel
// is asked for huge pages before the first touch (it may refuse; the
// memory is the same to the program either way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t PICTURE_HUGE_BYTES = 1 << 20;

// Raw memory for bytes bytes, aligned to 64 bytes at least; throws
// std::bad_alloc when there is none.
void* allocate_picture_memory(size_t bytes);
void free_picture_memory(void* memory, size_t bytes);

template <class T>
struct picture_allocator {
  using value_type = T;
  picture_allocator() = default;
  template <class U>
  picture_allocator(const picture_allocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(allocate_picture_memory(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { free_picture_memory(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const picture_allocator<U>&) const {
    return true;
  }
};

using picture_pixels = std::vector<uint32_t, picture_allocator<uint32_t>>;
