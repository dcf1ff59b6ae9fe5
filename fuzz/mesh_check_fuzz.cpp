// The server's mesh container check on arbitrary bytes: it must answer
// without reading outside them, and whatever it accepts must give its
// sections and texture signatures inside the bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "editor/mesh_container_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  uint64_t at[stored_mesh::section_count + 1];
  uint8_t header[stored_mesh::header_size], extension[stored_mesh::extension_size];
  bool readable = stored_mesh::get_mesh_sections(at, extension, header, bytes) == 0;
  if (stored_mesh::check_mesh_container(bytes) == 0) {
    if (!readable || at[stored_mesh::section_count] != size) std::abort();
    for (uint32_t s = 0; s < stored_mesh::section_count; ++s)
      if (at[s] > at[s + 1]) std::abort();
    (void)stored_mesh::list_mesh_texture_signs(bytes);
  } else if (!stored_mesh::list_mesh_texture_signs(bytes).empty()) {
    std::abort();
  }
  return 0;
}
