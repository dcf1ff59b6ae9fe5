// 10,000 chat lines appended to the Conversation window and painted, one
// line a code 100 as they come from the server, on the headless window
// system; beside a bare FreeType loop that draws the same "NAME: text"
// lines into a buffer of the lines control's size, scrolling it a row per
// wrapped row and rendering every glyph with FT_Load_Char. Interleaved
// rounds; the counters give the ratio (ours / bare), the lines the window
// keeps after each round (its limit) and the resident memory after the
// last round of each side, which stays flat: the window's memory is
// bounded by its line limit.
#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/interleaved_rounds.h"
#include "client/app/client_settings.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/chat_lines.h"
#include "client/ui/conversation_window.h"
#include "core/little_endian.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/ui_scale.h"
#include "platform/wsys/headless.h"

namespace {

constexpr size_t LINES = 10000;
constexpr int NAMES = 20;
const char* const WORDS[] = {"hello", "world", "the", "island", "at", "evening", "who",
                             "wants", "to", "build", "a", "house", "near", "water", "?",
                             "yes", "tomorrow", "maybe", "Kerova", "is", "nice", "tonight"};

std::string name_of(int i) { return "Speaker" + std::to_string(i); }

struct bench_line {
  uint16_t avatar;
  uint32_t style;
  std::u16string text;
  std::u16string whole;  // "NAME: text", for the bare loop
};

const std::vector<bench_line>& bench_lines() {
  static const std::vector<bench_line> lines = [] {
    std::vector<bench_line> out;
    uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return seed >> 16;
    };
    const uint32_t colours[] = {0xFFFFFF, 0x80FFFF, 0xFFC080, 0xC0FFC0};
    for (size_t i = 0; i < LINES; ++i) {
      bench_line l;
      l.avatar = uint16_t(next() % NAMES);
      l.style = colours[next() % 4];
      const size_t words = 2 + next() % 14;
      std::string t;
      for (size_t w = 0; w < words; ++w) {
        if (w) t += ' ';
        t += WORDS[next() % (sizeof WORDS / sizeof WORDS[0])];
      }
      l.text.assign(t.begin(), t.end());
      const std::string whole = name_of(l.avatar) + ": " + t;
      l.whole.assign(whole.begin(), whole.end());
      out.push_back(std::move(l));
    }
    return out;
  }();
  return lines;
}

// The names known before the lines come, as in a world where they were said.
void know_names() {
  for (int i = 0; i < NAMES; ++i) {
    uint8_t info[basic_info_size] = {};
    const std::string n = name_of(i);
    for (size_t k = 0; k < n.size(); ++k) store_u16(info + 2 * k, uint16_t(n[k]));
    uint8_t user[16] = {uint8_t(i + 1)};
    store_avatar_basic_info(uint16_t(i), 0, user, info);
  }
}

bool gui_ready = false;
void start_gui() {
  if (gui_ready) return;
  headless_reset();
  set_ui_scale(1);
  gui_start({0, 0, 1200, 900}, {0, 0, 0});
  wsys_window main = headless_add_window({0, 0, 1200, 900}, {0, 0, 0});
  headless_set_main_window(main);
  client_settings = initial_client_settings();
  clear_basic_info_caches();
  know_names();
  gui_ready = true;
}

control_record* lines_control() {
  dialog_record* d = dialog_of_window(find_dialog_window(CONVERSATION_DIALOG));
  if (!d) return nullptr;
  for (auto& c : d->controls)
    if (c->id == CONVERSATION_LINES) return c.get();
  return nullptr;
}

int32_t control_width = 0, control_height = 0;

// One round of ours: a fresh window, every line queued, taken and painted.
double ours_round() {
  start_gui();
  close_dialog(CONVERSATION_DIALOG);
  gui_pump();
  reset_conversation_window();
  clear_chat_line_queues();
  open_dialog(CONVERSATION_DIALOG, conversation_window_procedure);
  const control_record* k = lines_control();
  if (k) {
    control_width = k->x_size;
    control_height = k->y_size;
  }
  const auto start = std::chrono::steady_clock::now();
  for (const bench_line& b : bench_lines()) {
    chat_line_record r;
    r.avatar_id = b.avatar;
    r.style = b.style;
    r.text = std::make_shared<const std::u16string>(b.text);
    queue_chat_line(std::move(r));
    post_to_dialog(CONVERSATION_DIALOG, CONVERSATION_TAKE_LINES);
    gui_pump();
  }
  return seconds_since(start);
}

// The bare loop: FreeType glyphs blended into a buffer of the same size.
struct bare_state {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::vector<uint32_t> pixels;
  bool ready = false;
};
bare_state bare;

void start_bare() {
  if (bare.ready) return;
  start_gui();
  if (control_width == 0) (void)ours_round();
  FcInit();
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("Liberation Sans"));
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult res;
  FcPattern* m = FcFontMatch(nullptr, p, &res);
  FcChar8* file = nullptr;
  if (m) FcPatternGetString(m, FC_FILE, 0, &file);
  FT_Init_FreeType(&bare.lib);
  if (!file || FT_New_Face(bare.lib, reinterpret_cast<const char*>(file), 0, &bare.face) != 0) {
    std::fprintf(stderr, "no font for the bare loop\n");
    std::abort();
  }
  FT_Set_Pixel_Sizes(bare.face, 0, 14);
  if (m) FcPatternDestroy(m);
  FcPatternDestroy(p);
  bare.pixels.assign(size_t(control_width) * control_height, 0);
  bare.ready = true;
}

double bare_round() {
  start_bare();
  const int32_t w = control_width, h = control_height, row = 17;
  const int32_t ascent = int32_t(bare.face->size->metrics.ascender >> 6);
  std::vector<uint32_t>& px = bare.pixels;
  auto new_row = [&] {
    std::memmove(px.data(), px.data() + size_t(row) * w, (px.size() - size_t(row) * w) * 4);
    std::fill(px.end() - ptrdiff_t(row) * w, px.end(), 0xFF2A2A2Au);
  };
  const auto start = std::chrono::steady_clock::now();
  for (const bench_line& b : bench_lines()) {
    new_row();
    int32_t pen = 4;
    const uint32_t r = b.style & 0xFF, g = (b.style >> 8) & 0xFF, bl = (b.style >> 16) & 0xFF;
    for (char16_t c : b.whole) {
      if (FT_Load_Char(bare.face, c, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot s = bare.face->glyph;
      const int32_t adv = int32_t(s->advance.x >> 6);
      if (pen + adv > w - 4) {
        new_row();
        pen = 4;
      }
      const int32_t top = h - row + 1 + ascent - s->bitmap_top;
      for (uint32_t y = 0; y < s->bitmap.rows; ++y) {
        const int32_t py = top + int32_t(y);
        if (py < 0 || py >= h) continue;
        for (uint32_t x = 0; x < s->bitmap.width; ++x) {
          const int32_t pxx = pen + s->bitmap_left + int32_t(x);
          if (pxx < 0 || pxx >= w) continue;
          const uint32_t a = s->bitmap.buffer[y * s->bitmap.pitch + x];
          if (!a) continue;
          uint32_t& d = px[size_t(py) * w + pxx];
          auto mix = [a](uint32_t fg, uint32_t bg) { return (fg * a + bg * (255 - a)) / 255; };
          d = 0xFF000000u | mix(r, (d >> 16) & 0xFF) << 16 | mix(g, (d >> 8) & 0xFF) << 8 |
              mix(bl, d & 0xFF);
        }
      }
      pen += adv;
    }
  }
  benchmark::DoNotOptimize(px.data());
  return seconds_since(start);
}

long resident_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4;
}

void BM_conversation_10000_lines_vs_bare_freetype(benchmark::State& state) {
  std::vector<double> resident;
  size_t kept = 0;
  run_interleaved(
      state,
      [&] {
        const double s = ours_round();
        kept = conversation_lines().size();
        resident.push_back(double(resident_kib()));
        return s;
      },
      bare_round);
  state.counters["lines_kept"] = double(kept);
  state.counters["line_limit"] = double(conversation_lines_max);
  if (!resident.empty()) {
    state.counters["rss_kib_first"] = resident.front();
    state.counters["rss_kib_last"] = resident.back();
  }
  state.counters["lines_per_round"] = double(LINES);
}
BENCHMARK(BM_conversation_10000_lines_vs_bare_freetype)
    ->Iterations(pair_rounds())
    ->Unit(benchmark::kMillisecond);

}  // namespace
