// Where a mesh of an object lies in the object's area, and the box its
// vertices fill there. A placement is the object's (or the mesh's) 14 stored
// bytes: three 16-bit millimetre coordinates x, y, z and the 8-byte packed
// rotation. The object's coordinates are unsigned (inside its area and
// level), the mesh's signed (from the object's origin, in the object's
// turned frame).
#pragma once

#include <cstdint>
#include <span>

#include "scene/vector_math.h"

inline constexpr int stored_placement_size = 14;

// The mesh's origin in the area and its rotation: the mesh's offset turned
// by the object's rotation and added to the object's origin; the mesh's
// rotation followed by the object's.
void mesh_world_placement(rigid_transform& out, const uint8_t object_placement[stored_placement_size],
                          const uint8_t mesh_placement[stored_placement_size]);

// The smallest axis-aligned box around every stored vertex of the mesh
// container under the placement (millimetres). False, and both corners
// zero, when the container fails its check (other users' content) or holds
// no vertex.
bool mesh_bounding_box(std::span<const uint8_t> mesh, const rigid_transform& placement, vector3& minimum,
                       vector3& maximum);
