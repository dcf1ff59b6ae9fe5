// The avatar bodies that come with the program: a skeleton and pieces per
// body, each piece a vertex part and a corner part among the program's own
// resources (see scene/stored_blob.h). At renderer start-up they become one
// skinned vertex buffer and one 32-bit index buffer per piece.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "client/world/drawn_mesh.h"
#include "render/vertex_formats.h"

// Skeleton entries as mesh_bone holds them: joint id u32, parent i32, bind
// matrix 16 f32 row-major.
inline constexpr uint32_t BUILTIN_SKELETON_ENTRY_SIZE = 72;
inline constexpr uint32_t BUILTIN_SKELETON_CAPACITY = 11520;  // 160 entries
inline constexpr uint32_t BUILTIN_BONES_MAX = 160;
inline constexpr uint32_t BUILTIN_PIECE_VERTICES_MAX = 48000;
inline constexpr uint32_t BUILTIN_PIECE_CORNERS_MAX = 120000;
inline constexpr uint32_t BUILTIN_MODEL_PIECES_MAX = 13;

// A piece or skeleton that breaks what the loader can draw.
inline constexpr int BUILTIN_MODEL_INVALID = -31;

// The two parts of a piece as decoded: vertex entries of 32 bytes
// (position f32 x3, bones u8 x4, weights f32 x4) and corner entries of 12
// bytes (vertex number u32, texture coordinate f32 x2).
struct builtin_piece_source {
  std::span<const uint8_t> vertices;
  uint32_t vertex_count;
  std::span<const uint8_t> corners;
  uint32_t corner_count;
};

// One indexed skinned mesh per piece: the source vertices first with
// face-weighted normals, then a copy for every further texture coordinate a
// source vertex takes (texture seams); one index per corner. A piece without
// vertices gives empty arrays and 0. Counts past 48,000 vertices or
// 120,000 corners, or a corner naming no vertex, give BUILTIN_MODEL_INVALID.
[[nodiscard]] int build_indexed_skinned_mesh(std::vector<uint32_t>& indices,
                                             std::vector<skinned_vertex>& vertices,
                                             const builtin_piece_source& source);

// Fills skeleton from count loaded entries and computes its bone offsets.
// More than 160 entries, too few bytes, a joint id of 159 or more or a
// parent that does not come before its bone give BUILTIN_MODEL_INVALID.
[[nodiscard]] int convert_builtin_skeleton(std::span<const uint8_t> bytes, uint32_t count,
                                           mesh_skeleton& skeleton);

struct builtin_model_piece {
  uint64_t vertices = 0;  // skinned vertex buffer, 0 for an empty piece
  uint64_t indices = 0;
  uint32_t vertex_count = 0;
  uint32_t index_count = 0;
};

struct builtin_avatar_model {
  mesh_skeleton skeleton{};
  uint32_t piece_count = 0;
  builtin_model_piece pieces[BUILTIN_MODEL_PIECES_MAX];
};

// models[1]: skeleton 3050, pieces 3000..3006; models[0]: skeleton 3150,
// pieces 3100..3124 (even numbers; each + 1 holds the corners).
struct builtin_avatar_models {
  builtin_avatar_model models[2];
};

// The drawing code's models, made by the start-up callback. Render thread.
extern builtin_avatar_models builtin_avatars;

// Render thread. Loads model 1, then model 0. These resources are part of
// the program: one that does not load or convert stops the process.
void create_builtin_avatar_models(builtin_avatar_models& m);
// Releases every buffer and zeroes the records.
void release_builtin_avatar_models(builtin_avatar_models& m);
// create_builtin_avatar_models for builtin_avatars, the step the renderer's
// start-up sequence takes between the quad indices and the media screen.
void create_builtin_avatars();
