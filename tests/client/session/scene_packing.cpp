// The scene's packing, reached by plain numbers (see scene_packing.h).
#include "scene_packing.h"

#include "scene/positions.h"

void scene_pack_bytes(float x, float y, float z, uint8_t area_x, uint8_t area_z, int8_t level,
                      uint8_t out[12]) {
  world_position p{};
  p.x = x, p.y = y, p.z = z;
  p.area_x = area_x, p.area_z = area_z, p.level = level;
  packed_position packed;
  pack_area_position(p, packed);
  store_packed_position(packed, out);
}
