// Part textures made from texture containers in the client cache, for the
// object editor's parts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The image blob of the cached texture container (type 1) with the
// signature, or none when it is not cached. Installed by the client core.
using cached_texture_loader = std::optional<std::vector<uint8_t>> (*)(const uint8_t signature[16]);
void set_cached_texture_loader(cached_texture_loader loader);

// Texture kinds: 0 the colour texture (sRGB), others plain 8-bit RGBA.
inline constexpr int PART_COLOUR_TEXTURE = 0;

// Render thread. A zero signature: no texture, 0. Not cached: no texture,
// -1. A cached blob that does not decode is another user's bad content: a
// trace line, no texture, -1. Otherwise a texture with a full mip chain
// (released through render_release_texture) and 0.
int create_texture_from_container(const uint8_t signature[16], int kind, uint64_t& texture);
