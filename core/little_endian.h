// Little-endian loads and stores at any byte address: the one set through
// which stored rows, wire records, file headers, checksums and ciphers read
// and write their fields. Each is a single unaligned move on a little-endian
// machine and a move with a byte swap on a big-endian one.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace little_endian_detail {

inline uint16_t swap(uint16_t v) {
  return std::endian::native == std::endian::little ? v : __builtin_bswap16(v);
}
inline uint32_t swap(uint32_t v) {
  return std::endian::native == std::endian::little ? v : __builtin_bswap32(v);
}
inline uint64_t swap(uint64_t v) {
  return std::endian::native == std::endian::little ? v : __builtin_bswap64(v);
}

template <typename T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return swap(v);
}

template <typename T>
inline void store(uint8_t* p, T v) {
  v = swap(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace little_endian_detail

inline uint16_t load_u16(const uint8_t* p) { return little_endian_detail::load<uint16_t>(p); }
inline uint32_t load_u32(const uint8_t* p) { return little_endian_detail::load<uint32_t>(p); }
inline uint64_t load_u64(const uint8_t* p) { return little_endian_detail::load<uint64_t>(p); }
inline int16_t load_i16(const uint8_t* p) { return int16_t(load_u16(p)); }
inline int32_t load_i32(const uint8_t* p) { return int32_t(load_u32(p)); }
inline int64_t load_i64(const uint8_t* p) { return int64_t(load_u64(p)); }
// IEEE-754 single and double precision, as stored: the bits, not a conversion.
// Three-byte values, as pcode operands store them.
inline uint32_t load_u24(const uint8_t* p) { return uint32_t(load_u16(p)) | uint32_t(p[2]) << 16; }

inline float load_f32(const uint8_t* p) { return std::bit_cast<float>(load_u32(p)); }
inline double load_f64(const uint8_t* p) { return std::bit_cast<double>(load_u64(p)); }

inline void store_u16(uint8_t* p, uint16_t v) { little_endian_detail::store(p, v); }
inline void store_u32(uint8_t* p, uint32_t v) { little_endian_detail::store(p, v); }
inline void store_u64(uint8_t* p, uint64_t v) { little_endian_detail::store(p, v); }
inline void store_i16(uint8_t* p, int16_t v) { store_u16(p, uint16_t(v)); }
inline void store_i32(uint8_t* p, int32_t v) { store_u32(p, uint32_t(v)); }
inline void store_i64(uint8_t* p, int64_t v) { store_u64(p, uint64_t(v)); }
inline void store_f32(uint8_t* p, float v) { store_u32(p, std::bit_cast<uint32_t>(v)); }
inline void store_f64(uint8_t* p, double v) { store_u64(p, std::bit_cast<uint64_t>(v)); }

// Big-endian forms, for the formats that fix that order (PNG chunks, TIFF
// files written so, SHA-2 words).
inline uint16_t load_u16_be(const uint8_t* p) { return __builtin_bswap16(load_u16(p)); }
inline uint32_t load_u32_be(const uint8_t* p) { return __builtin_bswap32(load_u32(p)); }
inline uint64_t load_u64_be(const uint8_t* p) { return __builtin_bswap64(load_u64(p)); }
inline void store_u32_be(uint8_t* p, uint32_t v) { store_u32(p, __builtin_bswap32(v)); }
inline void store_u64_be(uint8_t* p, uint64_t v) { store_u64(p, __builtin_bswap64(v)); }
