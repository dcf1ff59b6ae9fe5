// The handle table and the resources behind the handles: vertex, index and
// bone buffers and textures.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/fatal.h"
#include "render/gl_device.h"

namespace {

constexpr uint64_t SLOT_MASK = (uint64_t(1) << 40) - 1;

GLuint new_buffer(const void* data, size_t size, bool dynamic) {
  GLuint b = 0;
  glCreateBuffers(1, &b);
  glNamedBufferStorage(b, GLsizeiptr(size), data, dynamic ? GL_DYNAMIC_STORAGE_BIT : 0);
  check_gl("CreateBuffer()");
  return b;
}

uint32_t mip_levels(uint32_t w, uint32_t h) {
  return uint32_t(std::bit_width(std::max(w, h)));
}

}  // namespace

uint64_t gl_handle_table::add(const gl_object& o) {
  uint32_t slot;
  if (!free_slots.empty()) {
    slot = free_slots.back();
    free_slots.pop_back();
  } else {
    slot = uint32_t(slots.size());
    slots.push_back({});
  }
  slots[slot] = o;
  return uint64_t(o.kind) << 40 | uint64_t(slot) << 1;
}

gl_object& gl_handle_table::get(uint64_t handle, uint32_t kind) {
  uint64_t slot = (handle & SLOT_MASK) >> 1;
  fatal_check(handle >> 40 == kind && slot > 0 && slot < slots.size() && slots[slot].kind == kind,
              "render handle of another kind or released");
  return slots[slot];
}

void gl_handle_table::remove(uint64_t handle) {
  uint32_t slot = uint32_t((handle & SLOT_MASK) >> 1);
  slots[slot] = {};
  free_slots.push_back(slot);
}

size_t gl_handle_table::live() const {
  return size_t(std::count_if(slots.begin(), slots.end(), [](const gl_object& o) { return o.kind; }));
}

uint64_t gl_create_vertex_buffer(uint32_t count, const static_vertex* vertices,
                                     uint8_t dynamic) {
  check_render_thread();
  fatal_check(count >= 1 && vertices, "vertex buffer without vertices");
  gl_object o{GL_KIND_VERTICES, new_buffer(vertices, size_t(count) * 48, dynamic), count * 48};
  o.dynamic = dynamic;
  return gl->handles.add(o);
}

uint64_t gl_create_index_buffer(uint32_t count, const uint32_t* indices, uint8_t dynamic) {
  check_render_thread();
  fatal_check(count >= 1 && indices, "index buffer without indices");
  gl_object o{GL_KIND_INDICES, new_buffer(indices, size_t(count) * 4, dynamic), count * 4};
  o.dynamic = dynamic;
  return gl->handles.add(o);
}

uint64_t gl_create_skinned_vertex_buffer(uint32_t count, const skinned_vertex* vertices) {
  check_render_thread();
  fatal_check(count >= 1 && vertices, "vertex buffer without vertices");
  return gl->handles.add(
      {GL_KIND_SKINNED_VERTICES, new_buffer(vertices, size_t(count) * 64, false), count * 64});
}

uint64_t gl_create_bone_buffer(uint32_t count) {
  check_render_thread();
  fatal_check(count <= BONES_MAX, "bone buffer of more than 192 bones");
  // GL wants the bound range to cover the whole declared block.
  gl_object o{GL_KIND_BONES, new_buffer(nullptr, BONE_BLOCK_SIZE, true), count * 64};
  o.dynamic = true;
  return gl->handles.add(o);
}

void gl_update_bone_buffer(uint64_t buffer, uint32_t count, const matrix4* matrices) {
  check_render_thread();
  gl_object& o = gl->handles.get(buffer, GL_KIND_BONES);
  fatal_check(count * 64 <= o.size, "more bones than the bone buffer holds");
  glNamedBufferSubData(o.name, 0, GLsizeiptr(count) * 64, matrices);
  check_gl("Map()");
}

void gl_update_buffer(uint64_t buffer, uint32_t count, const static_vertex* vertices) {
  check_render_thread();
  gl_object& o = gl->handles.get(buffer, GL_KIND_VERTICES);
  fatal_check(o.dynamic && count * 48 <= o.size, "update of a fixed or too small vertex buffer");
  glNamedBufferSubData(o.name, 0, GLsizeiptr(count) * 48, vertices);
  check_gl("Map()");
}

namespace {

void release(uint64_t handle, uint32_t kind) {
  check_render_thread();
  if (handle == 0) return;
  gl_object& o = gl->handles.get(handle, kind);
  if (kind == GL_KIND_TEXTURE) {
    glDeleteTextures(1, &o.name);
  } else {
    glDeleteBuffers(1, &o.name);
  }
  gl->handles.remove(handle);
}

}  // namespace

void gl_release_vertex_buffer(uint64_t buffer) {
  if (buffer >> 40 == GL_KIND_SKINNED_VERTICES) {
    release(buffer, GL_KIND_SKINNED_VERTICES);
  } else {
    release(buffer, GL_KIND_VERTICES);
  }
}
void gl_release_index_buffer(uint64_t buffer) { release(buffer & ~uint64_t(1), GL_KIND_INDICES); }
void gl_release_buffer(uint64_t buffer) {
  uint32_t kind = uint32_t(buffer >> 40);
  release(kind == GL_KIND_INDICES ? buffer & ~uint64_t(1) : buffer, kind ? kind : GL_KIND_BONES);
}
void gl_release_texture(uint64_t texture) { release(texture, GL_KIND_TEXTURE); }

uint64_t gl_create_texture(const pixel_image& image, uint8_t dynamic, uint8_t mips,
                               uint8_t srgb) {
  check_render_thread();
  fatal_check(!image.empty() && image.width && image.height, "texture of an empty image");
  uint32_t levels = mips ? mip_levels(image.width, image.height) : 1;
  GLuint t = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &t);
  glTextureStorage2D(t, GLsizei(levels), srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, GLsizei(image.width),
                     GLsizei(image.height));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTextureSubImage2D(t, 0, 0, 0, GLsizei(image.width), GLsizei(image.height), GL_RGBA,
                      GL_UNSIGNED_BYTE, image.data());
  if (mips) glGenerateTextureMipmap(t);
  check_gl("CreateTexture2D()");
  gl_object o{GL_KIND_TEXTURE, t, 0, image.width, image.height, levels};
  o.dynamic = dynamic || mips;
  return gl->handles.add(o);
}

uint64_t gl_create_render_texture(uint32_t width, uint32_t height) {
  check_render_thread();
  fatal_check(width && height, "render texture of no size");
  uint32_t levels = mip_levels(width, height);
  GLuint t = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &t);
  glTextureStorage2D(t, GLsizei(levels), GL_RGBA8, GLsizei(width), GLsizei(height));
  check_gl("CreateTexture2D()");
  gl_object o{GL_KIND_TEXTURE, t, 0, width, height, levels};
  o.dynamic = true;
  return gl->handles.add(o);
}

void gl_update_texture_region(uint64_t texture, uint32_t x, uint32_t y,
                                  const pixel_image& image) {
  check_render_thread();
  gl_object& o = gl->handles.get(texture, GL_KIND_TEXTURE);
  fatal_check(uint64_t(x) + image.width <= o.width && uint64_t(y) + image.height <= o.height,
              "texture region outside the texture");
  if (image.empty()) return;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTextureSubImage2D(o.name, 0, GLint(x), GLint(y), GLsizei(image.width), GLsizei(image.height),
                      GL_RGBA, GL_UNSIGNED_BYTE, image.data());
  if (o.levels > 1) glGenerateTextureMipmap(o.name);
  check_gl("UpdateSubresource()");
}

void gl_update_texture(uint64_t texture, const pixel_image& image) {
  check_render_thread();
  gl_object& o = gl->handles.get(texture, GL_KIND_TEXTURE);
  fatal_check(image.width == o.width && image.height == o.height && !image.empty(),
              "texture update of another size");
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTextureSubImage2D(o.name, 0, 0, 0, GLsizei(o.width), GLsizei(o.height), GL_RGBA,
                      GL_UNSIGNED_BYTE, image.data());
  if (o.levels > 1) glGenerateTextureMipmap(o.name);
  check_gl("UpdateSubresource()");
}
