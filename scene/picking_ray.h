// The picking ray: from the eye through a pixel of the picture out to the
// far distance, in the frame of the view matrix's world (the camera area's,
// millimetres). Intersection tests take hits between start (distance 0)
// and end (distance length).
#pragma once

#include <cstdint>

#include "scene/vector_math.h"

struct picking_ray {
  vector3 start;      // the eye point
  vector3 end;        // where the ray reaches the far distance
  vector3 direction;  // unit length
  float length;       // from start to end
};
static_assert(sizeof(picking_ray) == 40);

// What a ray is made with besides the view: the picture's size in pixels,
// the projection's first two diagonal entries and the far distance.
struct picking_viewport {
  uint32_t width, height;
  float p00, p11;
  float far_distance;
};

// out = v / vector_length(v).
void normalize_vector_to(const vector3& v, vector3& out);
// The ray through pixel (x, y) (y grows downwards) of a picture seen with
// view (the world-to-camera matrix, row vectors).
void picking_ray_from_screen_point(int32_t x, int32_t y, const matrix4& view,
                                   const picking_viewport& viewport, picking_ray& out);
