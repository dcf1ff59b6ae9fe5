// The built-in avatar bodies: pieces turned into indexed skinned meshes,
// skeletons into mesh_skeleton, both loaded and uploaded at start-up.
#include "client/world/builtin_models.h"

#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "render/render_ops.h"
#include "scene/stored_blob.h"

builtin_avatar_models builtin_avatars;

namespace {

constexpr float NO_TEXTURE_YET = 1024.0f;

// Source vertex number and texture coordinate, the coordinate compared as
// bits. Keyed by position instead, a corner of one vertex would take over
// another vertex at the same place with the same coordinate, and with it
// that vertex's normal and bones (a hard edge of a box turned half-smooth).
using seam_key = std::array<uint32_t, 3>;
struct seam_key_hash {
  size_t operator()(const seam_key& k) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint32_t w : k) h = (h ^ w) * 0x100000001B3ull;
    return size_t(h ^ h >> 29);
  }
};

seam_key key_of(uint32_t vertex, const float texture[2]) {
  seam_key k{vertex};
  std::memcpy(k.data() + 1, texture, 8);
  return k;
}

vector3 position_of(const skinned_vertex& v) {
  return {v.position[0], v.position[1], v.position[2]};
}

void load_model(builtin_avatar_model& m, int skeleton_number, int first_piece, uint32_t pieces,
                std::vector<uint8_t>& vertex_bytes, std::vector<uint8_t>& corner_bytes) {
  std::vector<uint8_t> joints(BUILTIN_SKELETON_CAPACITY);
  uint32_t bone_count = 0;
  int produced = load_resource_converted(skeleton_number, bone_count, joints);
  fatal_check(produced >= 0, "a built-in avatar skeleton does not load");
  fatal_check(bone_count <= BUILTIN_BONES_MAX, "a built-in avatar skeleton of more than 160 bones");
  fatal_check(convert_builtin_skeleton(std::span(joints).first(size_t(produced)), bone_count,
                                       m.skeleton) >= 0,
              "a built-in avatar skeleton does not convert");
  m.piece_count = pieces;
  std::vector<uint32_t> indices;
  std::vector<skinned_vertex> vertices;
  for (uint32_t p = 0; p < pieces; ++p) {
    int number = first_piece + 2 * int(p);
    builtin_piece_source s{};
    fatal_check(load_resource_entries(number, MESH_VERTEX_ENTRY_SIZE, vertex_bytes,
                                      s.vertex_count) >= 0 &&
                    load_resource_entries(number + 1, MESH_CORNER_ENTRY_SIZE, corner_bytes,
                                          s.corner_count) >= 0,
                "a built-in avatar piece does not load");
    if (s.vertex_count == 0) continue;
    s.vertices = std::span(vertex_bytes).first(size_t(s.vertex_count) * MESH_VERTEX_ENTRY_SIZE);
    s.corners = std::span(corner_bytes).first(size_t(s.corner_count) * MESH_CORNER_ENTRY_SIZE);
    fatal_check(build_indexed_skinned_mesh(indices, vertices, s) >= 0,
                "a built-in avatar piece does not build");
    builtin_model_piece& piece = m.pieces[p];
    piece.vertex_count = uint32_t(vertices.size());
    piece.vertices = upload_object_buffers(piece.vertex_count, vertices.data());
    piece.index_count = s.corner_count;
    if (!indices.empty()) {
      piece.indices = render_create_index_buffer(uint32_t(indices.size()), indices.data(), 0);
    }
  }
}

}  // namespace

int build_indexed_skinned_mesh(std::vector<uint32_t>& indices,
                               std::vector<skinned_vertex>& vertices,
                               const builtin_piece_source& source) {
  indices.clear();
  vertices.clear();
  uint32_t count = source.vertex_count;
  if (count == 0) return 0;
  if (count > BUILTIN_PIECE_VERTICES_MAX || source.corner_count > BUILTIN_PIECE_CORNERS_MAX ||
      source.vertices.size() < size_t(count) * MESH_VERTEX_ENTRY_SIZE ||
      source.corners.size() < size_t(source.corner_count) * MESH_CORNER_ENTRY_SIZE) {
    return BUILTIN_MODEL_INVALID;
  }
  const uint8_t* corners = source.corners.data();
  for (uint32_t c = 0; c < source.corner_count; ++c) {
    if (load_u32(corners + c * MESH_CORNER_ENTRY_SIZE) >= count) return BUILTIN_MODEL_INVALID;
  }
  vertices.reserve(size_t(count) * 2);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = source.vertices.data() + size_t(i) * MESH_VERTEX_ENTRY_SIZE;
    skinned_vertex v{};
    for (int k = 0; k < 3; ++k) v.position[k] = load_f32(e + 4 * k);
    std::memcpy(v.bones, e + 12, 4);
    for (int k = 0; k < 4; ++k) v.weights[k] = load_f32(e + 16 + 4 * k);
    v.tangent[1] = -1;
    v.texture[0] = NO_TEXTURE_YET;
    vertices.push_back(v);
  }
  // Face normals, not normalised, so that larger triangles weigh more.
  std::vector<vector3> normals(count, vector3{0, 0, 0});
  for (uint32_t t = 0; t + 3 <= source.corner_count; t += 3) {
    uint32_t n[3];
    for (int k = 0; k < 3; ++k) n[k] = load_u32(corners + (t + k) * MESH_CORNER_ENTRY_SIZE);
    vector3 a = position_of(vertices[n[0]]), ab, ac, face;
    vector_subtract(position_of(vertices[n[1]]), a, ab);
    vector_subtract(position_of(vertices[n[2]]), a, ac);
    vector_cross(ab, ac, face);
    for (uint32_t k : n) vector_add(normals[k], face, normals[k]);
  }
  for (uint32_t i = 0; i < count; ++i) {
    // A vertex on no triangle keeps a zero normal instead of a NaN one.
    if (vector_length(normals[i]) > 0) vector_normalize(normals[i]);
    vertices[i].normal[0] = normals[i].x;
    vertices[i].normal[1] = normals[i].y;
    vertices[i].normal[2] = normals[i].z;
  }
  apply_seam_normals(std::span(vertices).first(count));

  std::unordered_map<seam_key, uint32_t, seam_key_hash> seen;
  seen.reserve(size_t(source.corner_count));
  indices.reserve(source.corner_count);
  for (uint32_t c = 0; c < source.corner_count; ++c) {
    const uint8_t* e = corners + c * MESH_CORNER_ENTRY_SIZE;
    uint32_t i = load_u32(e);
    float texture[2] = {load_f32(e + 4), load_f32(e + 8)};
    if (vertices[i].texture[0] == NO_TEXTURE_YET) {
      std::memcpy(vertices[i].texture, texture, 8);
      seen.emplace(key_of(i, texture), i);
      indices.push_back(i);
      continue;
    }
    auto [at, added] = seen.emplace(key_of(i, texture), uint32_t(vertices.size()));
    if (added) {
      // The array grows past twice the source when a piece has more seams.
      skinned_vertex copy = vertices[i];
      std::memcpy(copy.texture, texture, 8);
      vertices.push_back(copy);
    }
    indices.push_back(at->second);
  }
  vertices.shrink_to_fit();
  return 0;
}

int convert_builtin_skeleton(std::span<const uint8_t> bytes, uint32_t count,
                             mesh_skeleton& skeleton) {
  std::memset(&skeleton, 0, sizeof skeleton);
  if (count > BUILTIN_BONES_MAX || bytes.size() < size_t(count) * BUILTIN_SKELETON_ENTRY_SIZE) {
    return BUILTIN_MODEL_INVALID;
  }
  for (uint32_t b = 0; b < count; ++b) {
    const uint8_t* e = bytes.data() + size_t(b) * BUILTIN_SKELETON_ENTRY_SIZE;
    mesh_bone& bone = skeleton.bones[b];
    bone.joint_id = load_u32(e);
    bone.parent = int32_t(load_u32(e + 4));
    if (bone.joint_id >= 159 || bone.parent < -1 || bone.parent >= int32_t(b)) {
      std::memset(&skeleton, 0, sizeof skeleton);
      return BUILTIN_MODEL_INVALID;
    }
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) bone.bind.m[r][c] = load_f32(e + 8 + 4 * (4 * r + c));
    }
  }
  skeleton.bone_count = count;
  compute_bone_offsets(skeleton);
  return 0;
}

void create_builtin_avatar_models(builtin_avatar_models& m) {
  std::vector<uint8_t> vertex_bytes(MESH_VERTEX_CAPACITY), corner_bytes(MESH_CORNER_CAPACITY);
  load_model(m.models[1], 3050, 3000, 4, vertex_bytes, corner_bytes);
  load_model(m.models[0], 3150, 3100, 13, vertex_bytes, corner_bytes);
}

void release_builtin_avatar_models(builtin_avatar_models& m) {
  for (builtin_avatar_model& model : m.models) {
    for (builtin_model_piece& p : model.pieces) {
      render_release_vertex_buffer(p.vertices);
      render_release_index_buffer(p.indices);
      p = {};
    }
    model.piece_count = 0;
    std::memset(&model.skeleton, 0, sizeof model.skeleton);
  }
}

void create_builtin_avatars() { create_builtin_avatar_models(builtin_avatars); }
