// The server's side of the scripts' rezz and clone built-ins: a new object
// made from an object item's container, or a copy of the script's own
// object. World thread, inside the tick's transaction (a refusal leaves
// nothing behind: the transaction goes on with the other runs).
#pragma once

#include <cstdint>
#include <span>

// The container of an object item, checked as a client's container is,
// placed at the world position (x, y, z as scripts give them) with the
// packed rotation, owned by owner, its parent the script's object.
// 0 with new_id; -1 no member rank at the target (or its domain is
// blocked); -2 over the area's weight limit; -3 the container is not a
// placeable object (a trace line says why).
int rezz_object_for_script(std::span<const uint8_t> container, uint32_t parent,
                           const uint8_t owner[16], uint64_t rotation, const uint32_t position[3],
                           uint32_t& new_id);

// A copy of the live object in its own place: its meshes (their active
// byte ANDed with active) and items (scripts started anew), its parent the
// copied object. 0 with new_id; -1 the owner has no member rank in the
// area's domain; -2 over the area's weight limit.
int clone_object_for_script(uint32_t id, bool active, uint32_t& new_id);
