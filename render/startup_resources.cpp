// The built-in geometry and pictures of the renderer's start-up.
#include "render/startup_resources.h"

#include <cmath>
#include <cstring>

#include "core/fatal.h"
#include "core/resources.h"
#include "image/image.h"
#include "scene/quaternions.h"

namespace {

constexpr float PI = 3.14159265358979f;

static_vertex vertex(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                     uint32_t colour) {
  static_vertex s{};
  s.position[0] = x, s.position[1] = y, s.position[2] = z;
  s.normal[0] = nx, s.normal[1] = ny, s.normal[2] = nz;
  // Any unit vector across the normal; the draws with bump maps bring theirs.
  if (std::fabs(ny) < 0.9f) {
    s.tangent[1] = 1;
  } else {
    s.tangent[0] = 1;
  }
  s.color = colour;
  s.texture[0] = u, s.texture[1] = v;
  return s;
}

void grid_indices(std::vector<uint32_t>& out, uint32_t rings, uint32_t columns) {
  for (uint32_t i = 0; i + 1 < rings; ++i) {
    for (uint32_t j = 0; j + 1 < columns; ++j) {
      uint32_t a = i * columns + j, b = a + 1, c = a + columns, d = c + 1;
      out.insert(out.end(), {a, c, b, b, c, d});
    }
  }
}

pixel_image embedded_picture(int id) {
  const embedded_resource* r = find_resource(id, RESOURCE_TYPE_OWN);
  fatal_check(r != nullptr, "built-in picture missing");
  pixel_image p;
  int status = decode_image_file_to_pixels({r->data, r->size}, p);
  fatal_check(status >= 0 && !p.empty(), "built-in picture does not decode");
  return p;
}

uint64_t embedded_texture(int id) {
  return render_create_texture(embedded_picture(id), 0, 1, 1);
}

uint8_t star_channel(float c) {
  float v = std::pow(c, 2.2f) * 1.5f * 255.0f;
  return uint8_t(v > 255.0f ? 255.0f : v);
}

}  // namespace

indexed_geometry build_uv_sphere(float radius, uint32_t rings, uint32_t columns) {
  indexed_geometry g;
  for (uint32_t i = 0; i < rings; ++i) {
    float polar = PI * float(i) / float(rings - 1);
    for (uint32_t j = 0; j < columns; ++j) {
      float azimuth = 2 * PI * float(j % (columns - 1)) / float(columns - 1);
      float x = std::sin(polar) * std::cos(azimuth), y = std::cos(polar);
      float z = std::sin(polar) * std::sin(azimuth);
      g.vertices.push_back(vertex(x * radius, y * radius, z * radius, x, y, z,
                                  float(j) / float(columns - 1), float(i) / float(rings - 1),
                                  0xFFFFFFFF));
    }
  }
  grid_indices(g.indices, rings, columns);
  return g;
}

uint8_t sky_grey(float polar) {
  return uint8_t(std::lround((1.0f - std::fabs(std::cos(polar))) * 127.0f) + 128);
}

indexed_geometry build_sky_dome() {
  indexed_geometry g = build_uv_sphere(1000000.0f, 17, 25);
  for (uint32_t i = 0; i < 17; ++i) {
    uint32_t grey = sky_grey(PI * float(i) / 16.0f);
    for (uint32_t j = 0; j < 25; ++j) {
      g.vertices[i * 25 + j].color = grey | grey << 8 | grey << 16 | 0xFF000000u;
    }
  }
  return g;
}

std::vector<static_vertex> build_sea_disc() {
  std::vector<static_vertex> out;
  const float r = 1000000.0f;
  for (int s = 0; s < 24; ++s) {
    float a = 2 * PI * float(s) / 24, b = 2 * PI * float(s + 1) / 24;
    auto rim = [&](float t) {
      return vertex(r * std::sin(t), 0, r * std::cos(t), 0, -1, 0, 0.5f * std::sin(t),
                    0.5f * std::cos(t), 0x00FFFFFF);
    };
    static_vertex c = vertex(0, 0, 0, 0, -1, 0, 0, 0, 0x00FFFFFF);
    static_vertex p = rim(a), q = rim(b);
    out.insert(out.end(), {c, p, q, c, q, p});
  }
  return out;
}

std::vector<static_vertex> build_square(float side) {
  float h = side / 2;
  auto v = [&](float x, float y, float u, float w) {
    return vertex(x, y, 0, 0, 0, -1, u, w, 0xFFFFFFFF);
  };
  return {v(-h, -h, 0, 1), v(-h, h, 0, 0), v(h, h, 1, 0),
          v(h, h, 1, 0),   v(h, -h, 1, 1), v(-h, -h, 0, 1)};
}

std::vector<static_vertex> build_panel(float w, float h) {
  const float corners[12][4] = {{w, h, 0, 0},   {-w, h, 1, 0},  {-w, -h, 1, 1}, {-w, -h, 1, 1},
                                {w, -h, 0, 1},  {w, h, 0, 0},   {w, h, 0, 0},   {w, -h, 0, 1},
                                {-w, -h, 1, 1}, {-w, -h, 1, 1}, {-w, h, 1, 0},  {w, h, 0, 0}};
  std::vector<static_vertex> out;
  for (const auto& c : corners) out.push_back(vertex(c[0], c[1], 0, 0, 1, 0, c[2], c[3], 0xFFFFFFFF));
  return out;
}

std::vector<uint32_t> build_quad_indices() {
  std::vector<uint32_t> out;
  out.reserve(4096 * 6);
  for (uint32_t q = 0; q < 4096; ++q) {
    out.insert(out.end(), {4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 2, 4 * q + 3, 4 * q});
  }
  return out;
}

std::vector<uint32_t> build_move_gizmo_indices() {
  static const uint32_t arrow[48] = {0,  2,  1,  2,  0, 3,  4, 5, 6, 6, 7,  4,  5,  4,  0,  0,
                                     1,  5,  7,  6,  2, 2,  3, 7, 8, 12, 11, 8, 9,  10, 8,  11,
                                     9,  8,  10, 12, 4, 7,  3, 3, 0, 4, 11, 12, 10, 10, 9,  11};
  std::vector<uint32_t> out;
  for (uint32_t k = 0; k < 3; ++k) {
    for (uint32_t i : arrow) out.push_back(i + 13 * k);
  }
  return out;
}

// A ring is a tube of four strips of 33 vertices; vertex (strip k, step s)
// is 33k + s.
std::vector<uint32_t> build_rotation_gizmo_indices() {
  std::vector<uint32_t> segment;
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t p = 33 * k, q = 33 * ((k + 1) % 4);
    segment.insert(segment.end(), {p, q, p + 1, p + 1, q, q + 1});
  }
  std::vector<uint32_t> out;
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t s = 0; s < 32; ++s) {
      for (uint32_t i : segment) out.push_back(i + s + 132 * r);
    }
  }
  return out;
}

uint32_t star_colour(uint8_t brightness, uint8_t colour) {
  uint32_t v = std::min<uint32_t>(3u * brightness + 32, 127);
  uint32_t w = std::min<uint32_t>(v, colour);
  uint8_t rg = star_channel(float(v - w) / 255.0f), b = star_channel(float(v) / 255.0f);
  return uint32_t(rg) | uint32_t(rg) << 8 | uint32_t(b) << 16 | 0xFF000000u;
}

std::vector<static_vertex> build_star_field(std::span<const uint8_t> catalogue) {
  std::vector<static_vertex> out;
  const float d = 0.0013089969f, radius = 512000.0f;
  const float uv[6][2] = {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}};
  for (size_t at = 0; at + 6 <= catalogue.size(); at += 6) {
    int16_t first, second;
    std::memcpy(&first, catalogue.data() + at, 2);
    std::memcpy(&second, catalogue.data() + at + 2, 2);
    uint32_t colour = star_colour(catalogue[at + 4], catalogue[at + 5]);
    static_vertex quad[6];
    for (int i = 0; i < 6; ++i) {
      float a = (2 * uv[i][0] - 1) * d, b = (1 - 2 * uv[i][1]) * d;
      float x = std::sin(a) * std::cos(b), y = std::sin(b), z = std::cos(a) * std::cos(b);
      float l = std::sqrt(x * x + y * y + z * z);
      quad[i] = vertex(x / l * radius, y / l * radius, z / l * radius, 0, 0, -1, uv[i][0],
                       uv[i][1], colour);
      quad[i].tangent[0] = 1, quad[i].tangent[1] = 0;
    }
    static_assert(sizeof quad == STAR_QUAD_SIZE);
    orient_star_quad(float(second) * PI / 65536.0f, float(first) * PI / 16384.0f,
                     std::span<uint8_t, STAR_QUAD_SIZE>(reinterpret_cast<uint8_t*>(quad),
                                                        STAR_QUAD_SIZE));
    out.insert(out.end(), quad, quad + 6);
  }
  return out;
}

void create_startup_resources(startup_resources& r, void (*avatar_models)()) {
  if (!r.identity_bones) {
    std::vector<matrix4> bones(IDENTITY_BONE_COUNT);
    for (matrix4& m : bones) {
      m = {};
      for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    }
    r.identity_bones = render_create_bone_buffer(IDENTITY_BONE_COUNT);
    render_update_bone_buffer(r.identity_bones, IDENTITY_BONE_COUNT, bones.data());
  }
  if (!r.globe_vertices) {
    indexed_geometry g = build_uv_sphere(50, 49, 25);
    r.globe_vertices = render_create_vertex_buffer(uint32_t(g.vertices.size()), g.vertices.data(), 0);
    r.globe_indices = render_create_index_buffer(uint32_t(g.indices.size()), g.indices.data(), 0);
    r.globe_textures[0] = embedded_texture(1100);
    r.globe_textures[1] = embedded_texture(1101);
  }
  if (!r.sky_vertices) {
    indexed_geometry g = build_sky_dome();
    r.sky_vertices = render_create_vertex_buffer(uint32_t(g.vertices.size()), g.vertices.data(), 0);
    r.sky_indices = render_create_index_buffer(uint32_t(g.indices.size()), g.indices.data(), 0);
    r.sky_texture = embedded_texture(1900);
  }
  if (!r.sea_vertices) {
    std::vector<static_vertex> v = build_sea_disc();
    r.sea_vertices = render_create_vertex_buffer(uint32_t(v.size()), v.data(), 0);
    for (int e = 0; e < 2; ++e) {
      for (int layer = 0; layer < 2; ++layer) {
        r.sea_layers[e][layer] = {1.0f, layer == 0 ? 8 : 32, 0.9f, 1.0f, 4.0f};
      }
    }
  }
  std::vector<static_vertex> sun = build_square(45000);
  r.sun_vertices = render_create_vertex_buffer(uint32_t(sun.size()), sun.data(), 0);
  r.sun_texture = embedded_texture(2010);
  indexed_geometry moon = build_uv_sphere(8000, 49, 25);
  r.moon_vertices =
      render_create_vertex_buffer(uint32_t(moon.vertices.size()), moon.vertices.data(), 0);
  r.moon_indices = render_create_index_buffer(uint32_t(moon.indices.size()), moon.indices.data(), 0);
  r.moon_texture = embedded_texture(2020);

  const embedded_resource* catalogue = find_resource(5500, RESOURCE_TYPE_OWN);
  fatal_check(catalogue != nullptr, "star catalogue missing");
  std::vector<static_vertex> stars = build_star_field({catalogue->data, catalogue->size});
  r.star_vertex_count = uint32_t(stars.size());
  if (!stars.empty()) {
    r.star_vertices = render_create_vertex_buffer(r.star_vertex_count, stars.data(), 0);
  }
  r.star_texture = embedded_texture(5510);

  std::vector<static_vertex> blank(396);
  r.move_gizmo_vertices = render_create_vertex_buffer(39, blank.data(), 1);
  std::vector<uint32_t> move = build_move_gizmo_indices();
  r.move_gizmo_indices = render_create_index_buffer(uint32_t(move.size()), move.data(), 0);
  r.rotation_gizmo_vertices = render_create_vertex_buffer(396, blank.data(), 1);
  std::vector<uint32_t> rotation = build_rotation_gizmo_indices();
  r.rotation_gizmo_indices =
      render_create_index_buffer(uint32_t(rotation.size()), rotation.data(), 0);
  std::vector<uint32_t> quads = build_quad_indices();
  r.quad_indices = render_create_index_buffer(uint32_t(quads.size()), quads.data(), 0);
  if (avatar_models) avatar_models();
  if (!r.media_screen) {
    std::vector<static_vertex> v = build_panel(320, 180);
    r.media_screen = render_create_vertex_buffer(uint32_t(v.size()), v.data(), 0);
  }
  if (!r.marker_vertices) {
    std::vector<static_vertex> v = build_panel(40, 40);
    r.marker_vertices = render_create_vertex_buffer(uint32_t(v.size()), v.data(), 0);
    r.marker_texture = embedded_texture(8000);
  }
}

void release_startup_resources(startup_resources& r) {
  for (uint64_t* b : {&r.identity_bones, &r.globe_indices, &r.sky_indices, &r.moon_indices,
                      &r.move_gizmo_indices, &r.rotation_gizmo_indices, &r.quad_indices}) {
    render_release_buffer(*b);
    *b = 0;
  }
  for (uint64_t* v : {&r.globe_vertices, &r.sky_vertices, &r.sea_vertices, &r.sun_vertices,
                      &r.moon_vertices, &r.star_vertices, &r.move_gizmo_vertices,
                      &r.rotation_gizmo_vertices, &r.media_screen, &r.marker_vertices}) {
    if (*v) render_release_vertex_buffer(*v);
    *v = 0;
  }
  for (uint64_t* t : {&r.globe_textures[0], &r.globe_textures[1], &r.sky_texture, &r.sun_texture,
                      &r.moon_texture, &r.star_texture, &r.marker_texture}) {
    render_release_texture(*t);
    *t = 0;
  }
  r.star_vertex_count = 0;
}
