// Painting a dialog of 300 controls at UI scale 1 and 2: our painters into
// our canvas beside cairo drawing the same rectangles (each control's face
// and its bevel's edge bars) and the same text runs into an image surface.
// The interleaved ones time the two sides of a comparison back to back.
// Our pictures are in the memory the dialogs paint into (picture_pixels).
// A fill of the whole picture at each scale shows what writing every pixel
// once costs.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "gui/canvas.h"
#include "gui/control_painters.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/ui_scale.h"

namespace {

constexpr int32_t COLUMNS = 20, ROWS = 15;  // 300 controls

// Buttons, checkboxes, edits and texts in turn, each with a label.
void build_controls(dialog_event* event) {
  if (event->kind != DIALOG_EVENT_CREATE) return;
  set_dialog_size(COLUMNS * 52 + 8, ROWS * 28 + 40);
  set_dialog_title("Three hundred controls");
  for (int32_t i = 0; i < COLUMNS * ROWS; i++) {
    const int32_t x = 2 + (i % COLUMNS) * 52, y = 2 + (i / COLUMNS) * 28, id = i + 1;
    const std::string label = "Item " + std::to_string(id);
    switch (i % 4) {
      case 0:
        create_button(x, y, 50, 24, label.c_str(), id);
        break;
      case 1:
        create_checkbox_text(x, y, 50, 24, 16, label.c_str(), id);
        set_checked(true, id);
        break;
      case 2:
        create_edit(x, y, 50, 24, 20, id);
        set_edit_text_cstr(label.c_str(), id);
        break;
      default:
        create_text(x, y, 50, 24, id);
        set_text(label.c_str(), id);
        break;
    }
  }
}

// One dialog per scale, opened once.
dialog_record& dialog_at(int32_t scale) {
  static bool started = false;
  static dialog_record* dialogs[3] = {};
  if (!started) {
    gui_start({0, 0, 2400, 1400}, {0, 0, 0});
    started = true;
  }
  set_ui_scale(scale);
  if (dialogs[scale] == nullptr) {
    open_dialog(scale, build_controls);
    dialogs[scale] = dialog_of_window(find_dialog_window(scale));
  }
  return *dialogs[scale];
}

double rgb_part(int32_t color, int shift) { return ((color >> shift) & 0xFF) / 255.0; }

void cairo_color(cairo_t* cr, int32_t color) {
  cairo_set_source_rgb(cr, rgb_part(color, 0), rgb_part(color, 8), rgb_part(color, 16));
}

void cairo_box(cairo_t* cr, double x, double y, double w, double h, int32_t color) {
  cairo_color(cr, color);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

void BM_paint_dialog_kerova(benchmark::State& state) {
  dialog_record& d = dialog_at(static_cast<int32_t>(state.range(0)));
  const int32_t w = d.rect.right - d.rect.left, h = d.rect.bottom - d.rect.top;
  picture_pixels pixels(static_cast<size_t>(w) * h);
  canvas c;
  init_canvas(c, pixels, w, h);
  for (auto _ : state) {
    paint_dialog(c, d, {0, 0, w, h});
    benchmark::DoNotOptimize(pixels.data());
  }
  set_ui_scale(1);
}
BENCHMARK(BM_paint_dialog_kerova)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The least a paint of the dialog can cost at scale n: every pixel of its
// picture written once, by one fill of the whole picture.
void BM_fill_dialog_picture(benchmark::State& state) {
  dialog_record& d = dialog_at(static_cast<int32_t>(state.range(0)));
  const int32_t w = d.rect.right - d.rect.left, h = d.rect.bottom - d.rect.top;
  picture_pixels pixels(static_cast<size_t>(w) * h);
  uint32_t shade = 0;
  for (auto _ : state) {
    fill_canvas_pixels(pixels.data(), pixels.size(), 0xFF000000u | shade++);
    benchmark::DoNotOptimize(pixels.data());
  }
  set_ui_scale(1);
}
BENCHMARK(BM_fill_dialog_picture)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The cairo side of one paint of d at scale n.
void paint_cairo(cairo_t* cr, const dialog_record& d, int32_t n, int32_t w, int32_t h) {
  const int32_t ox = d.border, oy = d.border + d.title_height;
  cairo_box(cr, 0, 0, w, h, d.body_color);
  cairo_box(cr, d.border, d.border, w - 2 * d.border, d.title_height, d.frame_colors[2]);
  cairo_set_font_size(cr, d.title_font.height);
  cairo_color(cr, d.title_font.color);
  cairo_move_to(cr, d.border + 1, d.border + d.title_height - 4 * n);
  std::string title(d.title.begin(), d.title.end());
  cairo_show_text(cr, title.c_str());
  for (const auto& k : d.controls) {
    const double x = ox + k->x, y = oy + k->y, xs = k->x_size, ys = k->y_size;
    cairo_box(cr, x, y, xs, ys, k->colors[k->kind == CONTROL_EDIT ? 3 : 2]);
    // The bevel: two bars of n pixels on each side.
    for (int32_t e = 0; e < 2; e++) {
      const double o = e * n, t = n;
      cairo_box(cr, x + o, y + o, xs - 2 * o, t, k->colors[5 - e]);
      cairo_box(cr, x + o, y + o, t, ys - 2 * o, k->colors[5 - e]);
      cairo_box(cr, x + o, y + ys - o - t, xs - 2 * o, t, k->colors[e]);
      cairo_box(cr, x + xs - o - t, y + o, t, ys - 2 * o, k->colors[e]);
    }
    const std::u16string& wide = k->kind == CONTROL_EDIT ? k->line.text : k->text;
    std::string text(wide.begin(), wide.end());
    cairo_set_font_size(cr, k->font.height);
    cairo_color(cr, k->font.color);
    cairo_save(cr);
    cairo_rectangle(cr, x, y, xs, ys);
    cairo_clip(cr);
    cairo_move_to(cr, x + 3, y + ys / 2 + k->font.height / 3);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
  }
  cairo_surface_flush(cairo_get_target(cr));
}

// An image surface of d's size with the font the bench draws in.
cairo_t* cairo_for(const dialog_record& d) {
  const int32_t w = d.rect.right - d.rect.left, h = d.rect.bottom - d.rect.top;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_surface_destroy(surface);  // cr holds it
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  return cr;
}

void BM_paint_dialog_cairo(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  dialog_record& d = dialog_at(n);
  const int32_t w = d.rect.right - d.rect.left, h = d.rect.bottom - d.rect.top;
  cairo_t* cr = cairo_for(d);
  for (auto _ : state) {
    paint_cairo(cr, d, n, w, h);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(cairo_get_target(cr)));
  }
  cairo_destroy(cr);
  set_ui_scale(1);
}
BENCHMARK(BM_paint_dialog_cairo)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The machine's memory traffic swings from one moment to the next, so the
// two sides of a comparison are timed back to back, one pair an iteration,
// and the median of the pair ratios is reported with its range: by the wall
// clock (ratio) and by the thread's processor time (cpu_ratio, which leaves
// out the time the thread was not running on a loaded machine).
struct pair_clock {
  std::chrono::steady_clock::time_point wall;
  timespec cpu;
  void start() {
    wall = std::chrono::steady_clock::now();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  }
  // Milliseconds since start: wall clock, processor time.
  std::pair<double, double> stop() const {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    const double wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    return {wall_ms, (now.tv_sec - cpu.tv_sec) * 1e3 + (now.tv_nsec - cpu.tv_nsec) / 1e6};
  }
};

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Times of the a and b sides, wall clock and processor time, pair by pair.
struct pair_times {
  std::vector<double> a, b, a_cpu, b_cpu;
  void add(std::pair<double, double> ta, std::pair<double, double> tb) {
    a.push_back(ta.first);
    a_cpu.push_back(ta.second);
    b.push_back(tb.first);
    b_cpu.push_back(tb.second);
  }
  void report(benchmark::State& state) const {
    std::vector<double> ratio, cpu_ratio;
    for (size_t i = 0; i < a.size(); i++) {
      ratio.push_back(a[i] / b[i]);
      if (b_cpu[i] > 0) cpu_ratio.push_back(a_cpu[i] / b_cpu[i]);
    }
    state.counters["a_ms"] = median_of(a);
    state.counters["b_ms"] = median_of(b);
    state.counters["ratio"] = median_of(ratio);
    if (!ratio.empty()) {
      state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
      state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
    }
    state.counters["cpu_ratio"] = median_of(cpu_ratio);
  }
};

// A pair: our paint at scale 2 (a), then at scale 1 (b).
void BM_paint_dialog_scales_interleaved(benchmark::State& state) {
  struct side {
    dialog_record* d;
    picture_pixels pixels;
    canvas c;
  } sides[2];
  for (int32_t i = 0; i < 2; i++) {
    side& s = sides[i];
    s.d = &dialog_at(2 - i);
    const int32_t w = s.d->rect.right - s.d->rect.left, h = s.d->rect.bottom - s.d->rect.top;
    s.pixels.assign(static_cast<size_t>(w) * h, 0);
    init_canvas(s.c, s.pixels, w, h);
  }
  pair_times times;
  pair_clock clock;
  for (auto _ : state) {
    std::pair<double, double> t[2];
    for (int32_t i = 0; i < 2; i++) {
      side& s = sides[i];
      set_ui_scale(2 - i);
      clock.start();
      paint_dialog(s.c, *s.d, {0, 0, s.c.width, s.c.height});
      benchmark::DoNotOptimize(s.pixels.data());
      t[i] = clock.stop();
    }
    times.add(t[0], t[1]);
  }
  times.report(state);
  set_ui_scale(1);
}
BENCHMARK(BM_paint_dialog_scales_interleaved)->Unit(benchmark::kMillisecond);

// A pair at one scale: our paint (a), then cairo's (b).
void BM_paint_dialog_cairo_interleaved(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  dialog_record& d = dialog_at(n);
  const int32_t w = d.rect.right - d.rect.left, h = d.rect.bottom - d.rect.top;
  picture_pixels pixels(static_cast<size_t>(w) * h);
  canvas c;
  init_canvas(c, pixels, w, h);
  cairo_t* cr = cairo_for(d);
  pair_times times;
  pair_clock clock;
  for (auto _ : state) {
    clock.start();
    paint_dialog(c, d, {0, 0, w, h});
    benchmark::DoNotOptimize(pixels.data());
    const auto ours = clock.stop();
    clock.start();
    paint_cairo(cr, d, n, w, h);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(cairo_get_target(cr)));
    times.add(ours, clock.stop());
  }
  times.report(state);
  cairo_destroy(cr);
  set_ui_scale(1);
}
BENCHMARK(BM_paint_dialog_cairo_interleaved)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
