// The per-level bookkeeping of texture detail requests.
#include <algorithm>

#include "client/world/container_wishes.h"
#include "client/world/texture_detail.h"
#include "core/fatal.h"

namespace {

constexpr uint8_t KIND_TEXTURE = 1;
// Detail requests wait behind the urgent ones; a promotion moves them up.
constexpr uint8_t DETAIL_WISH_LEVEL = 2;

void ask_for_level(scene_texture& t, int32_t level) {
  wish_container(KIND_TEXTURE, uint8_t(level), DETAIL_WISH_LEVEL, t.signature.data());
  t.load_pending = 1;
}

bool arrived(const scene_texture& t) { return t.texture != 0; }

}  // namespace

bool texture_complete(const scene_texture& t) {
  return arrived(t) && t.level >= (t.image_byte_7 & 0xFF);
}

int32_t texture_level_for(const scene_texture& t, int32_t wanted) {
  int32_t level = std::clamp(wanted, 0, TEXTURE_DETAIL_LEVELS - 1);
  if (arrived(t)) level = std::min(level, int32_t(t.image_byte_7 & 0xFF));
  return level;
}

void register_texture_level(scene_texture& t, int32_t& holder_level, int32_t wanted) {
  int32_t level = texture_level_for(t, wanted);
  if (holder_level == level) return;
  if (holder_level != -1) release_texture_level(t, holder_level);
  ++t.level_registrations[level];
  holder_level = level;
  // Before the first arrival the loaded level counts as 0.
  int32_t loaded = arrived(t) ? int32_t(t.level) : 0;
  // A wish replaces the texture's pending one, so it always names the
  // finest level a holder needs: a holder still waiting for a level finer
  // than the loaded one keeps its request.
  int32_t finest = level;
  for (int32_t k = TEXTURE_DETAIL_LEVELS - 1; k > level; --k) {
    if (t.level_registrations[k] != 0) {
      finest = k;
      break;
    }
  }
  if (loaded < level) {
    ask_for_level(t, finest);
  } else if (loaded > level && finest == level) {
    ask_for_level(t, level);  // coarser only when no holder needs more
  }
}

void release_texture_level(scene_texture& t, int32_t& holder_level) {
  if (holder_level == -1) return;
  fatal_check(holder_level >= 0 && holder_level < TEXTURE_DETAIL_LEVELS &&
                  t.level_registrations[holder_level] > 0,
              "texture level given back that was not registered");
  --t.level_registrations[holder_level];
  holder_level = -1;
}
