// The skin layer order and the frame list release.
#include "client/world/skin_layers.h"

#include <algorithm>

#include "core/fatal.h"

int32_t compare_skin_layers(const skin_layer_entry& a, const skin_layer_entry& b) {
  if (a.part != b.part) return a.part < b.part ? -1 : 1;
  if (a.layer != b.layer) return a.layer < b.layer ? -1 : 1;
  if (a.walk != b.walk) return a.walk < b.walk ? -1 : 1;
  // Walk numbers are unique in a list: equal entries mean a broken walk.
  fatal_check_failed("compare_skin_layers: two entries of one walk number");
}

void sort_skin_layers(std::vector<skin_layer_entry>& entries) {
  auto before = [](const skin_layer_entry& a, const skin_layer_entry& b) {
    return compare_skin_layers(a, b) < 0;
  };
  std::make_heap(entries.begin(), entries.end(), before);
  std::sort_heap(entries.begin(), entries.end(), before);
}

void free_image_list(image_frame_list& list) {
  if (!list) return;
  for (image_frame& f : *list) release_pixel_image(f.image);
  list.reset();
}
