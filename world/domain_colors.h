// The world's colour settings as a login receives them: the kerova
// environment block (164 bytes, two texture signatures then settings that
// only clients read), stored as the PARAMETER row of kind 6.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t KEROVA_COLORS_EVENT_SIZE = 168;
constexpr size_t KEROVA_ENVIRONMENT_BLOCK_SIZE = 164;

// EVENT_TYPE_GET_KEROVA_COLORS with the stored block, or with the default
// block (all zero: the client's own sky) while none is stored. Inside the
// caller's transaction.
void build_kerova_colors_event(uint8_t out[KEROVA_COLORS_EVENT_SIZE]);
