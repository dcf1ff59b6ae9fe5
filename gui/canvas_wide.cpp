// The canvas's long fills, copies and grey expansions with 32-byte stores
// aligned to 32 bytes, for the processors that have AVX2 (chosen at run
// time: the build targets base x86-64). A paint at scale 2 writes several
// megabytes that are not in the cache; each store waits in the store queue
// for its cache line, so the bytes a store carries decide how many lines
// are fetched at once.
#include "gui/canvas.h"

#include "core/cpu_features.h"

#if KEROVA_CANVAS_WIDE
#include <immintrin.h>

bool canvas_wide_stores_detected() {
  return cpu_has(cpu_feature::avx2);
}

__attribute__((target("avx2"))) void fill_canvas_pixels_wide(uint32_t* out, size_t count,
                                                             uint32_t pixel) {
  const __m256i v = _mm256_set1_epi32(static_cast<int32_t>(pixel));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  size_t i = (32 - (reinterpret_cast<uintptr_t>(out) & 31)) >> 2;
  // A cache line a step.
  for (; i + 32 <= count; i += 32) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i + 8), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i + 16), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i + 24), v);
  }
  if (i + 16 <= count) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i + 8), v);
    i += 16;
  }
  if (i + 8 <= count) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i), v);
    i += 8;
  }
  // The last few as one store ending at the end (overlapping what is set).
  if (i < count) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count - 8), v);
}

__attribute__((target("avx2"))) void copy_canvas_pixels_wide(uint32_t* out, const uint32_t* in,
                                                             size_t count) {
  auto load = [in](size_t i) __attribute__((target("avx2"))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
  };
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), load(0));
  size_t i = (32 - (reinterpret_cast<uintptr_t>(out) & 31)) >> 2;
  for (; i + 32 <= count; i += 32) {
    const __m256i a = load(i), b = load(i + 8), d = load(i + 16), e = load(i + 24);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i + 8), b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i + 16), d);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i + 24), e);
  }
  if (i + 16 <= count) {
    const __m256i a = load(i), b = load(i + 8);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i + 8), b);
    i += 16;
  }
  if (i + 8 <= count) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i), load(i));
    i += 8;
  }
  if (i < count) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count - 8), load(count - 8));
}

__attribute__((target("avx2"))) void expand_grey_pixels_wide(uint32_t* out, const uint8_t* in,
                                                             size_t count) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  // Eight levels in both 128-bit lanes; the low lane spreads levels 0-3
  // into the three colour bytes of their pixels, the high lane levels 4-7.
  // clang-format off
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1,
                                          4, 4, 4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1);
  // clang-format on
  auto eight = [&](size_t i) __attribute__((target("avx2"))) {
    uint64_t w;
    memcpy(&w, in + i, sizeof w);
    const __m256i x = _mm256_set1_epi64x(static_cast<int64_t>(w));
    return _mm256_or_si256(_mm256_shuffle_epi8(x, spread), alpha);
  };
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), eight(0));
  size_t i = (32 - (reinterpret_cast<uintptr_t>(out) & 31)) >> 2;
  for (; i + 16 <= count; i += 16) {
    const __m256i a = eight(i), b = eight(i + 8);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i + 8), b);
  }
  if (i + 8 <= count) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + i), eight(i));
    i += 8;
  }
  if (i < count) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count - 8), eight(count - 8));
}

#endif
