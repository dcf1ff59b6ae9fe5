// The program's packed blobs (own resources of type 100): meshes of the
// default inventory, the meshes the editor adds, a few tables.
//
// stored_blob:
//   0-3  value, u32 little-endian: for a mesh part the decoded entry count
//   4    method: 0 stored, anything else a raw deflate stream (RFC 1951)
//   5-   body
// A stored mesh is the pair N (even), N + 1: vertex entries of
// MESH_VERTEX_ENTRY_SIZE bytes (x, y, z f32 mm, group u32, weight f32,
// 12 zero bytes), then corner entries of MESH_CORNER_ENTRY_SIZE bytes
// (vertex index u32, u, v f32), three corners a triangle.
#pragma once

#include <cstdint>
#include <span>

inline constexpr int STORED_BLOB_HEADER_SIZE = 4;  // the value, before the method byte
inline constexpr uint32_t MESH_VERTEX_ENTRY_SIZE = 32;
inline constexpr uint32_t MESH_CORNER_ENTRY_SIZE = 12;
inline constexpr uint32_t MESH_VERTEX_CAPACITY = 1536000;  // 48,000 vertex entries
inline constexpr uint32_t MESH_CORNER_CAPACITY = 1440000;  // 120,000 corner entries

// A blob whose decoded length is not its value times its entry size.
inline constexpr int STORED_BLOB_CORRUPT = -20;

// Decodes body (from the method byte on) into buffer and sets produced.
// Stored: the bytes after the method byte, which must fit the buffer.
// Compressed: inflated, anything past the buffer's room dropped; a corrupt
// stream gives produced 0 and the inflater's negative code. An empty body,
// or a stored one larger than the buffer, is a programming error (these
// blobs are part of the program) that stops the process.
[[nodiscard]] int decode_stored_blob(std::span<const uint8_t> body, std::span<uint8_t> buffer,
                                     uint32_t& produced);

// Finds own resource `number`, writes its value field and decodes its body
// into buffer. Returns the decoded length, or a negative code after a trace
// line. A missing resource is a failed check.
[[nodiscard]] int load_resource_converted(int number, uint32_t& value, std::span<uint8_t> buffer);

// load_resource_converted for a blob of entries of entry_size bytes: the
// entry count in count. A blob whose decoded length is not value x
// entry_size (counted in 64 bits) is traced as corrupt and gives
// STORED_BLOB_CORRUPT with count 0.
[[nodiscard]] int load_resource_entries(int number, uint32_t entry_size, std::span<uint8_t> buffer,
                                        uint32_t& count);
