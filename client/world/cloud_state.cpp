// The cloud manager's record and the light its levels leave.
#include <algorithm>

#include "client/world/clouds.h"

cloud_manager& clouds() {
  static cloud_manager manager;
  return manager;
}

float cloud_light_factor(int32_t level0, int32_t level1) {
  static constexpr float kept[10] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.95f, 0.9f, 0.85f, 0.8f, 0.75f};
  return kept[std::clamp(level0, 0, 9)] * kept[std::clamp(level1, 0, 9)];
}
