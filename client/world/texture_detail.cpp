// The texture choice of drawn parts, their detail registrations and the two
// refresh steps that keep the loaded objects' requests current.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <utility>

#include "client/world/container_wishes.h"
#include "client/world/fetch_refresh_request.h"
#include "client/world/texture_detail.h"
#include "core/fatal.h"
#include "core/float_bits.h"
#include "core/little_endian.h"

namespace {

constexpr uint8_t KIND_TEXTURE = 1;
constexpr uint32_t REFRESH_STRIDE = 64;
constexpr float NEAREST_DETAIL_DISTANCE = 1.0f;
constexpr float FARTHEST_DETAIL_DISTANCE = 1152000.0f;
constexpr float COARSEST_DETAIL_DISTANCE = 1e24f;
constexpr float DEFAULT_SURFACE_GREY = float(160.0 / 255.0);
constexpr uint32_t UNTINTED_COLOUR = 0xFFFFFFFFu;

std::atomic<int32_t> detail_bias{0};
std::atomic<int32_t> highest_detail{TEXTURE_DETAIL_LEVELS - 1};

media_picture_state media;

uint16_t option_word(const uint8_t material[MATERIAL_BLOCK_SIZE]) { return load_u16(material + 9); }
uint32_t colour_word(const uint8_t material[MATERIAL_BLOCK_SIZE]) {
  return load_u32(material + material_block::COLOUR);
}

// A registration of this part's wanted level on t through its table (one
// entry per mesh part, -1 for none), made on first use.
void want_level(scene_texture& t, std::unique_ptr<std::vector<int32_t>>& table, size_t parts,
                uint32_t part_number, int32_t wanted) {
  if (texture_complete(t)) return;
  if (!table) table = std::make_unique<std::vector<int32_t>>(parts, -1);
  // A replacement kept over a reload may come with the table of a mesh of
  // fewer parts; the release gives back every entry, whatever the size.
  if (table->size() < parts) table->resize(parts, -1);
  register_texture_level(t, (*table)[part_number], wanted);
}

bool default_grey_surface(const mesh_part_record& r, const scene_texture& colour,
                          const scene_part& scene) {
  return r.color[0] == DEFAULT_SURFACE_GREY && r.color[1] == DEFAULT_SURFACE_GREY &&
         r.color[2] == DEFAULT_SURFACE_GREY && r.color[3] == 1.0f &&
         colour.signature == DEFAULT_SURFACE_SIGNATURE && colour_word(scene.material) == UNTINTED_COLOUR;
}

// The larger of the x and z distances on the ring of 256 areas.
uint32_t area_ring_distance(world_area a, uint16_t key) {
  auto d = [](uint8_t p, uint8_t q) { return uint32_t(std::abs(int(int8_t(uint8_t(p - q))))); };
  return std::max(d(a.area_x, uint8_t(key)), d(a.area_z, uint8_t(key >> 8)));
}

}  // namespace

void set_texture_detail_limits(int32_t bias, int32_t highest) {
  detail_bias = bias;
  highest_detail = std::clamp(highest, 0, TEXTURE_DETAIL_LEVELS - 1);
}

int32_t wanted_texture_level(int32_t texture_scale, float distance_mm) {
  int64_t level = int64_t(texture_scale) + 2 - float_binary_exponent(distance_mm) + detail_bias;
  return int32_t(std::clamp<int64_t>(level, 0, highest_detail));
}

void set_media_picture(int32_t object_id, int32_t second_id, uint64_t picture) {
  media.object_id = object_id;
  media.second_id = second_id;
  media.picture = picture;
}

const media_picture_state& current_media_picture() { return media; }

bool take_media_picture_used() { return std::exchange(media.used, false); }

void choose_part_textures(uint8_t& transparency, uint64_t handles[3], int32_t object_id,
                          int32_t second_id, float distance_mm, const scene_mesh_part& part,
                          uint32_t part_number, scene_part& scene) {
  fatal_check(scene.mesh && part_number < scene.mesh->parts.size(),
              "texture choice for a part its mesh does not have");
  const size_t parts = scene.mesh->parts.size();
  const int32_t wanted = wanted_texture_level(part.part.texture_scale, distance_mm);
  handles[0] = handles[1] = handles[2] = 0;
  transparency = 0;
  for (int slot = 1; slot < 3; ++slot) {
    scene_texture* t = part.textures[slot];
    if (!t) continue;
    want_level(*t, scene.requested_levels[slot], parts, part_number, wanted);
    handles[slot] = t->texture;
  }

  scene_texture* colour = part.textures[0];
  if (scene_texture* r = scene.replacement) {
    want_level(*r, scene.replacement_levels, parts, part_number, wanted);
    handles[0] = r->texture;
    transparency = r->alpha;
    // The own colour texture is not drawn: the coarsest level will do.
    if (colour) want_level(*colour, scene.requested_levels[0], parts, part_number, 0);
    return;
  }
  if (option_word(scene.material) & MEDIA_SURFACE_OPTION) {
    // NO_MEDIA_SLOT matches nothing, so no media shows before the player
    // names its object and none in the detail refresh.
    bool shows = false;
    if (object_id != NO_MEDIA_SLOT && object_id == media.object_id) {
      media.second_id = second_id;
      shows = true;
    } else if (second_id != NO_MEDIA_SLOT && second_id == media.second_id) {
      shows = true;
    }
    if (shows) {
      media.used = true;
      if (media.picture) {
        handles[0] = media.picture;
        transparency = 1;
        return;
      }
    }
  }
  if (!colour) return;
  if (default_grey_surface(part.part, *colour, scene)) {
    handles[0] = DEFAULT_SURFACE_TEXTURE;
    return;
  }
  want_level(*colour, scene.requested_levels[0], parts, part_number, wanted);
  handles[0] = colour->texture;
  transparency = colour->alpha;
}

void promote_container_request(const container_signature& signature, uint8_t typ) {
  if (!container_link_connected()) return;
  push_container_promotion(typ, signature.data());
}

float part_detail_distance(float camera_distance, float radius) {
  float d = camera_distance - radius;
  if (d < NEAREST_DETAIL_DISTANCE) d = NEAREST_DETAIL_DISTANCE;
  if (d > FARTHEST_DETAIL_DISTANCE) d = COARSEST_DETAIL_DISTANCE;
  return d;
}

void refresh_texture_detail(uint32_t frame_counter, const world_position& camera) {
  const vector3 eye{camera.x, camera.y, camera.z};
  size_t count = scene_area_count();
  for (size_t i = frame_counter % REFRESH_STRIDE; i < count; i += REFRESH_STRIDE) {
    const world_area area = scene_area_at(int(i)).area;
    size_t objects = scene_area_at(int(i)).objects.size();
    for (uint32_t n = 0; n < objects; ++n) {
      scene_object* o = scene_object_at(area, n);
      if (!o || !o->loaded) continue;
      vector3 offset;
      area_position_difference(area.area_x, area.area_z, camera.area_x, camera.area_z, o->level,
                               camera.level, offset);
      for (scene_part& p : o->parts) {
        if (!p.mesh || p.mesh->parts.empty()) continue;
        vector3 centre{p.model.m[3][0], p.model.m[3][1], p.model.m[3][2]}, apart;
        vector_add(centre, offset, centre);
        vector_subtract(centre, eye, apart);
        p.draw_value = vector_length(apart);
        for (uint32_t k = 0; k < p.mesh->parts.size(); ++k) {
          const scene_mesh_part& mp = p.mesh->parts[k];
          uint8_t transparency;
          uint64_t handles[3];
          choose_part_textures(transparency, handles, NO_MEDIA_SLOT, NO_MEDIA_SLOT,
                               part_detail_distance(p.draw_value, mp.part.radius), mp, k, p);
        }
      }
    }
  }
}

void run_fetch_refresh() {
  uint16_t key;
  uint8_t radius;
  if (!take_fetch_refresh_request(key, radius)) return;
  // Parts share textures: each is promoted once.
  std::set<const scene_texture*> promoted;
  auto promote = [&](const scene_texture* t) {
    if (t && t->load_pending && promoted.insert(t).second)
      promote_container_request(t->signature, KIND_TEXTURE);
  };
  for (size_t i = 0; i < scene_area_count(); ++i) {
    const scene_area_record& a = scene_area_at(int(i));
    if (area_ring_distance(a.area, key) > radius) continue;
    for (const scene_object& o : a.objects) {
      if (!o.loaded) continue;
      for (const scene_part& p : o.parts) {
        promote(p.replacement);
        if (!p.mesh) continue;
        for (const scene_mesh_part& mp : p.mesh->parts)
          for (const scene_texture* t : mp.textures) promote(t);
      }
    }
  }
}
