// The scene world on the GL device (llvmpipe): one vertex buffer for two
// objects of one mesh, one texture per signature in sRGB only for colour
// textures, and every GL object gone once the objects are removed.
#include <gtest/gtest.h>

#include <cstring>

#include "client/world/container_wishes.h"
#include "client/world/scene_world.h"
#include "client/world/world_tables.h"
#include "tests/render/gl_harness.h"

namespace {

constexpr world_area AREA{2, 2};

container_signature sig(uint8_t b) {
  container_signature s{};
  s[0] = b, s[7] = 0xC3;
  return s;
}

void load(uint16_t number, uint32_t id) {
  object_command c{};
  c.kind = OBJECT_LOADED;
  c.object = std::make_unique<cached_object>();
  std::memset(c.object.get(), 0, sizeof(cached_object));
  uint8_t* row = c.object->row;
  row[4] = AREA.area_x, row[5] = AREA.area_z;
  std::memcpy(row + 6, &number, 2);
  std::memcpy(row + 9, &id, 4);
  row[187] = 1;
  std::memcpy(c.object->mesh_entries[0] + 64, sig(1).data(), 16);
  std::memcpy(c.object->mesh_entries[0] + 80, sig(4).data(), 16);  // replacement colour
  c.shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
  apply_object_command(c);
}

GLint internal_format(uint64_t texture) {
  gl_object& o = gl->handles.get(texture, GL_KIND_TEXTURE);
  GLint format = 0;
  glGetTextureLevelParameteriv(o.name, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  return format;
}

TEST(SceneWorldGl, SharedBuffersAndTexturesAndEveryObjectReleased) {
  static size_t live_before, live_loaded, live_after;
  static GLint colour_format, data_format, replacement_format;
  static uint64_t buffer_kind;
  static uint32_t buffer_size;
  gl_hooks h;
  h.start_up = [] {
    clear_world_tables();
    clear_container_wishes();
    live_before = gl->handles.live();
    object_command enter{};
    enter.kind = OBJECT_ENTER_AREA, enter.area = AREA, enter.object_slots = 4;
    apply_object_command(enter);
    load(1, 10);
    load(2, 11);
    object_command mesh{};
    mesh.kind = OBJECT_MESH_READY, mesh.signature = sig(1);
    mesh.mesh = std::make_unique<drawn_mesh>();
    mesh.mesh->skinned = 0;
    std::vector<static_vertex> quad = screen_quad(-1, -1, 1, 1, 4000, 0xFFFFFFFF, 1);
    mesh.mesh->static_vertices.assign(quad.begin(), quad.end());
    mesh.mesh->vertex_count = uint32_t(quad.size());
    mesh.mesh->parts.resize(1);
    mesh.mesh->part_textures.resize(1);
    std::memcpy(mesh.mesh->part_textures[0].signature[0], sig(2).data(), 16);
    std::memcpy(mesh.mesh->part_textures[0].signature[1], sig(3).data(), 16);
    apply_object_command(mesh);
    for (uint8_t s : {2, 3, 4}) {
      object_command t{};
      t.kind = OBJECT_TEXTURE_READY, t.signature = sig(s);
      allocate_pixel_image(t.image, 8, 8);
      std::memset(t.image.pixels.get(), 0x80, t.image.byte_count());
      apply_object_command(t);
    }
    live_loaded = gl->handles.live();
    const scene_mesh* m = find_scene_mesh(sig(1));
    buffer_kind = m->vertex_buffer >> 40;
    buffer_size = gl->handles.get(m->vertex_buffer, GL_KIND_VERTICES).size;
    colour_format = internal_format(find_scene_texture(sig(2))->texture);
    data_format = internal_format(find_scene_texture(sig(3))->texture);
    replacement_format = internal_format(find_scene_texture(sig(4))->texture);
  };
  h.stop = [] {
    object_command remove{};
    remove.kind = OBJECT_REMOVE_OBJECTS, remove.range = {AREA, 0, 4};
    apply_object_command(remove);
    live_after = gl->handles.live();
    clear_world_tables();
    clear_container_wishes();
  };
  run_frames(h, 32, 32, 1);
  EXPECT_EQ(live_loaded - live_before, 1u + 3) << "one vertex buffer, three textures";
  EXPECT_EQ(buffer_kind, uint64_t(GL_KIND_VERTICES));
  EXPECT_EQ(buffer_size, 6u * 48);
  EXPECT_EQ(colour_format, GL_SRGB8_ALPHA8);
  EXPECT_EQ(data_format, GL_RGBA8);
  EXPECT_EQ(replacement_format, GL_SRGB8_ALPHA8);
  EXPECT_EQ(live_after, live_before);
}

}  // namespace
