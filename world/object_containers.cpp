#include "world/object_containers.h"

#include <algorithm>
#include <cstring>

#include "core/fatal.h"

object_container_view unpack_object_container(std::span<const uint8_t> container) {
  fatal_check(container.size() >= object_header::size,
              "unpack_object_container: shorter than its header");
  object_container_view v;
  v.header = container.first(object_header::size);
  v.count = uint32_t((container.size() - object_header::size) / object_container_item_size);
  v.entries = container.subspan(object_header::size, size_t(v.count) * object_container_item_size);
  return v;
}

void build_object_header(uint8_t out[object_header::size], const uint8_t page0[object_record_size],
                         const mesh_table& meshes) {
  namespace oh = object_header;
  std::memset(out, 0, oh::size);
  std::memcpy(out + oh::position, page0 + object_page0::position, 6);
  std::memcpy(out + oh::rotation, page0 + object_page0::rotation, 8);
  out[oh::level] = page0[object_page0::level];
  std::memcpy(out + oh::carried, page0 + object_page0::carried, oh::carried_size);
  std::memcpy(out + oh::attributes, page0 + object_page0::attributes, object_page0::attributes_size);
  uint32_t count = std::min<uint32_t>(page0[object_page0::mesh_count], max_object_meshes);
  out[oh::mesh_count] = uint8_t(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* m = meshes.at(i);
    uint8_t* e = out + oh::meshes + i * oh::mesh_entry_size;
    std::memcpy(e + oh::entry_placement, m + mesh_record::placement, mesh_record::placement_size);
    std::memcpy(e + oh::entry_record_part, m + oh::record_part_from, oh::record_part_size);
    std::memcpy(e + oh::entry_options, m + mesh_record::options, mesh_record::options_size);
    std::memcpy(e + oh::entry_signature, m + mesh_record::mesh, 16);
  }
}
