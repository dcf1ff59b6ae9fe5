#include "world/mesh_container_header.h"

#include <cstring>

int read_mesh_container_header(uint8_t extension[mesh_extension_size],
                               uint8_t header[mesh_header_size], std::span<const uint8_t> bytes) {
  std::memset(extension, 0, mesh_extension_size);
  std::memset(header, 0, mesh_header_size);
  if (bytes.size() < mesh_header_size) return -1;
  uint8_t version = bytes[mesh_header_version];
  if (version > 1) return -1;
  if (version == 1 && bytes.size() < mesh_header_size + mesh_extension_size) return -1;
  std::memcpy(header, bytes.data(), mesh_header_size);
  if (version == 1) std::memcpy(extension, bytes.data() + mesh_header_size, mesh_extension_size);
  return 0;
}
