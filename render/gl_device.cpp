// The GL device: the EGL display and context (an X11 window surface, or
// surfaceless for off-screen frames), the fallback chain of attempts, the
// multisample list, the targets of one picture size, the fixed state
// tables, the shadow map, the id read-back and the failure reports.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/crash.h"
#include "core/fatal.h"
#include "core/format.h"
#include "core/trace.h"
#include "render/gl_device.h"

#include <EGL/eglext.h>

gl_device* gl = nullptr;

namespace {

constexpr int32_t E_INVALIDARG = int32_t(0x80070057);
constexpr int32_t DXGI_ERROR_UNSUPPORTED = int32_t(0x887A0004);
// The context versions tried, best first.
constexpr uint32_t VERSIONS[5] = {45, 44, 43, 42, 41};

void (*message_box)(const char* caption, const char* text) = nullptr;

EGLDisplay open_display(const render_window& w) {
  auto get_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_display) return EGL_NO_DISPLAY;
  if (w.native_kind == RENDER_NATIVE_X11 && w.native_display) {
    return get_display(EGL_PLATFORM_X11_KHR, w.native_display, nullptr);
  }
  return get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

// The samples GL offers for a colour format, as a bit set of 2, 4, 8, 16.
bool samples_supported(GLenum format, uint32_t samples) {
  if (samples == 1) return true;
  GLint n = 0;
  glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, format, GL_NUM_SAMPLE_COUNTS, 1, &n);
  if (n <= 0) return false;
  std::vector<GLint> counts(n);
  glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, format, GL_SAMPLES, n, counts.data());
  for (GLint c : counts) {
    if (uint32_t(c) == samples) return true;
  }
  return false;
}

// One attempt: a core context of the version (kept across attempts of the
// same version) that takes the sample count. 0 or a failure code.
int32_t attempt(const render_window& w, EGLConfig config, uint32_t version, uint32_t samples,
                uint32_t& context_version) {
  if (context_version != version) {
    if (gl->context != EGL_NO_CONTEXT) {
      eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(gl->display, gl->context);
      gl->context = EGL_NO_CONTEXT;
    }
    context_version = 0;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, EGLint(version / 10),
                                 EGL_CONTEXT_MINOR_VERSION, EGLint(version % 10),
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    gl->context = eglCreateContext(gl->display, config, EGL_NO_CONTEXT, attributes);
    if (gl->context == EGL_NO_CONTEXT) return DXGI_ERROR_UNSUPPORTED;
    if (!eglMakeCurrent(gl->display, gl->surface, gl->surface, gl->context)) {
      return DXGI_ERROR_UNSUPPORTED;
    }
    context_version = version;
  }
  (void)w;
  return samples_supported(GL_SRGB8_ALPHA8, samples) && samples_supported(GL_RGBA8, samples)
             ? 0
             : E_INVALIDARG;
}

GLuint make_texture(GLenum target, GLenum format, uint32_t samples, uint32_t w, uint32_t h) {
  GLuint t = 0;
  if (samples > 1) {
    glCreateTextures(GL_TEXTURE_2D_MULTISAMPLE, 1, &t);
    glTextureStorage2DMultisample(t, GLsizei(samples), format, GLsizei(w), GLsizei(h), GL_TRUE);
  } else {
    glCreateTextures(target, 1, &t);
    glTextureStorage2D(t, 1, format, GLsizei(w), GLsizei(h));
  }
  return t;
}

bool framebuffer_complete(GLuint fbo) {
  return glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void make_states() {
  for (int i = 0; i < 16; ++i) {
    gl->depth_states[i] = {(i & 1) != 0, (i & 2) != 0, (i & 4) != 0, (i & 8) != 0};
  }
  gl->blend_states[0] = {true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
  gl->blend_states[1] = {true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_DST_ALPHA};
  gl->blend_states[2] = {true, GL_MIN, GL_ONE, GL_ONE};
  gl->blend_states[3] = {true, GL_MAX, GL_ONE, GL_ONE};
  gl->blend_states[4] = {false, GL_FUNC_ADD, GL_ONE, GL_ZERO};

  glCreateSamplers(2, gl->samplers);
  GLuint s = gl->samplers[0];
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_REPEAT);
  s = gl->samplers[1];
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  const float border[4] = {0, 0, 0, 0};
  glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
  glSamplerParameteri(s, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glSamplerParameteri(s, GL_TEXTURE_COMPARE_FUNC, GL_LESS);
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, 0);
  glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, 12);
}

void make_vertex_arrays() {
  glCreateVertexArrays(2, gl->vertex_arrays);
  glCreateVertexArrays(1, &gl->empty_vertex_array);
  GLuint a = gl->vertex_arrays[0];
  auto attribute = [](GLuint vao, GLuint location, GLint n, GLenum type, bool normalised,
                      GLuint offset) {
    glEnableVertexArrayAttrib(vao, location);
    glVertexArrayAttribFormat(vao, location, n, type, normalised, offset);
    glVertexArrayAttribBinding(vao, location, 0);
  };
  attribute(a, 0, 3, GL_FLOAT, false, 0);
  attribute(a, 1, 3, GL_FLOAT, false, 12);
  attribute(a, 2, 3, GL_FLOAT, false, 24);
  attribute(a, 3, 4, GL_UNSIGNED_BYTE, true, 36);
  attribute(a, 4, 2, GL_FLOAT, false, 40);
  a = gl->vertex_arrays[1];
  attribute(a, 0, 3, GL_FLOAT, false, 0);
  attribute(a, 1, 3, GL_FLOAT, false, 12);
  attribute(a, 2, 3, GL_FLOAT, false, 24);
  attribute(a, 4, 2, GL_FLOAT, false, 36);
  glEnableVertexArrayAttrib(a, 5);
  glVertexArrayAttribIFormat(a, 5, 1, GL_UNSIGNED_INT, 44);
  glVertexArrayAttribBinding(a, 5, 0);
  attribute(a, 6, 4, GL_FLOAT, false, 48);
}

}  // namespace

void render_set_message_box(void (*box)(const char* caption, const char* text)) {
  message_box = box;
}

void report_directx_error(const char* text, int32_t code, bool fatal) {
  (void)append_crash_report_text("DirectX : %s\n", "DirectX - graphic driver crash");
  char message[256];
  format_text(message, sizeof message, "%s 0x%x", text, unsigned(code));
  if (!fatal) {
    (void)append_crash_report_text("DirectX : %s\n", message);
    return;
  }
  if (message_box) message_box("DirectX - graphic driver crash", message);
  fatal_check_failed(message);
}

void fatal_gl_failure(const char* text, int32_t code) {
  report_directx_error(text, code, true);
  fatal_check_failed(text);
}

void check_gl(const char* text) {
  GLenum e = glGetError();
  if (e != GL_NO_ERROR) fatal_gl_failure(text, int32_t(e));
}

int create_gl_device(const render_window& w, uint32_t& msaa_samples, bool discard_only) {
  gl = new gl_device();
  gl->width = w.width ? w.width : 1;
  gl->height = w.height ? w.height : 1;
  gl->display = open_display(w);
  if (gl->display == EGL_NO_DISPLAY || !eglInitialize(gl->display, nullptr, nullptr)) {
    note_d3d_failure("LoadLibraryA(d3d11)", 0);
    return -1;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    note_d3d_failure("GetProcAddress(D3D11CreateDeviceAndSwapChain)", 0);
    return -1;
  }
  EGLConfig config = EGL_NO_CONFIG_KHR;
  if (w.native_kind == RENDER_NATIVE_X11 && w.native_display) {
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                             EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLint n = 0;
    if (!eglChooseConfig(gl->display, wanted, &config, 1, &n) || n < 1) {
      note_d3d_failure("D3D11CreateDeviceAndSwapChain()", int32_t(eglGetError()));
      return -1;
    }
    gl->surface = eglCreateWindowSurface(gl->display, config, EGLNativeWindowType(w.native_window),
                                         nullptr);
    if (gl->surface == EGL_NO_SURFACE) {
      note_d3d_failure("D3D11CreateDeviceAndSwapChain()", int32_t(eglGetError()));
      return -1;
    }
  }
  gl->flip_model = !discard_only;
  uint32_t i = 0, context_version = 0;
  int32_t result = 0;
  for (;;) {
    result = attempt(w, config, VERSIONS[i], msaa_samples, context_version);
    trace_printf("info: try DirectX feature level = %u.%u swap=%s samples=%u result=0x%x\n",
                 VERSIONS[i] / 10, VERSIONS[i] % 10, gl->flip_model ? "FLIP_DISCARD" : "DISCARD",
                 msaa_samples, unsigned(result));
    if (result == 0) break;
    if (gl->flip_model) {
      gl->flip_model = false;
    } else if (msaa_samples > 1) {
      msaa_samples /= 2;
    } else if (i < 4) {
      ++i;
    } else {
      break;
    }
  }
  if (result != 0) {
    note_d3d_failure("D3D11CreateDeviceAndSwapChain()", result);
    return -1;
  }
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  gl->gl_version = uint32_t(major * 10 + minor);
  if (gl->gl_version < 45) {
    note_d3d_failure("D3D11CreateDeviceAndSwapChain() - not enough features", -1);
    return -1;
  }
  gl->msaa_count = 1;
  gl->msaa_list[0] = 1;
  for (uint32_t s = 2; s <= 16; s *= 2) {
    if (samples_supported(GL_SRGB8_ALPHA8, s)) gl->msaa_list[gl->msaa_count++] = s;
  }
  gl->samples = msaa_samples;

  // Depth 1 near, 0 far; picture rows top first, as the client's pixels.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  // Clockwise on the picture is the front; the upper-left origin mirrors
  // the window coordinates GL takes the winding in.
  glFrontFace(GL_CW);
  glCreateBuffers(1, &gl->frame_ubo);
  glNamedBufferStorage(gl->frame_ubo, sizeof(frame_constants), nullptr, GL_DYNAMIC_STORAGE_BIT);
  glCreateBuffers(1, &gl->draw_ubo);
  glNamedBufferStorage(gl->draw_ubo, sizeof(draw_constants), nullptr, GL_DYNAMIC_STORAGE_BIT);
  if (glGetError() != GL_NO_ERROR) {
    note_d3d_failure("CreateBuffer(1)", -1);
    return -1;
  }
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, gl->frame_ubo);
  glBindBufferBase(GL_UNIFORM_BUFFER, 1, gl->draw_ubo);
  if (!create_programs()) return -1;
  make_vertex_arrays();
  make_states();
  if (create_size_resources() != 0) return -1;

  // The default texture: one opaque white pixel, with mips, sRGB.
  glCreateTextures(GL_TEXTURE_2D, 1, &gl->default_texture);
  glTextureStorage2D(gl->default_texture, 1, GL_SRGB8_ALPHA8, 1, 1);
  const uint32_t white = 0xFFFFFFFF;
  glTextureSubImage2D(gl->default_texture, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &white);
  for (GLuint& t : gl->texture_slots) t = gl->default_texture;
  // An empty shadow array keeps unit 3 complete while no shadow map exists.
  glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &gl->no_shadow);
  glTextureStorage3D(gl->no_shadow, 1, GL_DEPTH_COMPONENT32F, 1, 1, 1);
  gl->texture_slots[3] = gl->no_shadow;
  if (glGetError() != GL_NO_ERROR) {
    note_d3d_failure("CreateTexture2D()", -1);
    return -1;
  }
  eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  return 0;
}

int create_size_resources() {
  uint32_t s = gl->samples, w = gl->width, h = gl->height;
  gl->main_colour = make_texture(GL_TEXTURE_2D, GL_SRGB8_ALPHA8, s, w, h);
  gl->id_target = make_texture(GL_TEXTURE_2D, GL_RGBA8, s, w, h);
  glCreateFramebuffers(1, &gl->main_fbo);
  glNamedFramebufferTexture(gl->main_fbo, GL_COLOR_ATTACHMENT0, gl->main_colour, 0);
  glNamedFramebufferTexture(gl->main_fbo, GL_COLOR_ATTACHMENT1, gl->id_target, 0);
  const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glNamedFramebufferDrawBuffers(gl->main_fbo, 2, both);
  if (glGetError() != GL_NO_ERROR) {
    note_d3d_failure("CreateTexture2D(2)", -1);
    return -1;
  }
  for (GLenum format : {GLenum(GL_DEPTH32F_STENCIL8), GLenum(GL_DEPTH24_STENCIL8)}) {
    gl->depth_target = make_texture(GL_TEXTURE_2D, format, s, w, h);
    glNamedFramebufferTexture(gl->main_fbo, GL_DEPTH_STENCIL_ATTACHMENT, gl->depth_target, 0);
    if (glGetError() == GL_NO_ERROR && framebuffer_complete(gl->main_fbo)) {
      gl->depth_format = format;
      break;
    }
    note_d3d_failure(format == GL_DEPTH32F_STENCIL8 ? "CreateTexture2D(A)" : "CreateDepthStencilView(A)", -1);
    glDeleteTextures(1, &gl->depth_target);
    gl->depth_target = 0;
    if (format == GL_DEPTH24_STENCIL8) return -1;
  }
  if (s > 1) {
    gl->picture = make_texture(GL_TEXTURE_2D, GL_SRGB8_ALPHA8, 1, w, h);
    glCreateFramebuffers(1, &gl->picture_fbo);
    glNamedFramebufferTexture(gl->picture_fbo, GL_COLOR_ATTACHMENT0, gl->picture, 0);
    gl->id_picture = make_texture(GL_TEXTURE_2D, GL_RGBA8, 1, w, h);
    glCreateFramebuffers(1, &gl->id_fbo);
    glNamedFramebufferTexture(gl->id_fbo, GL_COLOR_ATTACHMENT0, gl->id_picture, 0);
    if (!framebuffer_complete(gl->picture_fbo) || !framebuffer_complete(gl->id_fbo)) {
      note_d3d_failure("CreateTexture2D(MS)", -1);
      return -1;
    }
  }
  glCreateBuffers(1, &gl->id_pbo);
  glNamedBufferStorage(gl->id_pbo, GLsizeiptr(w) * h * 4, nullptr, GL_CLIENT_STORAGE_BIT);
  gl->id_ready = false;
  if (glGetError() != GL_NO_ERROR) {
    note_d3d_failure("CreateTexture2D(3)", -1);
    return -1;
  }
  gl->current_program = gl->current_blend = gl->current_depth_state = -1;
  gl->projection_dirty = true;
  return 0;
}

void release_size_resources() {
  GLuint textures[] = {gl->main_colour, gl->id_target, gl->depth_target, gl->picture,
                       gl->id_picture};
  glDeleteTextures(5, textures);
  GLuint fbos[] = {gl->main_fbo, gl->picture_fbo, gl->id_fbo};
  glDeleteFramebuffers(3, fbos);
  glDeleteBuffers(1, &gl->id_pbo);
  gl->main_colour = gl->id_target = gl->depth_target = gl->picture = gl->id_picture = 0;
  gl->main_fbo = gl->picture_fbo = gl->id_fbo = gl->id_pbo = 0;
  gl->id_ready = false;
}

void resize_targets(uint32_t width, uint32_t height) {
  gl->width = width ? width : 1;
  gl->height = height ? height : 1;
  release_size_resources();
  if (create_size_resources() != 0) fatal_gl_failure("create_state()", -1);
}

int create_shadow_map(int variant, int slices) {
  GLenum format = variant == 1 ? GL_DEPTH32F_STENCIL8 : GL_DEPTH24_STENCIL8;
  while (glGetError() != GL_NO_ERROR) {
  }
  glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &gl->shadow_map);
  glTextureStorage3D(gl->shadow_map, 1, format, 1024, 1024, slices);
  glTextureParameteri(gl->shadow_map, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_DEPTH_COMPONENT);
  glCreateFramebuffers(1, &gl->shadow_fbo);
  glNamedFramebufferTexture(gl->shadow_fbo, GL_DEPTH_STENCIL_ATTACHMENT, gl->shadow_map, 0);
  glNamedFramebufferDrawBuffer(gl->shadow_fbo, GL_NONE);
  glNamedFramebufferReadBuffer(gl->shadow_fbo, GL_NONE);
  if (glGetError() != GL_NO_ERROR || !framebuffer_complete(gl->shadow_fbo)) {
    note_d3d_failure("CreateTexture2D(Shadow)", -1);
    release_shadow_map();
    return -1;
  }
  gl->shadow_slices = slices;
  gl->texture_slots[3] = gl->shadow_map;
  return 0;
}

void release_shadow_map() {
  if (gl->shadow_fbo) glDeleteFramebuffers(1, &gl->shadow_fbo);
  if (gl->shadow_map) glDeleteTextures(1, &gl->shadow_map);
  gl->shadow_fbo = gl->shadow_map = 0;
  gl->shadow_slices = 0;
  gl->texture_slots[3] = gl->no_shadow;
}

void finish_picture(int sync_interval) {
  uint32_t w = gl->width, h = gl->height;
  GLuint colour_fbo = gl->main_fbo, ids_fbo = gl->main_fbo;
  GLenum ids_buffer = GL_COLOR_ATTACHMENT1;
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl->id_writes = true;
  if (gl->samples > 1) {
    glNamedFramebufferReadBuffer(gl->main_fbo, GL_COLOR_ATTACHMENT0);
    glBlitNamedFramebuffer(gl->main_fbo, gl->picture_fbo, 0, 0, GLint(w), GLint(h), 0, 0, GLint(w),
                           GLint(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Ids are never averaged: sample 0 of every pixel is the id seen there.
    glBindFramebuffer(GL_FRAMEBUFFER, gl->id_fbo);
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glUseProgram(gl->id_resolve_program);
    glBindVertexArray(gl->empty_vertex_array);
    glBindTextureUnit(0, gl->id_target);
    glBindSampler(0, 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glEnable(GL_CULL_FACE);
    gl->current_program = gl->current_blend = gl->current_depth_state = -1;
    colour_fbo = gl->picture_fbo;
    ids_fbo = gl->id_fbo;
    ids_buffer = GL_COLOR_ATTACHMENT0;
  }
  glNamedFramebufferReadBuffer(ids_fbo, ids_buffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, ids_fbo);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, gl->id_pbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  gl->id_ready = true;
  if (gl->surface != EGL_NO_SURFACE) {
    // The window's rows run bottom up: the picture is shown mirrored back.
    glNamedFramebufferReadBuffer(colour_fbo, GL_COLOR_ATTACHMENT0);
    glBlitNamedFramebuffer(colour_fbo, 0, 0, 0, GLint(w), GLint(h), 0, GLint(h), GLint(w), 0,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    eglSwapInterval(gl->display, sync_interval);
    if (!eglSwapBuffers(gl->display, gl->surface)) {
      fatal_gl_failure("Present()", int32_t(eglGetError()));
    }
  } else {
    glFlush();
  }
  check_gl("Present()");
}

uint32_t read_object_id_at(uint32_t x, uint32_t y) {
  if (x >= gl->width || y >= gl->height || !gl->id_ready) return 0xFFFFFF;
  uint32_t v = 0;
  glGetNamedBufferSubData(gl->id_pbo, GLintptr((size_t(y) * gl->width + x) * 4), 4, &v);
  check_gl("Map()");
  return v & 0xFFFFFF;
}

pixel_image gl_read_picture() {
  pixel_image p;
  allocate_pixel_image(p, gl->width, gl->height);
  GLuint t = gl->samples > 1 ? gl->picture : gl->main_colour;
  glGetTextureImage(t, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(p.byte_count()), p.data());
  check_gl("GetTextureImage()");
  return p;
}

pixel_image gl_read_id_picture() {
  pixel_image p;
  allocate_pixel_image(p, gl->width, gl->height);
  if (gl->id_ready) {
    glGetNamedBufferSubData(gl->id_pbo, 0, GLsizeiptr(p.byte_count()), p.data());
  }
  check_gl("Map()");
  return p;
}

std::vector<float> gl_read_depth() {
  std::vector<float> out(size_t(gl->width) * gl->height);
  GLuint fbo = 0, t = 0;
  if (gl->samples > 1) {
    // Depth of a multisampled target is read from a single-sample copy.
    t = make_texture(GL_TEXTURE_2D, gl->depth_format, 1, gl->width, gl->height);
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_DEPTH_STENCIL_ATTACHMENT, t, 0);
    glBlitNamedFramebuffer(gl->main_fbo, fbo, 0, 0, GLint(gl->width), GLint(gl->height), 0, 0,
                           GLint(gl->width), GLint(gl->height), GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  } else {
    t = gl->depth_target;
  }
  glGetTextureImage(t, 0, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei(out.size() * 4), out.data());
  if (fbo) {
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &t);
  }
  check_gl("GetTextureImage()");
  return out;
}

std::vector<float> gl_read_shadow_slice(int slice) {
  std::vector<float> out(1024 * 1024);
  if (!gl->shadow_map || slice >= gl->shadow_slices) return {};
  glGetTextureSubImage(gl->shadow_map, 0, 0, 0, slice, 1024, 1024, 1, GL_DEPTH_COMPONENT,
                       GL_FLOAT, GLsizei(out.size() * 4), out.data());
  check_gl("GetTextureSubImage()");
  return out;
}

void release_gl_device() {
  if (!gl) return;
  if (gl->context != EGL_NO_CONTEXT) {
    eglMakeCurrent(gl->display, gl->surface, gl->surface, gl->context);
    release_size_resources();
    release_shadow_map();
    for (gl_object& o : gl->handles.slots) {
      if (o.kind == GL_KIND_TEXTURE) glDeleteTextures(1, &o.name);
      else if (o.kind) glDeleteBuffers(1, &o.name);
    }
    for (GLuint p : gl->programs) glDeleteProgram(p);
    glDeleteProgram(gl->id_resolve_program);
    glDeleteVertexArrays(2, gl->vertex_arrays);
    glDeleteVertexArrays(1, &gl->empty_vertex_array);
    glDeleteBuffers(1, &gl->frame_ubo);
    glDeleteBuffers(1, &gl->draw_ubo);
    glDeleteSamplers(2, gl->samplers);
    glDeleteTextures(1, &gl->default_texture);
    glDeleteTextures(1, &gl->no_shadow);
    eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(gl->display, gl->context);
  }
  if (gl->surface != EGL_NO_SURFACE) eglDestroySurface(gl->display, gl->surface);
  if (gl->display != EGL_NO_DISPLAY) eglTerminate(gl->display);
  delete gl;
  gl = nullptr;
}
