// A decoded animation container: what the skeleton pose samples frame by
// frame. The header bytes are kept as stored; the rotations are one packed
// 32-bit rotation per animated joint and frame, frame-major.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int ANIMATION_HEADER_SIZE = 27;
inline constexpr int ANIMATION_JOINT_MAP_SIZE = 160;

struct animation_data {
  uint8_t header[ANIMATION_HEADER_SIZE];  // frame count at 4, loop start at 10, end at 14, flag at 26
  std::vector<uint8_t> joints;            // joint numbers, in column order
  std::vector<uint8_t> positions;         // 12 bytes per frame
  std::vector<uint32_t> rotations;        // frame x joint count + column
};
