// 10,000 draws through the render operations next to a bare GL loop making
// the same uniform updates and draws with the same program; and the pick
// read through the per-frame pixel buffer next to a plain glReadPixels.
// The benchmarks run inside one main pass on the render thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "render/gl_device.h"
#include "render/render_ops.h"

namespace {

constexpr int DRAWS = 10000;
uint64_t triangle = 0;

void make_triangle() {
  static_vertex v[3] = {};
  const float p[3][3] = {{-1, -1, 100}, {-1, 1, 100}, {1, 1, 100}};
  for (int i = 0; i < 3; ++i) {
    std::memcpy(v[i].position, p[i], 12);
    v[i].normal[2] = -1;
    v[i].color = 0xFFFFFFFF;
  }
  triangle = render_create_vertex_buffer(3, v, 0);
}

matrix4 moved(int i) {
  matrix4 m{};
  for (int k = 0; k < 4; ++k) m.m[k][k] = 1;
  m.m[3][0] = float(i % 100) * 0.01f;
  return m;
}

void BM_RenderOperationsDraws(benchmark::State& state) {
  const uint64_t none[3] = {0, 0, 0};
  for (auto _ : state) {
    for (int i = 0; i < DRAWS; ++i) {
      render_set_world_matrix(moved(i));
      render_draw_vertices(triangle, 0, 3, none, uint32_t(i));
    }
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * DRAWS);
}
BENCHMARK(BM_RenderOperationsDraws)->Unit(benchmark::kMillisecond);

void BM_BareGlDraws(benchmark::State& state) {
  gl_object& v = gl->handles.get(triangle, GL_KIND_VERTICES);
  draw_constants d = gl->draw;
  glUseProgram(gl->programs[0]);
  glBindVertexArray(gl->vertex_arrays[0]);
  glVertexArrayVertexBuffer(gl->vertex_arrays[0], 0, v.name, 0, 48);
  for (auto _ : state) {
    for (int i = 0; i < DRAWS; ++i) {
      store_transposed(d.world_matrix, moved(i));
      d.object_id[0] = float(i & 0xFF) / 255.0f;
      glNamedBufferSubData(gl->draw_ubo, 0, sizeof d, &d);
      glDrawArraysInstanced(GL_TRIANGLES, 0, 3, 1);
    }
    glFinish();
  }
  gl->current_program = -1;
  state.SetItemsProcessed(state.iterations() * DRAWS);
}
BENCHMARK(BM_BareGlDraws)->Unit(benchmark::kMillisecond);

void BM_PickReadPixelBuffer(benchmark::State& state) {
  for (auto _ : state) {
    finish_picture(0);
    benchmark::DoNotOptimize(read_object_id_at(gl->width / 2, gl->height / 2));
  }
}
BENCHMARK(BM_PickReadPixelBuffer);

void BM_PickReadPlainReadPixels(benchmark::State& state) {
  std::vector<uint32_t> pixels(size_t(gl->width) * gl->height);
  for (auto _ : state) {
    glNamedFramebufferReadBuffer(gl->main_fbo, GL_COLOR_ATTACHMENT1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gl->main_fbo);
    glReadPixels(0, 0, GLsizei(gl->width), GLsizei(gl->height), GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.data());
    benchmark::DoNotOptimize(pixels[size_t(gl->height / 2) * gl->width + gl->width / 2] & 0xFFFFFF);
  }
}
BENCHMARK(BM_PickReadPlainReadPixels);

std::atomic<bool> done{false};
int bench_argc;
char** bench_argv;

}  // namespace

int main(int argc, char** argv) {
  setenv("EGL_PLATFORM", "surfaceless", 0);
  bench_argc = argc;
  bench_argv = argv;
  benchmark::Initialize(&bench_argc, bench_argv);
  render_window w;
  w.width = 512;
  w.height = 512;
  render_set_window(w);
  render_callbacks c;
  c.start_up = make_triangle;
  c.main_draw = [] {
    if (done) return;
    benchmark::RunSpecifiedBenchmarks();
    render_release_vertex_buffer(triangle);
    done = true;
  };
  if (render_start(c, 0, 0, 0, 1, 0) != 0) return 1;
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  render_stop();
  benchmark::Shutdown();
  return 0;
}
