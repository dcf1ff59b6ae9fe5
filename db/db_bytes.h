// Little-endian field access for the byte layouts of database blocks.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t load_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t load_u32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t load_u64(const uint8_t* p) { return uint64_t(load_u32(p)) | (uint64_t(load_u32(p + 4)) << 32); }
inline int64_t load_i64(const uint8_t* p) { return int64_t(load_u64(p)); }

inline void store_u16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void store_u32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
inline void store_u64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}
inline void store_i64(uint8_t* p, int64_t v) { store_u64(p, uint64_t(v)); }
