// Objects from containers: the take and buy request answers an object's
// container, the rezz request (and the scripts' rezz built-ins) creates a
// new object from one. World channel thread, inside the caller's
// transaction.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "world/world.h"

// The reason a client's container cannot be placed, or the empty string:
// at most 32 meshes, every mesh and item container stored, item types 0..12,
// no two items with one name or number. Reads only.
std::string check_rezz_container(std::span<const uint8_t> header, std::span<const uint8_t> entries,
                                 uint32_t count);

// A new object at the position with the container's meshes and items (its
// scripts compiled, not for the owner, and started), owned by the creator,
// its weight computed from what was stored; its state broadcast on channel
// 6. 0 with new_id, -1 no member rank in the area's domain, -2 no quota (or
// no id or number left); a refusal leaves nothing behind (scripts call it
// inside a transaction that goes on).
// The container must have passed check_rezz_container.
int create_object_from_container(uint32_t& new_id, uint32_t parent,
                                 std::span<const uint8_t> entries, uint32_t count,
                                 const uint8_t* mesh_entries, uint32_t mesh_count,
                                 const uint8_t attributes[object_page0::attributes_size],
                                 const uint8_t carried[6], const uint8_t rotation[8],
                                 const packed_object_position& position,
                                 const uint8_t creator[16]);

// Undoes a new object (page 0 inserted, meshes written with their mesh and
// texture references, item rows inserted and set up) that its area's quota
// refused: the items stopped and deleted, the references dropped, the
// pages gone and page 0 a deletion marker.
void take_back_new_object(const uint8_t page0[object_record_size], const mesh_table& meshes,
                          const std::vector<std::vector<uint8_t>>& items);

// An item of a new object from its own fields (the name up to its first
// zero, weight 1 until set up): set up — a script compiles, not for the
// owner, and starts — and inserted; its row is returned. insert_text names
// the insert for a failure.
std::vector<uint8_t> add_new_object_item(uint32_t object_id, uint32_t item_nr, uint8_t type,
                                         const uint8_t* name, const uint8_t content[16],
                                         const uint8_t* client_bytes, const char* insert_text);

// The end of a new object whose page 0, meshes and items are stored: its
// weight from what was stored, the area's quota (refused: the object taken
// back, -2), the updated page 0, the geometry cache and the state sent to
// the watchers; 0.
int finish_new_object(uint8_t page0[object_record_size], const mesh_table& meshes,
                      const std::vector<std::vector<uint8_t>>& items, area_key area, int64_t t0,
                      const char* update_text);
