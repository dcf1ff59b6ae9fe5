// Texture detail: drawn parts and particle emitters tell each texture
// record which level of detail they need at their distance (a larger level
// is finer), and the record asks the server for a finer level while
// something near enough uses it, or for a coarser one once nothing needs
// the loaded level any more. Render thread, but for the promotion queue.
#pragma once

#include <cstdint>

#include "client/world/scene_world.h"

// Every level of the texture is here: its loaded level is its top (image
// byte 7). A record that has not arrived is never complete.
bool texture_complete(const scene_texture& t);
// The level a holder that wants `wanted` registers: clamped to 0..12 and,
// once the texture has arrived, to its top.
int32_t texture_level_for(const scene_texture& t, int32_t wanted);
// A holder's registration: holder_level is the holder's current level (-1
// for none); the per-level counts follow, and a finer or coarser level is
// asked for (load-pending raised) when the loaded one no longer fits.
void register_texture_level(scene_texture& t, int32_t& holder_level, int32_t wanted);
// The holder's registration given back (nothing at -1).
void release_texture_level(scene_texture& t, int32_t& holder_level);

// --- Choosing a drawn part's textures -------------------------------------

// The handle the render layer draws as its default grey surface.
inline constexpr uint64_t DEFAULT_SURFACE_TEXTURE = ~uint64_t{0};
// The object id and second identifier of a call that shows no media (the
// detail refresh's).
inline constexpr int32_t NO_MEDIA_SLOT = -1;
// The option word's bit (material block bytes 9 and 10) of a surface that
// shows media.
inline constexpr uint16_t MEDIA_SURFACE_OPTION = 0x200;
// The distribution's plain grey texture, drawn as the default surface when
// its part is grey and untinted.
inline constexpr container_signature DEFAULT_SURFACE_SIGNATURE = {
    0x2a, 0x64, 0xe1, 0xea, 0xd3, 0x38, 0xfa, 0xfb,
    0x49, 0x10, 0xb3, 0x28, 0xfc, 0x88, 0xd8, 0x4a};

// The graphics settings (any thread): the signed detail bias added to every
// wanted level and the highest level allowed (held to 0..12). Defaults 0
// and 12.
void set_texture_detail_limits(int32_t bias, int32_t highest);
// (texture scale exponent + 2) - the binary exponent of the distance + the
// bias, held to 0..highest: a larger level is finer.
int32_t wanted_texture_level(int32_t texture_scale, float distance_mm);

// The media shown on an object's surface (render thread): the object id and
// second identifier it plays for, the renderer texture of its picture (0
// while none) and whether a part showed it since the flag was last taken.
struct media_picture_state {
  int32_t object_id = NO_MEDIA_SLOT;
  int32_t second_id = NO_MEDIA_SLOT;
  uint64_t picture = 0;
  bool used = false;
};
// The media player's setter; the used flag is kept.
void set_media_picture(int32_t object_id, int32_t second_id, uint64_t picture);
const media_picture_state& current_media_picture();
// The used flag, read and cleared.
bool take_media_picture_used();

// The textures of mesh part part_number (part, of scene.mesh) drawn at
// distance_mm: handles for slots 0 (colour) to 2, 0 for none, and the colour
// texture's transparency flag. On the way each texture that is not complete
// gets this part's wanted level registered through the scene part's
// requested-level tables (made on first use). A replacement texture takes
// the colour slot (the own colour texture then only keeps level 0); a media
// surface of the playing object shows its picture; a grey, untinted part
// with the default surface texture gets DEFAULT_SURFACE_TEXTURE. Pass
// NO_MEDIA_SLOT for both ids when no media may show. Render thread.
void choose_part_textures(uint8_t& transparency, uint64_t handles[3], int32_t object_id,
                          int32_t second_id, float distance_mm, const scene_mesh_part& part,
                          uint32_t part_number, scene_part& scene);

// Asks the channel-7 thread to fetch a waiting container before the others
// (its request moves from the waiting to the active set). Only while the
// client is connected to its world; any thread.
void promote_container_request(const container_signature& signature, uint8_t typ);

// --- Refreshing the loaded objects' requests --------------------------------

// The distance the detail refresh hands to choose_part_textures for a mesh
// part of the given radius: camera distance - radius, at least 1.0, and 1e24
// (the coarsest level) beyond 1,152,000 mm.
float part_detail_distance(float camera_distance, float radius);
// The main draw's detail refresh: the loaded areas of index frame_counter
// mod 64, +64, ...; every part with a mesh gets its camera distance (stored
// in scene_part::draw_value) and re-registers the wanted levels of its mesh
// parts. Render thread.
void refresh_texture_detail(uint32_t frame_counter, const world_position& camera);

// The main draw's fetch refresh, after the detail refresh: nothing unless a
// request waits (client/world/fetch_refresh_request.h); then it is taken
// and every pending texture of the loaded areas within its radius (the
// larger of the x and z ring distances) is promoted. Render thread.
void run_fetch_refresh();
