// The light's view of the scene for the shadow maps: an orthographic box of
// 2,048 m around the camera's focus point, depths of 1,024 m either way
// along the light, following the camera in whole areas and snapped to 2 m
// steps in light space so that the map's texels stay put in the world.
#pragma once

#include "scene/sky.h"
#include "scene/vector_math.h"

struct shadow_view_state {
  vector3 centre{};     // kept from frame to frame; starts at 0
  vector3 origin{};     // the frame's view offset: the centre plus the snapped rest
  vector3 extent[4]{};  // read by the shadow pass
  matrix4 matrix{};     // area millimetres to shadow-map space, row vectors
};

// target = back_off - eye (minus the camera's focus point, both inside the
// eye's area).
void update_shadow_view(const sky_state& sky, const vector3& back_off, const vector3& eye,
                        shadow_view_state& view);
