// The meshes of an object: the 160-byte mesh record, its spread over the
// object's OBJECT4 pages (mesh 0 in page 0, then three to a further page),
// loading and writing all meshes of an object, the quota weight that follows
// from the meshes and items, a mesh's particle row, the test whether a
// pending move animates a part of a mesh, and the advisory mesh locks
// (LOCKED_MESHES rows) of editing clients. Everything runs on the world
// thread inside the caller's transaction; database failures other than the
// ordinary "not found" end the process.
#pragma once

#include <cstdint>

#include "world/world_records.h"

// The mesh record: five blocks, each with the stamp of its last change (0:
// never changed).
namespace mesh_record {
inline constexpr uint32_t size = object4_table::mesh_record_size;
inline constexpr uint32_t position_stamp = 0;  // i64
inline constexpr uint32_t placement = 8;       // position (6) and rotation (8)
inline constexpr uint32_t placement_size = 14;
inline constexpr uint32_t particle_stamp = 40;  // i64
inline constexpr uint32_t particle = 48;        // signature of a "PAR" container
inline constexpr uint32_t options_stamp = 64;   // i64
inline constexpr uint32_t options = 72;         // the 32-byte mesh_options block
inline constexpr uint32_t options_size = 32;
inline constexpr uint32_t mesh_stamp = 104;     // i64
inline constexpr uint32_t mesh = 112;           // signature of the "MSH" container
inline constexpr uint32_t texture_stamp = 128;  // i64
inline constexpr uint32_t texture = object4_table::mesh_texture;  // "TEX" signature
static_assert(texture == 136 && texture + 16 + 8 == size);
// Inside the options block.
inline constexpr uint32_t option_active = 11;
inline constexpr uint32_t option_colour = 12;  // 3 bytes
}  // namespace mesh_record

// The meshes of one object while a handler edits them.
struct mesh_table {
  uint8_t meshes[max_object_meshes][mesh_record::size] = {};
  // Mesh i; an index at or beyond 32 stops the process.
  uint8_t* at(uint32_t i);
  const uint8_t* at(uint32_t i) const;
};

// A new mesh: zero but for the active flag, white colour, and the mesh
// block stamped with its signature.
void make_new_mesh(uint8_t mesh[mesh_record::size], const uint8_t signature[16], int64_t stamp);

// Fills the table from page 0 and the further pages of the object. A page
// that is missing or not live stops the process (the object's rows are
// broken), as does a stored mesh count above 32.
void load_object_meshes(mesh_table& table, const uint8_t page0[object_record_size]);

// Writes mesh 0 into the page-0 buffer (the caller updates page 0 itself),
// meshes 1.. into pages 1.., and deletes the pages past the mesh count.
void write_meshes(uint8_t page0[object_record_size], const mesh_table& table);

// max(1, the meshes' container weights, the items' weights), low 16 bits.
uint16_t compute_object_weight(const uint8_t page0[object_record_size], const mesh_table& table);
// 1 for no container, else max(1, the weight in the container's header).
uint32_t mesh_container_weight(const uint8_t signature[16]);
// The sum of the item weights of the object (OBJECT_ITEM2).
uint32_t sum_item_weights(uint32_t object_id);

// The PARTICLE row of a mesh follows the mesh to a new number, or goes.
void move_mesh_particle(uint32_t object_id, uint32_t from_mesh, uint32_t to_mesh);
void delete_mesh_particle(uint32_t object_id, uint32_t mesh);

// mesh_component: the bits of the per-mesh masks of a pending move.
enum mesh_component : uint32_t {
  MESH_POSITION = 0,
  MESH_ROTATION = 1,
  MESH_ACTIVE = 2,
  MESH_COLOUR = 3,
  MESH_TRANSPARENCY = 4,
  MESH_LIGHT = 5,
  MESH_UV = 6,
  MESH_GLOW = 7,
  MESH_LIGHTNING = 8,
  MESH_TEXTURE = 9,
};
// OBJECT_MOVE: 33 u16 masks, the object's own first, then one per mesh.
constexpr uint32_t object_move_masks = 2105;
constexpr uint32_t object_move_mask_count = 33;

// Bit `bit` of the mesh's mask (element index + 1) is clear; index + 1 at
// or beyond 33 stops the process.
bool mask_array_bit_is_clear(const uint8_t* masks, uint32_t index, uint32_t bit);
// The object's latest pending move (OBJECT_MOVE) animates that component
// of mesh n; false without a pending move.
bool pending_move_changes_mesh_component(uint32_t object_id, uint32_t mesh, uint32_t component);

// ---- Mesh locks ----------------------------------------------------------

// Status of EVENT_TYPE_MESH_LOCKED.
constexpr uint32_t MESH_LOCK_HELD = 0;
constexpr uint32_t MESH_LOCK_TAKEN_ALREADY = 7;  // by this or another session

// Inserts the lock row: MESH_LOCK_HELD, or MESH_LOCK_TAKEN_ALREADY.
uint32_t lock_object_mesh(uint32_t object_id, uint32_t mesh, int32_t session);
// Removes the session's own lock of the mesh; another session's stays.
void unlock_object_mesh(uint32_t object_id, uint32_t mesh, int32_t session);
// The mesh has a lock; session_out (when given) the holder.
bool object_mesh_is_locked(uint32_t object_id, uint32_t mesh, int32_t* session_out = nullptr);
