// The header of a stored mesh container, as far as the server reads it: the
// 57-byte header, and in version 1 the 84-byte extension after it. The
// server copies these bytes; it reads only the version and the weight.
#pragma once

#include <cstdint>
#include <span>

constexpr uint32_t mesh_header_size = 57;
constexpr uint32_t mesh_extension_size = 84;
constexpr uint32_t mesh_header_version = 0;  // u8: 0 or 1
constexpr uint32_t mesh_header_weight = 5;   // u32, written by the object editor

// Copies the header and the extension (zeros for version 0): 0, or -1 when
// the bytes are shorter than the header (141 bytes for version 1) or the
// version is neither 0 nor 1; the outputs are zero then.
[[nodiscard]] int read_mesh_container_header(uint8_t extension[mesh_extension_size],
                                             uint8_t header[mesh_header_size],
                                             std::span<const uint8_t> bytes);
