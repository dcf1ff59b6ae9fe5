// The mesh attribute and particle built-ins on worn objects: a worn object
// keeps its meshes in the wearer's appearance (its mesh table), so a change
// is written there and the changed entries go to the wearer and those near
// it. A worn object without a script has no table, and none of its meshes
// can be changed.
#include <cstring>

#include "core/little_endian.h"
#include "net/crypto/sha2.h"
#include "platform/clock.h"
#include "server/attachment_mesh_tables.h"
#include "server/positions.h"
#include "server/script_item.h"
#include "server/script_meshes.h"
#include "server/script_moves.h"
#include "world/world.h"

namespace {

namespace me = attachment_mesh_entry;

// Where a command's value lands in a worn mesh entry.
uint32_t entry_offset(uint32_t code) {
  switch (code) {
    case 2: return me::position;
    case 3: return me::rotation;
    case 14: return me::texture;
    default: return me::options + (field_of(code).record - mesh_record::options);
  }
}

int bad_mesh_nr(script_run_context& c) {
  set_builtin_error(c, "error: bad mesh nr\n");
  return -1;
}

// The wearer's area, for the particle container's watchers.
area_key wearer_area(uint32_t id) {
  uint8_t p[16];
  get_session_position(p, attachment_id_session(id));
  return {uint8_t(load_u32(p) >> 24), uint8_t(load_u32(p + 4) >> 24)};
}

void clear_worn_particles(uint32_t id, uint32_t mesh_index) {
  uint8_t old[16];
  if (!get_attachment_particle_signature(id, mesh_index, old) || signature_is_zero(old)) return;
  static constexpr uint8_t none[16] = {};
  set_attachment_particle_signature(id, mesh_index, none);
  delete_mesh_particle(id, mesh_index);
}

}  // namespace

int set_worn_mesh_attribute(script_run_context& c, int32_t mesh_nr, uint32_t code,
                            std::span<const uint8_t> value) {
  if (mesh_nr < 1) return bad_mesh_nr(c);
  uint8_t* e = find_attachment_mesh_table(c.object_id, uint32_t(mesh_nr - 1));
  if (e == nullptr) return bad_mesh_nr(c);
  uint32_t at = entry_offset(code);
  if (at + value.size() > me::size) return bad_mesh_nr(c);
  std::memcpy(e + at, value.data(), value.size());
  if (code == 13) e[at] = uint8_t((e[at] & 0x3F) | (value[0] & 0xC0));
  release_attachment_mesh_table(c.object_id);
  return 0;
}

int set_worn_mesh_particles(script_run_context& c, int32_t mesh_nr, const uint8_t* record,
                            bool checked) {
  uint32_t id = c.object_id;
  uint8_t probe[16];
  if (mesh_nr == 0) {
    for (uint32_t m = 0; get_attachment_particle_signature(id, m, probe); ++m)
      clear_worn_particles(id, m);
    release_attachment_mesh_table(id);
    return 0;
  }
  if (mesh_nr < 1 || !get_attachment_particle_signature(id, uint32_t(mesh_nr - 1), probe))
    return bad_mesh_nr(c);
  uint32_t index = uint32_t(mesh_nr - 1);
  clear_worn_particles(id, index);
  int r = 0;
  if (!checked) {
    r = -1;  // the checks failed after the old emission was cleared
  } else if (record != nullptr && int32_t(load_u32(record + 32)) > 0) {
    uint8_t signature[16];
    sha256_of_buffer({record, particle_record_size}, signature);
    (void)store_container(CONTAINER_PARTICLES, signature, 0, {record, particle_record_size});
    schedule_particle_end(wearer_area(id), id, mesh_nr, record, signature);
    set_attachment_particle_signature(id, index, signature);
  }
  release_attachment_mesh_table(id);
  return r;
}
