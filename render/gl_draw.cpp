// Draw state and draws: the frame and draw constants, the fixed blend and
// depth-stencil tables, program and buffer binding, the instanced draws,
// the frustum tests and the start-up test of dynamic bone indexing.
#include <cmath>
#include <cstring>

#include "core/fatal.h"
#include "core/trace.h"
#include "render/gl_device.h"

namespace {

const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

float plane_distance(const float p[4], const vector3& v) {
  return p[0] * v.x + p[1] * v.y + p[2] * v.z + p[3];
}

void bind_program(int index, GLuint bones) {
  fatal_check(index >= 0 && index < 4, "vertex program index");
  if (index != gl->current_program) {
    glUseProgram(gl->programs[index]);
    for (int i = 0; i < 3; ++i) glBindSampler(GLuint(i), gl->samplers[0]);
    glBindSampler(3, gl->samplers[1]);
    gl->current_program = index;
  }
  if (index >= 2) glBindBufferBase(GL_UNIFORM_BUFFER, 2, bones);
}

void upload_constants() {
  if (gl->frame_dirty) {
    uint32_t n = std::min<uint32_t>(uint32_t(std::max(gl->frame.nb_lights, 0)), 128);
    gl->last_frame_upload = FRAME_CONSTANTS_HEAD + 48 * n;
    glNamedBufferSubData(gl->frame_ubo, 0, gl->last_frame_upload, &gl->frame);
    gl->frame_dirty = false;
  }
  glNamedBufferSubData(gl->draw_ubo, 0, sizeof(draw_constants), &gl->draw);
}

// Steps shared by every draw: programs, vertex source, textures and the id.
void prepare_draw(bool skinned, uint64_t vertices, uint64_t bones, const uint64_t textures[3],
                  uint32_t pick_id) {
  GLuint bone_name = 0;
  if (skinned) bone_name = gl->handles.get(bones, GL_KIND_BONES).name;
  bind_program(int(2 * skinned + gl->pass), bone_name);
  gl_object& v = gl->handles.get(vertices, skinned ? GL_KIND_SKINNED_VERTICES : GL_KIND_VERTICES);
  GLuint vao = gl->vertex_arrays[skinned];
  glBindVertexArray(vao);
  glVertexArrayVertexBuffer(vao, 0, v.name, 0, skinned ? 64 : 48);
  if (gl->pass == 0) {
    GLuint units[4] = {gl->texture_slots[0], gl->texture_slots[1], gl->texture_slots[2],
                       gl->texture_slots[3]};
    if (textures && textures[0]) units[0] = gl->handles.get(textures[0], GL_KIND_TEXTURE).name;
    gl->draw.has_bump_texture = textures && textures[1] ? 1 : 0;
    if (gl->draw.has_bump_texture) units[1] = gl->handles.get(textures[1], GL_KIND_TEXTURE).name;
    gl->draw.has_mro_texture = textures && textures[2] ? 1 : 0;
    if (gl->draw.has_mro_texture) units[2] = gl->handles.get(textures[2], GL_KIND_TEXTURE).name;
    glBindTextures(0, 4, units);
    bool pickable = pick_id < 0xFFFFFF;
    if (pickable) {
      gl->draw.object_id[0] = float(pick_id & 0xFF) / 255.0f;
      gl->draw.object_id[1] = float(pick_id >> 8 & 0xFF) / 255.0f;
      gl->draw.object_id[2] = float(pick_id >> 16 & 0xFF) / 255.0f;
      gl->draw.object_id[3] = 1.0f;
    } else {
      std::memset(gl->draw.object_id, 0, sizeof gl->draw.object_id);
    }
    // A draw without an id leaves the id target as it is: with blending
    // off its zero would read back as the valid id 0. The start-up test
    // writes its texels there.
    bool write_ids = pickable || gl->frame.test_indexing;
    if (write_ids != gl->id_writes) {
      GLboolean on = write_ids ? GL_TRUE : GL_FALSE;
      glColorMaski(1, on, on, on, on);
      gl->id_writes = write_ids;
    }
  }
  upload_constants();
}

GLuint index_source(uint64_t indices, GLenum& type, size_t& size) {
  bool narrow = (indices & 1) != 0;
  gl_object& o = gl->handles.get(indices & ~uint64_t(1), GL_KIND_INDICES);
  type = narrow ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
  size = narrow ? 2 : 4;
  return o.name;
}

void draw_indexed(bool skinned, uint64_t vertices, int32_t base_vertex, uint64_t indices,
                  uint32_t first_index, uint32_t index_count, uint64_t bones,
                  const uint64_t textures[3], uint32_t pick_id) {
  prepare_draw(skinned, vertices, bones, textures, pick_id);
  GLenum type;
  size_t size;
  GLuint name = index_source(indices, type, size);
  glVertexArrayElementBuffer(gl->vertex_arrays[skinned], name);
  if (gl->instances == 0 || index_count == 0) return;
  glDrawElementsInstancedBaseVertex(GL_TRIANGLES, GLsizei(index_count), type,
                                    reinterpret_cast<const void*>(size_t(first_index) * size),
                                    GLsizei(gl->instances), base_vertex);
}

void draw_plain(bool skinned, uint64_t vertices, uint32_t first, uint32_t count, uint64_t bones,
                const uint64_t textures[3], uint32_t pick_id) {
  prepare_draw(skinned, vertices, bones, textures, pick_id);
  if (gl->instances == 0 || count == 0) return;
  glDrawArraysInstanced(GL_TRIANGLES, GLint(first), GLsizei(count), GLsizei(gl->instances));
}

}  // namespace

void store_transposed(float out[16], const matrix4& m) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[j * 4 + i] = m.m[i][j];
  }
}

void reset_draw_constants() {
  std::memset(&gl->draw, 0, sizeof gl->draw);
  std::memcpy(gl->draw.world_matrix, IDENTITY, sizeof IDENTITY);
  for (float& c : gl->draw.material_color) c = 1;
  gl->draw.perlin_amplitude = 1.0f;
}

void apply_blend_state(uint32_t n) {
  fatal_check(n < 5, "blend state index");
  if (int(n) == gl->current_blend) return;
  const gl_blend_state& b = gl->blend_states[n];
  if (b.on) {
    glEnable(GL_BLEND);
    glBlendEquationSeparate(b.equation, GL_FUNC_ADD);
    glBlendFuncSeparate(b.source, b.destination, GL_ONE, GL_ZERO);
  } else {
    glDisable(GL_BLEND);
  }
  gl->current_blend = int(n);
}

void apply_depth_state(uint32_t index) {
  fatal_check(index < 16, "depth-stencil state index");
  gl->depth_index = int(index);
  if (int(index) == gl->current_depth_state) return;
  const gl_depth_stencil_state& d = gl->depth_states[index];
  if (d.depth_test) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  glDepthMask(d.depth_write ? GL_TRUE : GL_FALSE);
  if (d.stencil_equal || d.stencil_increment) {
    glEnable(GL_STENCIL_TEST);
    glStencilFuncSeparate(GL_FRONT, d.stencil_equal ? GL_EQUAL : GL_ALWAYS, 0, 0xFF);
    glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_KEEP, d.stencil_increment ? GL_INCR : GL_KEEP);
    glStencilFuncSeparate(GL_BACK, GL_NEVER, 0, 0xFF);
    glStencilOpSeparate(GL_BACK, GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilMask(0xFF);
  } else {
    glDisable(GL_STENCIL_TEST);
  }
  gl->current_depth_state = int(index);
}

void build_projection() {
  float aspect = float(gl->width) / float(gl->height);
  float t = std::tan(float(M_PI) / 8.0f);
  matrix4 p{};
  for (int i = 0; i < 4; ++i) p.m[i][i] = 1;
  float n = gl->near_mm, f = gl->far_mm;
  p.m[0][0] = 1.0f / (aspect * t);
  p.m[1][1] = 1.0f / t;
  p.m[2][2] = n / (n - f);
  p.m[2][3] = 1;
  p.m[3][2] = n * f / (f - n);
  p.m[3][3] = 0;
  gl->projection = p;
  gl->screen_scale = float(gl->height) * p.m[1][1];
  rebuild_frustum();
}

void rebuild_frustum() {
  matrix4 m{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += gl->view.m[i][k] * gl->projection.m[k][j];
      m.m[i][j] = s;
    }
  }
  // Row r of the transposed product is column r of m.
  auto column = [&](int c, int r) { return m.m[r][c]; };
  const int signs[6][2] = {{0, 1}, {0, -1}, {1, -1}, {1, 1}, {2, 0}, {2, -1}};
  for (int p = 0; p < 6; ++p) {
    int c = signs[p][0], s = signs[p][1];
    float q[4];
    for (int r = 0; r < 4; ++r) {
      q[r] = p == 4 ? column(2, r) : column(3, r) + float(s) * column(c, r);
    }
    float l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    for (int r = 0; r < 4; ++r) gl->frustum[p][r] = l > 0 ? q[r] / l : q[r];
  }
}

void fill_frame_constants(bool with_shadow) {
  frame_constants& f = gl->frame;
  // Fog, lights and the sun are the client's settings: they outlive the
  // pass, everything else is written afresh.
  frame_constants keep = f;
  std::memset(&f, 0, sizeof f);
  std::memcpy(f.fog_color, keep.fog_color, sizeof f.fog_color);
  f.fog_inv_range = keep.fog_inv_range;
  f.fog_start = keep.fog_start;
  f.fog_inv_exponent = keep.fog_inv_exponent;
  std::memcpy(f.ambient_light_color, keep.ambient_light_color, 12);
  std::memcpy(f.sun_light_color, keep.sun_light_color, 12);
  std::memcpy(f.to_sun, keep.to_sun, 12);
  f.nb_lights = int32_t(gl->stored_light_count);
  std::memcpy(f.lights, gl->stored_lights, sizeof(light_record) * gl->stored_light_count);
  f.eye_position[0] = gl->eye.x, f.eye_position[1] = gl->eye.y, f.eye_position[2] = gl->eye.z;
  f.camera_offset[0] = gl->camera_offset.x, f.camera_offset[1] = gl->camera_offset.y;
  f.camera_offset[2] = gl->camera_offset.z;
  store_transposed(f.view_matrix, gl->view);
  store_transposed(f.projection_matrix, gl->projection);
  if (with_shadow) store_transposed(f.shadow_matrix, gl->shadow);
  f.nb_of_shadow_maps = gl->shadow_level;
  f.indexes_supported = gl->indexes_supported ? 1 : 0;
  gl->frame_dirty = true;
}

float time_effect_clock(uint32_t tick, float scale) {
  uint32_t w = tick & ((1u << 25) - 1);
  if (tick & (1u << 25)) w = (1u << 25) - w;
  return scale * 0.0009970090f * float(w + 1);
}

void gl_set_fog(float start, float end, const vector3& colour, float exponent) {
  check_render_thread();
  frame_constants& f = gl->frame;
  f.fog_color[0] = colour.x, f.fog_color[1] = colour.y, f.fog_color[2] = colour.z;
  if (start < end) {
    f.fog_start = start;
    f.fog_inv_range = 1.0f / (end - start);
    f.fog_inv_exponent = exponent;
  } else {
    f.fog_inv_range = 0;
  }
  gl->frame_dirty = true;
}

void gl_set_ambient_light(const vector3& colour) {
  check_render_thread();
  float c[3] = {colour.x, colour.y, colour.z};
  if (std::memcmp(c, gl->frame.ambient_light_color, 12) == 0) return;
  std::memcpy(gl->frame.ambient_light_color, c, 12);
  gl->frame_dirty = true;
}

void gl_set_sun_light(const vector3& colour, const vector3& direction) {
  check_render_thread();
  float l = std::sqrt(direction.x * direction.x + direction.y * direction.y +
                      direction.z * direction.z);
  float k = l > 0 ? -1.0f / l : 0.0f;
  float c[3] = {colour.x, colour.y, colour.z};
  float t[3] = {direction.x * k, direction.y * k, direction.z * k};
  if (std::memcmp(c, gl->frame.sun_light_color, 12) == 0 &&
      std::memcmp(t, gl->frame.to_sun, 12) == 0) {
    return;
  }
  std::memcpy(gl->frame.sun_light_color, c, 12);
  std::memcpy(gl->frame.to_sun, t, 12);
  gl->frame_dirty = true;
}

void gl_set_lights(uint32_t count, const light_record* lights) {
  if (count == gl->stored_light_count &&
      (count == 0 || std::memcmp(lights, gl->stored_lights, count * sizeof(light_record)) == 0)) {
    return;
  }
  if (count) std::memcpy(gl->stored_lights, lights, count * sizeof(light_record));
  gl->stored_light_count = count;
  gl->frame.nb_lights = int32_t(count);
  if (count) std::memcpy(gl->frame.lights, lights, count * sizeof(light_record));
  gl->frame_dirty = true;
}

void gl_set_world_matrix(const matrix4& m) {
  check_render_thread();
  store_transposed(gl->draw.world_matrix, m);
}

void gl_set_material(const material_record& m) {
  check_render_thread();
  draw_constants& d = gl->draw;
  std::memcpy(d.material_color, m.colour, 16);
  std::memcpy(d.emissive_light_color, m.emissive, 12);
  d.in_metallic = m.metallic;
  d.in_smooth = m.smoothness;
  d.translucid = m.translucency;
  d.parallax_factor = m.parallax;
  d.is_ambiantlight_on = m.ambient_on;
  d.is_sunlight_on = m.sun_on;
  d.is_ambiant_downwards = m.ambient_from_above;
  d.disable_ambiant_sun_underground = m.underground;
}

void gl_set_uv_transform(const uv_transform& t) {
  check_render_thread();
  std::memcpy(&gl->draw.fact_u_min_1, &t, sizeof t);
}

void gl_set_time_effect(uint8_t on, float amplitude, float scale) {
  check_render_thread();
  if (on) {
    gl->draw.tclock = time_effect_clock(render_frame_tick(), scale);
    gl->draw.perlin_amplitude = amplitude;
  } else {
    gl->draw.tclock = 0;
  }
}

void gl_set_blend_mode(uint32_t mode) {
  check_render_thread();
  apply_blend_state(mode);
}

void gl_set_depth_mode(uint8_t test, uint8_t write) {
  check_render_thread();
  apply_depth_state(uint32_t((gl->depth_index & 0xFC) + (test ? 1 : 0) + 2 * (write ? 1 : 0)));
}

void gl_set_stencil_mode(uint8_t test_zero, uint8_t increment) {
  check_render_thread();
  apply_depth_state(
      uint32_t((gl->depth_index & 0xF3) + 4 * (test_zero ? 1 : 0) + 8 * (increment ? 1 : 0)));
}

void gl_set_flags(uint32_t bits) {
  check_render_thread();
  gl->flags |= bits;
  if (bits & 8) gl->flags &= ~4u;
}

void gl_clear_depth() {
  check_render_thread();
  glDepthMask(GL_TRUE);
  gl->current_depth_state = -1;
  glClearNamedFramebufferfi(gl->pass ? gl->shadow_fbo : gl->main_fbo, GL_DEPTH_STENCIL, 0, 0.0f,
                            0);
  apply_depth_state(uint32_t(gl->depth_index));
}

void gl_clear_stencil() {
  check_render_thread();
  glStencilMask(0xFF);
  GLint zero = 0;
  glClearNamedFramebufferiv(gl->pass ? gl->shadow_fbo : gl->main_fbo, GL_STENCIL, 0, &zero);
}

void gl_draw_vertices(uint64_t vertices, uint32_t first, uint32_t count,
                          const uint64_t textures[3], uint32_t pick_id) {
  check_render_thread();
  draw_plain(false, vertices, first, count, 0, textures, pick_id);
}

void gl_draw_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices,
                         uint32_t first_index, uint32_t index_count, const uint64_t textures[3],
                         uint32_t pick_id) {
  check_render_thread();
  draw_indexed(false, vertices, base_vertex, indices, first_index, index_count, 0, textures,
               pick_id);
}

void gl_draw_indexed_skinned(uint64_t vertices, int32_t base_vertex, uint64_t indices,
                                 uint32_t first_index, uint32_t index_count, uint64_t bones,
                                 const uint64_t textures[3], uint32_t pick_id) {
  check_render_thread();
  draw_indexed(true, vertices, base_vertex, indices, first_index, index_count, bones, textures,
               pick_id);
}

void gl_draw_skinned_vertices(uint64_t vertices, uint32_t first, uint32_t count,
                                  uint64_t bones, const uint64_t textures[3], uint32_t pick_id) {
  check_render_thread();
  draw_plain(true, vertices, first, count, bones, textures, pick_id);
}

bool gl_box_visible(const vector3& centre, const vector3& size) {
  check_render_thread();
  vector3 h{size.x * 0.5f, size.y * 0.5f, size.z * 0.5f};
  for (const float* p : gl->frustum) {
    bool inside = false;
    for (int c = 0; c < 8 && !inside; ++c) {
      vector3 v{centre.x + (c & 1 ? h.x : -h.x), centre.y + (c & 2 ? h.y : -h.y),
                centre.z + (c & 4 ? h.z : -h.z)};
      inside = plane_distance(p, v) >= 0;
    }
    if (!inside) return false;
  }
  return true;
}

bool gl_points_visible(const vector3& base, const vector3 points[4], float margin) {
  check_render_thread();
  for (const float* p : gl->frustum) {
    int outside = 0;
    for (int i = 0; i < 4; ++i) {
      vector3 v{points[i].x + base.x, points[i].y + base.y, points[i].z + base.z};
      if (plane_distance(p, v) + margin < 0) ++outside;
    }
    if (outside == 4) return false;
  }
  return true;
}

bool gl_sphere_visible(const vector3& centre, float radius) {
  check_render_thread();
  for (const float* p : gl->frustum) {
    if (plane_distance(p, centre) + radius < 0) return false;
  }
  return true;
}

bool test_dynamic_indexing() {
  GLuint fbo = gl->main_fbo;
  const float black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl->id_writes = true;
  glDepthMask(GL_TRUE);
  gl->current_depth_state = -1;
  glClearNamedFramebufferfv(fbo, GL_COLOR, 0, black);
  glClearNamedFramebufferfv(fbo, GL_COLOR, 1, white);
  glClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, 0.0f, 0);

  std::memset(&gl->frame, 0, sizeof gl->frame);
  std::memcpy(gl->frame.view_matrix, IDENTITY, sizeof IDENTITY);
  const float flat[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(gl->frame.projection_matrix, flat, sizeof flat);
  gl->frame.test_indexing = 1;
  gl->frame.indexes_supported = 1;
  gl->frame_dirty = true;
  reset_draw_constants();
  for (int i = 0; i < 3; ++i) gl->draw.emissive_light_color[i] = 1;
  apply_depth_state(0);
  apply_blend_state(0);
  gl->pass = 0;
  gl->instances = 1;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glViewport(0, 0, GLsizei(gl->width), GLsizei(gl->height));
  glDepthRangef(0, 1);

  skinned_vertex v[12] = {};
  const float position[3][3] = {{0, -0.5f, 0.5f}, {0, 0.5f, 0}, {0.125f, 0, 0}};
  const float uv[3][2] = {{0.125f, 0.4f}, {0.126f, 0.4f}, {0.125f, 0.6f}};
  const uint8_t bone_of[4] = {0, 3, 1, 2};
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 3; ++i) {
      skinned_vertex& x = v[k * 3 + i];
      std::memcpy(x.position, position[i], 12);
      x.normal[0] = x.tangent[0] = 1;
      x.texture[0] = uv[i][0] + 0.25f * float(k);
      x.texture[1] = uv[i][1];
      x.bones[0] = bone_of[k];
      x.weights[0] = 1;
    }
  }
  matrix4 bones[4] = {};
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 4; ++i) bones[b].m[i][i] = 1;
    bones[b].m[3][0] = 0.125f * float(b);
  }
  pixel_image strip;
  allocate_pixel_image(strip, 4, 1);
  const uint32_t colours[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
  for (uint32_t i = 0; i < 4; ++i) strip.set_pixel(i, 0, colours[i]);
  uint64_t texture = gl_create_texture(strip, 0, 1, 0);
  uint64_t bone_buffer = gl_create_bone_buffer(4);
  gl_update_bone_buffer(bone_buffer, 4, bones);
  uint64_t vertices = create_skinned_vertex_buffer(12, v);
  const uint64_t textures[3] = {texture, 0, 0};
  gl_draw_skinned_vertices(vertices, 0, 12, bone_buffer, textures, 0xFFFFFF);
  gl_release_texture(texture);
  gl_release_buffer(bone_buffer);
  gl_release_vertex_buffer(vertices);
  finish_picture(0);

  const uint32_t expected[4] = {0x0000FF, 0xFF0000, 0xFFFFFF, 0x00FF00};
  bool passed = true;
  for (uint32_t i = 0; i < 4 && passed; ++i) {
    uint32_t x = gl->width / 2 + gl->width / 16 + i * gl->width / 8;
    passed = read_object_id_at(x, gl->height / 2) == expected[i];
  }
  trace_printf("info: gpu supports dynamic arrays = %s\n", passed ? "true" : "false");
  return passed;
}
