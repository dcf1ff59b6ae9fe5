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

// The domain environment block (167 bytes at DOMAIN5 456) and the settings
// block beside it (11 bytes at 392); both blocks begin with two texture
// signatures (type 1, zero for none).
constexpr size_t DOMAIN_ENVIRONMENT_BLOCK_SIZE = 167;
constexpr uint32_t DOMAIN_ENVIRONMENT_OFFSET = 456;

// The block's two texture signatures are stored (or zero).
bool environment_textures_stored(const uint8_t* block);
// Moves one reference from each texture of the old block to each of the new.
void move_environment_references(const uint8_t* old_block, const uint8_t* new_block);
// Stores the kerova block (PARAMETER kind 6), the references moved from
// the stored block (if any) to the new one. The textures must be stored.
void store_kerova_colors(const uint8_t block[KEROVA_ENVIRONMENT_BLOCK_SIZE]);
