// The lists the client core builds for the own avatar's skin and for
// decoded animated images: the entries of worn texture items from which a
// skin part is composed, in the order they are laid on, and the frame list
// of an image with several frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/pixel_image.h"

// One worn texture item of the skin: the part it covers (0..5), its place
// within the part, its position in the inventory walk (from 1, unique in a
// list), its texture and its 20 settings bytes (worn flag, part, layer,
// factors a and b, tint) as the item holds them.
struct skin_layer_entry {
  uint8_t part = 0;
  uint8_t layer = 0;
  int32_t walk = 0;
  uint8_t sign[16] = {};
  uint8_t settings[20] = {};
};

// -1 when a lays under b, 1 when over: by part, then layer (unsigned),
// then walk number (signed). Two entries alike in all three are a broken
// list and stop the process.
int32_t compare_skin_layers(const skin_layer_entry& a, const skin_layer_entry& b);
// Ascending by compare_skin_layers (heap sort).
void sort_skin_layers(std::vector<skin_layer_entry>& entries);

// One frame of a decoded animated image: the picture as shown (composed on
// the whole canvas) and its display time in ms (at least 50).
struct image_frame {
  pixel_image image;
  uint32_t display_time = 0;
};
using image_frame_list = std::shared_ptr<std::vector<image_frame>>;

// Releases every frame's pixels and the list; the reference becomes empty.
// An empty reference: nothing.
void free_image_list(image_frame_list& list);
