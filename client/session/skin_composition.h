// The own avatar's skin: six texture layers composed from the worn texture
// items of the inventory. Each layer keeps a record {16-byte digest of its
// items, 16-byte signature of its composed texture} in PARAMETERS record 12
// of INVENTORY.DB (data bytes 0..3 the length 192, 4..195 the six records),
// and is composed again only when the digest of its items changed.
//
// Composing a layer: a 512 x 512 canvas of the layer's base colour; for
// each item of the layer in order, canvas and texture scaled to s x s (s
// the smaller of the layer's largest side and the larger of the two
// widths), the texture tinted, v = (t * a + 255 * b) * tint / 255 clamped to
// 0..255 and truncated, then laid on: canvas = (alpha * (v + 1) + (255 -
// alpha) * (canvas + 1)) >> 8 for red, green and blue; the canvas alpha
// stays. The result is prepared as a texture and stored as a container of
// kind 1 under its SHA-256; the layer's old container goes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "client/world/skin_layers.h"
#include "image/pixel_image.h"

inline constexpr uint32_t skin_layer_count = 6;
inline constexpr uint32_t skin_layer_pair_size = 32;  // {digest, signature}
inline constexpr uint32_t skin_records_size = skin_layer_count * skin_layer_pair_size;  // 192
inline constexpr uint32_t skin_parameters_record = 12;
inline constexpr uint32_t worn_clothes_max = 32;
inline constexpr uint32_t skin_canvas_side = 512;
inline constexpr uint8_t inventory_kind_texture = 1;
inline constexpr uint8_t inventory_kind_shape = 9;

// The settings bytes of a worn texture (item bytes 141..160).
namespace skin_settings {
inline constexpr uint32_t factor_a = 4;  // f32
inline constexpr uint32_t factor_b = 8;  // f32
inline constexpr uint32_t tint = 12;     // red, green, blue
}  // namespace skin_settings

// Base colour (R, G, B, A) and largest side of each layer.
struct skin_layer_shape {
  uint8_t base[4];
  uint32_t largest;
};
inline constexpr skin_layer_shape skin_layer_shapes[skin_layer_count] = {
    {{0xFF, 0xFF, 0xFF, 0xFF}, 1024}, {{0xFF, 0xFF, 0xFF, 0xFF}, 1024},
    {{0xFF, 0xFF, 0xFF, 0xFF}, 1024}, {{0xFF, 0xFF, 0xFF, 0xFF}, 512},
    {{0xDA, 0xB7, 0x9B, 0xFF}, 512},  {{0xDA, 0xB7, 0x9B, 0xFF}, 512},
};

// The six layer records: data bytes 4..195 of PARAMETERS record 12, zeros
// when the record is missing.
void read_skin_record(uint8_t out[skin_records_size]);
// The same in an INVENTORY.DB transaction of its own (traced as who).
void read_skin_record_alone(uint8_t out[skin_records_size], const char* who);

// The inventory tree depth first from the root (an item, its children,
// then its next sibling), each item with its position from 1; visit
// returns false to stop. A damaged tree (a loop, a missing item) ends the
// walk where it breaks. Inside the caller's INVENTORY.DB transaction.
void walk_inventory(const std::function<bool(const uint8_t* item, int32_t position)>& visit);
// The worn texture items in walk order, at most 32.
std::vector<skin_layer_entry> collect_worn_clothes();
// MD5 over the entries of one part, in sorted order ({sign, settings} each).
void digest_skin_layer(std::span<const skin_layer_entry> sorted, uint8_t part, uint8_t out[16]);

// A canvas of the layer's base colour, 512 a side.
pixel_image make_skin_canvas(uint32_t layer);
// Lays one texture on the canvas: both scaled to the layer's side, the
// texture tinted by its settings and blended. False when a scale fails.
bool lay_skin_texture(pixel_image& canvas, pixel_image texture, uint32_t layer,
                      const uint8_t settings[20]);

// The widest blend the composition may use: 2 AVX2 (where the processor
// has it), 1 SSE2, 0 the byte tables. Every path lays the same bytes; tests
// and benchmarks narrow it.
extern int skin_blend_path;

// Composes every changed layer in one INVENTORY.DB transaction and writes
// the records back. The count of layers composed. A texture missing from
// the inventory or one that does not decode is traced and left out.
uint32_t compose_skin_layers();
// Every layer's texture from the inventory into the client cache, where the
// render thread and the re-uploads look for it.
void copy_skin_layers_to_cache();
