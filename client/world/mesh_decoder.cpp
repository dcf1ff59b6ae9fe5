// Mesh containers decoded for drawing. A first walk checks every count and
// index of the container against its sections (the container is other
// users' content) and sizes the vertex array; the second walk, which may
// trust what the first checked, triangulates and writes the vertices.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "client/world/drawn_mesh.h"
#include "client/world/mesh_faces_wide.h"
#include "client/world/mesh_smoothing.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "editor/mesh_container.h"
#include "scene/positions.h"
#include "scene/triangulation.h"

namespace {

// Past this many drawn vertices a container is refused rather than given
// hundreds of megabytes.
constexpr uint64_t DRAWN_VERTICES_MAX = 4194304;

struct container_view {
  std::span<const uint8_t> bytes;
  mesh_header h;
  mesh_extension e;
  mesh_sections s;
  uint64_t parts, vertices, bone_weights, indices;
  int part_size;
  bool wide_indices;

  const uint8_t* at(mesh_section section, uint64_t offset = 0) const {
    return bytes.data() + s.start[section] + offset;
  }
  uint32_t part_polygons(uint64_t p) const {
    const uint8_t* r = at(MESH_PARTS, p * part_size);
    return part_size == MESH_PART_RECORD_SIZE_0 ? load_u16(r + 16) : load_u32(r + 16);
  }
  uint32_t textured_polygon(uint64_t i) const { return load_u32(at(MESH_TEXTURED_POLYGONS, 4 * i)); }
};

// The n point indices from index on, into out: the section's start and
// width found once rather than for every index.
void read_point_indices(const container_view& c, uint64_t index, size_t n, uint32_t* out) {
  if (c.wide_indices) {
    const uint8_t* q = c.at(MESH_POINT_INDICES, c.h.point_indices_16 * 2ull + 4 * index);
    for (size_t i = 0; i < n; ++i) out[i] = load_u32(q + 4 * i);
  } else {
    const uint8_t* q = c.at(MESH_POINT_INDICES, 2 * index);
    for (size_t i = 0; i < n; ++i) out[i] = load_u16(q + 2 * i);
  }
}

int refuse(const char* why) {
  trace_printf("warning: mesh container refused: %s\n", why);
  return MESH_CONTAINER_INVALID;
}

// The first walk: polygons, rings, indices and texture pairs of every part
// within their sections; the triangle corners the container can give.
int check_polygons(const container_view& c, uint64_t& capacity) {
  uint64_t polygon = 0, ring = 0, index = 0, textured = 0, pair = 0;
  uint32_t points[uint32_t(MESH_RING_COUNT_MAX) * MESH_RING_SIZE_MAX];
  capacity = 0;
  for (uint64_t p = 0; p < c.parts; ++p) {
    for (uint32_t k = 0, n_polygons = c.part_polygons(p); k < n_polygons; ++k, ++polygon) {
      if (polygon >= c.h.polygons) return refuse("parts name more polygons than it holds");
      uint32_t rings = uint32_t(*c.at(MESH_RING_COUNTS, polygon)) + 1;
      if (rings > uint32_t(MESH_RING_COUNT_MAX)) return refuse("a polygon of more than 17 rings");
      if (ring + rings > c.h.rings) return refuse("ring sizes past their section");
      uint64_t n = 0;
      for (uint32_t r = 0; r < rings; ++r) {
        uint8_t size = *c.at(MESH_RING_SIZES, ring + r);
        if (size < MESH_RING_SIZE_MIN || size > MESH_RING_SIZE_MAX) {
          return refuse("a ring size outside 2 to 64");
        }
        n += size;
      }
      ring += rings;
      if (index + n > c.indices) return refuse("point indices past their section");
      read_point_indices(c, index, n, points);
      for (uint64_t i = 0; i < n; ++i) {
        if (points[i] >= c.vertices) return refuse("a vertex index past the vertices");
      }
      index += n;
      if (textured < c.h.textured_polygons && c.textured_polygon(textured) == polygon) {
        if (pair + n > c.h.texture_pairs) return refuse("texture pairs past their section");
        pair += n;
        ++textured;
      }
      capacity += 3 * (n + 2 * uint64_t(rings) - 4);
      if (capacity > DRAWN_VERTICES_MAX) return refuse("too many triangles");
    }
  }
  return 0;
}

int check_rest(const container_view& c, bool skinned) {
  uint64_t materials[3] = {c.h.materials_10, c.e.materials_43, c.e.materials_71};
  const mesh_section sections[3] = {MESH_MATERIALS_10, MESH_MATERIALS_43, MESH_MATERIALS_71};
  const int sizes[3] = {MESH_MATERIAL_10_SIZE, MESH_MATERIAL_43_SIZE, MESH_MATERIAL_71_SIZE};
  for (int k = 0; k < 3; ++k) {
    for (uint64_t m = 0; m < materials[k]; ++m) {
      if (load_u16(c.at(sections[k], m * sizes[k])) >= c.parts) {
        return refuse("a material of a part it does not hold");
      }
    }
  }
  if (!skinned) return 0;
  if (c.bone_weights < c.vertices) return refuse("bone weights missing for some vertices");
  for (uint64_t v = 0; v < c.vertices; ++v) {
    const uint8_t* r = c.at(MESH_BONE_WEIGHTS, v * MESH_BONE_WEIGHT_SIZE);
    for (int k = 0; k < 4; ++k) {
      if (!std::isfinite(load_f32(r + 4 * k))) return refuse("a bone weight that is not a number");
      if (r[16 + k] >= MESH_BONES_MAX) return refuse("a bone index past 159");
    }
  }
  if (c.h.bones > MESH_BONES_MAX) return refuse("more than 160 bones");
  for (int b = 0; b < c.h.bones; ++b) {
    const uint8_t* r = c.at(MESH_BONES, uint64_t(b) * MESH_BONE_SIZE);
    int parent = int8_t(r[1]);
    if (r[0] >= MESH_BONES_MAX) return refuse("a joint id past 159");
    if (parent < -1 || parent >= c.h.bones || parent == b) return refuse("a bone's parent");
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(load_f32(r + 8 + 4 * k))) return refuse("a bone position");
    }
  }
  return 0;
}

constexpr float GLOSS[4][2] = {{0.1f, 0}, {0.4f, 0}, {0.6f, 0.5f}, {0.9f, 1.0f}};  // factor 1, 2

mesh_part_record default_part(uint32_t first_vertex) {
  mesh_part_record r{};
  r.first_vertex = first_vertex;
  for (float& c : r.color) c = 1;
  return r;
}

// From infinite bounds on, so that the first point sets them: the
// positions are finite.
void extend_bounds(vector3& box_min, vector3& box_max, const vector3& p) {
  box_min = {std::min(box_min.x, p.x), std::min(box_min.y, p.y), std::min(box_min.z, p.z)};
  box_max = {std::max(box_max.x, p.x), std::max(box_max.y, p.y), std::max(box_max.z, p.z)};
}

vector3 drawn_position(vector3 v) {
  // 32767 mm on x or z is the area's edge, which the 16-bit form cannot hold.
  if (v.x == 32767.0f) v.x = 32768.0f;
  if (v.z == 32767.0f) v.z = 32768.0f;
  return v;
}

// Writes the triangles' vertices whole at w (normal and tangent 0 until
// each triangle is finished) and each corner's position number at ids:
// plain pointers, one pass over the corners.
void write_triangles(static_vertex* w, uint32_t* ids, const uint32_t* corners, int count,
                     const vector3* drawn, const texture_pair* texture,
                     const uint32_t* position_ids) {
  for (int k = 0; k < 3 * count; ++k) {
    uint32_t j = corners[k];
    const vector3& p = drawn[j];
    w[k] = {{p.x, p.y, p.z}, {0, 0, 0}, {0, 0, 0}, 0xFFFFFFFF, {texture[j].u, texture[j].v}};
    ids[k] = position_ids[j];
  }
}

void write_triangles(skinned_vertex* w, uint32_t* ids, const uint32_t* corners, int count,
                     const vector3* drawn, const texture_pair* texture,
                     const uint32_t* position_ids, const container_view& c) {
  for (int k = 0; k < 3 * count; ++k) {
    uint32_t j = corners[k];
    const vector3& p = drawn[j];
    skinned_vertex& t = w[k];
    t = {{p.x, p.y, p.z}, {0, 0, 0}, {0, 0, 0}, {texture[j].u, texture[j].v}, {}, {}};
    const uint8_t* r = c.at(MESH_BONE_WEIGHTS, uint64_t(j) * MESH_BONE_WEIGHT_SIZE);
    for (int b = 0; b < 4; ++b) {
      t.weights[b] = load_f32(r + 4 * b);
      t.bones[b] = r[16 + b];
    }
    ids[k] = position_ids[j];
  }
}

// The face normal and the tangent of one written triangle.
template <typename vertex>
void finish_triangle(vertex* t) {
  vector3 a{t[0].position[0], t[0].position[1], t[0].position[2]};
  vector3 b{t[1].position[0], t[1].position[1], t[1].position[2]};
  vector3 d{t[2].position[0], t[2].position[1], t[2].position[2]};
  vector3 e1, e2, normal;
  vector_subtract(b, a, e1);
  vector_subtract(d, a, e2);
  vector_cross(e1, e2, normal);
  vector_normalize(normal);
  for (int k = 0; k < 3; ++k) {
    t[k].normal[0] = normal.x, t[k].normal[1] = normal.y, t[k].normal[2] = normal.z;
  }
  if constexpr (std::is_same_v<vertex, static_vertex>) {
    compute_triangle_tangent(t);
  } else {
    compute_skinned_triangle_tangent(t);
  }
}

// Each written triangle's in [t, end): four at a time where the processor
// can, a triangle the four-lane code leaves undecided one at a time. Apart
// from the triangle walk, whose branches would keep the roots and divisions
// of neighbouring triangles from overlapping.
template <typename vertex>
void finish_triangles(vertex* t, vertex* end) {
  if (end - t >= 12 && have_wide_triangle_units()) {
    constexpr size_t GROUPS = 16;
    uint32_t undecided[4 * GROUPS];
    while (end - t >= 12) {
      size_t groups = std::min(GROUPS, size_t(end - t) / 12);
      size_t left = finish_triangle_groups(t, groups, undecided);
      for (size_t k = 0; k < left; ++k) finish_triangle(t + 3 * undecided[k]);
      t += 12 * groups;
    }
  }
  for (; t < end; t += 3) finish_triangle(t);
}

template <typename vertex>
void finish_triangles(vertex_array<vertex>& v, uint32_t first, uint32_t end) {
  finish_triangles(v.data() + first, v.data() + end);
}

// True when vector_length(v) cannot pass radius, so the maximum stays: the
// double sum of the exact squares is within 2^-52 of the exact one, and
// 2^-48 more keeps the rounded root at or below the float radius.
bool length_within(const vector3& v, float radius) {
  double x = v.x, y = v.y, z = v.z;
  return (x * x + y * y + z * z) * (1 + 0x1p-48) < double(radius) * radius;
}

// Numbers the vertices' drawn positions by first appearance, the same
// number for bit-identical positions only: smoothing then finds a corner's
// position by its vertex instead of hashing every corner. The number of
// positions.
uint32_t number_positions(std::span<const vector3> drawn, std::vector<uint32_t>& ids) {
  size_t capacity = 16;
  while (capacity < 2 * drawn.size()) capacity <<= 1;
  std::vector<uint32_t> slots(capacity, UINT32_MAX);
  std::vector<std::array<uint32_t, 3>> keys;
  keys.reserve(drawn.size());
  ids.resize(drawn.size());
  for (size_t j = 0; j < drawn.size(); ++j) {
    const vector3& p = drawn[j];
    std::array<uint32_t, 3> k = {std::bit_cast<uint32_t>(p.x), std::bit_cast<uint32_t>(p.y),
                                 std::bit_cast<uint32_t>(p.z)};
    size_t at = position_slot(k.data(), capacity);
    auto other = [&](uint32_t slot) {
      const std::array<uint32_t, 3>& o = keys[slot];
      return (o[0] ^ k[0]) | (o[1] ^ k[1]) | (o[2] ^ k[2]);
    };
    while (slots[at] != UINT32_MAX && other(slots[at])) at = (at + 1) & (capacity - 1);
    if (slots[at] == UINT32_MAX) {
      slots[at] = uint32_t(keys.size());
      keys.push_back(k);
    }
    ids[j] = slots[at];
  }
  return uint32_t(keys.size());
}

void read_part_textures(const container_view& c, uint64_t p, part_texture_record& t) {
  t = {};
  std::memcpy(t.signature[0], c.at(MESH_PARTS, p * c.part_size), 16);
  if (c.h.has_second_texture) {
    std::memcpy(t.signature[1], c.at(MESH_SECOND_TEXTURES, p * MESH_SECOND_TEXTURE_SIZE), 16);
  }
  if (c.h.has_third) {
    std::memcpy(t.signature[2], c.at(MESH_THIRD_RECORDS, p * MESH_THIRD_RECORD_SIZE + 48), 16);
  }
}

void apply_materials(const container_view& c, std::vector<mesh_part_record>& parts) {
  for (uint64_t m = 0; m < c.h.materials_10; ++m) {
    const uint8_t* r = c.at(MESH_MATERIALS_10, m * MESH_MATERIAL_10_SIZE);
    mesh_part_record& p = parts[load_u16(r)];
    float* out[7] = {&p.color[0], &p.color[1], &p.color[2], &p.color[3],
                     &p.emissive[0], &p.emissive[1], &p.emissive[2]};
    for (int k = 0; k < 7; ++k) *out[k] = float((long double)r[2 + k] * (1.0 / 255.0));
    p.signed_byte = 0;
    p.light_flags = r[9] & 0xC0;
    material_gloss_params(r[9], p.gloss_2, p.gloss_1);
    p.fourth_factor = 0;
  }
  for (int wide = 0; wide < 2; ++wide) {
    uint64_t count = wide ? c.e.materials_71 : c.e.materials_43;
    int size = wide ? MESH_MATERIAL_71_SIZE : MESH_MATERIAL_43_SIZE;
    for (uint64_t m = 0; m < count; ++m) {
      const uint8_t* r = c.at(wide ? MESH_MATERIALS_71 : MESH_MATERIALS_43, m * size);
      mesh_part_record& p = parts[load_u16(r)];
      float* out[7] = {&p.color[0], &p.color[1], &p.color[2], &p.color[3],
                       &p.emissive[0], &p.emissive[1], &p.emissive[2]};
      for (int k = 0; k < 7; ++k) *out[k] = load_f32(r + 2 + 4 * k);
      p.signed_byte = wide ? int8_t(r[30]) : 0;
      p.light_flags = wide ? load_u32(r + 31) : r[30] & 0xC0;
      int factors = wide ? 35 : 31;
      p.gloss_2 = load_f32(r + factors);
      p.gloss_1 = load_f32(r + factors + 4);
      p.fourth_factor = load_f32(r + factors + 8);
    }
  }
}

std::unique_ptr<mesh_skeleton> read_skeleton(const container_view& c) {
  auto k = std::make_unique<mesh_skeleton>();
  std::memset(k.get(), 0, sizeof *k);
  k->bone_count = c.h.bones;
  for (int b = 0; b < c.h.bones; ++b) {
    const uint8_t* r = c.at(MESH_BONES, uint64_t(b) * MESH_BONE_SIZE);
    mesh_bone& bone = k->bones[b];
    bone.joint_id = r[0];
    bone.parent = int8_t(r[1]);
    bone.bind = {};
    for (int i = 0; i < 4; ++i) bone.bind.m[i][i] = 1;
    // The stored axes in reverse order, negated: the skeleton's frame onto the mesh's.
    bone.bind.m[3][0] = -load_f32(r + 16);
    bone.bind.m[3][1] = -load_f32(r + 12);
    bone.bind.m[3][2] = -load_f32(r + 8);
  }
  compute_bone_offsets(*k);
  return k;
}

}  // namespace

void compute_bone_offsets(mesh_skeleton& skeleton) {
  for (uint32_t b = 0; b < skeleton.bone_count; ++b) {
    matrix4_inverse(skeleton.bones[b].bind, skeleton.offsets[b]);
    int parent = skeleton.bones[b].parent;
    if (parent != -1) {
      matrix4_multiply(skeleton.offsets[b], skeleton.bones[parent].bind, skeleton.offsets[b]);
    }
  }
}

void material_gloss_params(uint8_t flags, float& gloss_2, float& gloss_1) {
  if ((flags & 7) == 0) {
    gloss_2 = gloss_1 = 0;
    return;
  }
  int level = (flags >> 3) & 3;
  gloss_1 = GLOSS[level][0];
  gloss_2 = GLOSS[level][1];
}

int decode_mesh_for_drawing(std::span<const uint8_t> container, drawn_mesh& out) {
  out = drawn_mesh{};
  if (!check_mesh_container(container)) return refuse("its sections do not fit its length");
  container_view c{};
  c.bytes = container;
  get_mesh_sections(container, c.h, c.e, c.s);
  c.parts = mesh_part_count(c.h, c.e);
  c.part_size = mesh_part_record_size(c.e);
  c.vertices = mesh_vertex_count(c.h, c.e);
  c.bone_weights = mesh_bone_weight_count(c.h, c.e);
  c.wide_indices = c.h.point_indices_16 == 0;
  c.indices = c.wide_indices ? c.e.point_indices_32 : c.h.point_indices_16;
  if (c.h.vertices_16 && c.vertices != c.h.vertices_16) return refuse("vertices of both kinds");
  bool skinned = c.bone_weights != 0;
  uint64_t capacity = 0;
  if (int status = check_polygons(c, capacity); status < 0) return status;
  if (int status = check_rest(c, skinned); status < 0) return status;

  // Arrays every entry of which is written before it is read grow unfilled.
  std::vector<vertex_position, unfilled_allocator<vertex_position>> positions(c.vertices);
  for (uint64_t i = 0; i < c.vertices; ++i) {
    for (int k = 0; k < 3; ++k) {
      positions[i].c[k] = c.h.vertices_16 ? int32_t(load_i16(c.at(MESH_VERTICES_16, 6 * i + 2 * k))) * 100
                                          : load_i32(c.at(MESH_VERTICES_32, 12 * i + 4 * k));
    }
  }
  // Each vertex's place, converted once for all the corners that use it.
  std::vector<vector3, unfilled_allocator<vector3>> places(c.vertices);
  for (uint64_t i = 0; i < c.vertices; ++i) hundredths_to_position(positions[i].c, places[i]);
  // And where it is drawn, once for all its corners.
  std::vector<vector3, unfilled_allocator<vector3>> drawn(c.vertices);
  for (uint64_t i = 0; i < c.vertices; ++i) drawn[i] = drawn_position(places[i]);
  std::vector<uint32_t> position_ids;
  const uint32_t numbers = number_positions(drawn, position_ids);
  std::vector<uint32_t, unfilled_allocator<uint32_t>> corner_ids(capacity);
  numbered_smoothing<static_vertex> static_smoothing(corner_ids, numbers);
  numbered_smoothing<skinned_vertex> skinned_smoothing(corner_ids, numbers);
  std::vector<projected_point> projected(c.vertices);
  std::vector<texture_pair> texture(c.vertices);

  out.skinned = skinned;
  // Sized unfilled: each face's vertices are written whole before
  // smoothing reads them, and what is past the last triangle is zeroed at
  // the end, rather than all zeroed first.
  if (skinned) {
    out.skinned_vertices.resize(capacity);
  } else {
    out.static_vertices.resize(capacity);
  }
  // The part whose bounds took each vertex last, plus one: a vertex on
  // several faces of a part counts once (the minima, maxima and largest
  // length of a part's positions do not depend on repeats or order; the
  // positions are finite and no zero among them is negative).
  std::vector<uint32_t> bounded(c.vertices, 0);
  out.parts.resize(c.parts);
  out.part_textures.resize(c.parts);

  uint64_t polygon = 0, ring = 0, index = 0, textured = 0, pair = 0;
  uint32_t counter = 0, finished = 0;  // triangles before `finished` have normals and tangents
  // Normals and tangents for the triangles written since the last stretch,
  // which the smoothing then walks.
  auto finish_stretch = [&] {
    if (skinned) {
      finish_triangles(out.skinned_vertices, finished, counter);
      skinned_smoothing.walk(out.skinned_vertices, finished, counter);
    } else {
      finish_triangles(out.static_vertices, finished, counter);
      static_smoothing.walk(out.static_vertices, finished, counter);
    }
    finished = counter;
  };
  std::vector<uint32_t> points;
  uint8_t ring_sizes[MESH_RING_COUNT_MAX];
  uint32_t triangles[3 * (MERGED_RING_MAX - 2)];
  for (uint64_t p = 0; p < c.parts; ++p) {
    mesh_part_record& part = out.parts[p];
    part = default_part(counter);
    read_part_textures(c, p, out.part_textures[p]);
    // The part's bounds and radius in locals through its faces; a part
    // without points keeps the zero box.
    constexpr float INF = std::numeric_limits<float>::infinity();
    vector3 box_min{INF, INF, INF}, box_max{-INF, -INF, -INF};
    float radius = part.radius;
    const uint32_t part_mark = uint32_t(p + 1);
    for (uint32_t k = 0, n_polygons = c.part_polygons(p); k < n_polygons; ++k, ++polygon) {
      int rings = int(*c.at(MESH_RING_COUNTS, polygon)) + 1;
      size_t n = 0;
      for (int r = 0; r < rings; ++r) n += ring_sizes[r] = *c.at(MESH_RING_SIZES, ring + r);
      ring += rings;
      points.resize(n);
      read_point_indices(c, index, n, points.data());
      index += n;
      std::vector<texture_pair> stored;
      if (textured < c.h.textured_polygons && c.textured_polygon(textured) == polygon) {
        stored.resize(n);
        for (size_t i = 0; i < n; ++i) {
          stored[i] = {load_f32(c.at(MESH_TEXTURE_PAIRS, 8 * (pair + i))),
                       load_f32(c.at(MESH_TEXTURE_PAIRS, 8 * (pair + i) + 4))};
        }
        pair += n;
        ++textured;
      }
      polygon_face face{points, {ring_sizes, size_t(rings)}, stored};
      int32_t scale = 0;
      const int count =
          triangulate_polygon(positions, face, projected, texture, triangles, true, scale);
      part.texture_scale = std::max(part.texture_scale, scale);
      for (uint32_t j : points) {
        if (bounded[j] == part_mark) continue;
        bounded[j] = part_mark;
        const vector3& v = places[j];
        if (!length_within(v, radius)) radius = std::max(radius, vector_length(v));
        extend_bounds(box_min, box_max, v);
      }
      if (skinned) {
        write_triangles(out.skinned_vertices.data() + counter, corner_ids.data() + counter,
                        triangles, count, drawn.data(), texture.data(), position_ids.data(), c);
      } else {
        write_triangles(out.static_vertices.data() + counter, corner_ids.data() + counter,
                        triangles, count, drawn.data(), texture.data(), position_ids.data());
      }
      counter += 3 * uint32_t(count);
      if (counter - finished >= 3 * 64) finish_stretch();
      part.index_count += 3 * uint32_t(count);
    }
    if (box_min.x <= box_max.x) part.box_min = box_min, part.box_max = box_max;
    part.radius = radius;
    finish_stretch();
    if (skinned) {
      skinned_smoothing.finish(out.skinned_vertices, part.first_vertex, counter);
      apply_seam_normals(std::span(out.skinned_vertices).subspan(part.first_vertex,
                                                                 counter - part.first_vertex));
    } else {
      static_smoothing.finish(out.static_vertices, part.first_vertex, counter);
    }
  }
  if (skinned) {
    std::fill(out.skinned_vertices.begin() + counter, out.skinned_vertices.end(), skinned_vertex{});
  } else {
    std::fill(out.static_vertices.begin() + counter, out.static_vertices.end(), static_vertex{});
  }
  apply_materials(c, out.parts);
  if (skinned && c.h.bones > 0) out.skeleton = read_skeleton(c);
  out.option = c.h.option;
  out.vertex_count = counter;
  return 0;
}
