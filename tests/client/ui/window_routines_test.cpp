// The Graphics and Connect window routines on headless dialogs built with
// the windows' controls: the viewing-distance item, the texture combo,
// the refresh of every control from the settings in both renderer modes,
// and the server picture's clear, draw and key rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/client_settings.h"
#include "client/cache/cache_store.h"
#include "client/ui/connect_picture.h"
#include "client/ui/graphics_window_routines.h"
#include "gui/controls.h"
#include "render/render_ops.h"
#include "tests/client/ui/window_test_util.h"
#include "tests/gui/gui_test_support.h"

namespace {

namespace gc = graphics_control;

std::u16string text_of(int32_t id) { return find_control(id).line.text; }
std::u16string wide(const char* s) { return std::u16string(s, s + std::strlen(s)); }

// The Graphics window's controls as the window builds them, one per line.
void build_graphics_window(bool d3d12) {
  set_dialog_size(400, 620);
  int32_t y = 0;
  auto next = [&] { return (y += 24) - 24; };
  create_checkbox_text(0, next(), 200, 20, 14, "unlimited", gc::unlimited_frames);
  create_combo(0, next(), 120, 20, 14, 14, 8, 9, gc::view_distance);
  for (int16_t step : view_distance_steps) {
    char text[16];
    std::snprintf(text, sizeof text, "%4d ", step);
    insert_item(0, text, item_attributes{}, gc::view_distance);
  }
  create_edit(0, next(), 100, 20, 8, gc::max_lights);
  create_edit(0, next(), 100, 20, 8, gc::max_particles);
  create_edit(0, next(), 100, 20, 8, gc::particle_distance);
  create_combo(0, next(), 160, 20, 14, 14, 20, 13, gc::texture_resolution);
  for (int e = 0; e <= 12; ++e) {
    char text[32];
    std::snprintf(text, sizeof text, "%d x %d", 1 << e, 1 << e);
    insert_item(0, text, item_attributes{}, gc::texture_resolution);
  }
  if (d3d12) {
    create_checkbox_text(0, next(), 200, 20, 14, "HDR Monitor", gc::hdr_monitor);
    create_edit(0, next(), 100, 20, 8, gc::hdr_brightness);
  } else {
    create_combo(0, next(), 100, 20, 14, 14, 8, 5, gc::antialiasing);
  }
  for (int32_t id : {gc::mirrors, gc::shadows, gc::pbr_reflections, gc::media_streams,
                     gc::gpu_decoding, gc::defragment_cache})
    create_checkbox_text(0, next(), 200, 20, 14, "x", id);
  init_graphics_number_fields();
}

class window_routines : public window_scratch_test {
 protected:
  void SetUp() override {
    window_scratch_test::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_ui_scale(1);
    gui_start({100, 50, 900, 650}, {8, 8, 23});
    recorded_events().clear();
    client_settings = initial_client_settings();
    graphics_use_d3d12 = false;
  }
  void TearDown() override {
    gui_reset();
    build_step() = nullptr;
    event_step() = nullptr;
    graphics_use_d3d12 = false;
    client_settings = initial_client_settings();
    window_scratch_test::TearDown();
  }
  void in_graphics_window(bool d3d12, const std::function<void()>& check) {
    graphics_use_d3d12 = d3d12;
    run_in_open_dialog(
        GRAPHICS_DIALOG, [d3d12] { build_graphics_window(d3d12); }, check);
  }
};

TEST_F(window_routines, the_viewing_distance_selects_the_smallest_step_not_below_it) {
  in_graphics_window(false, [] {
    const struct {
      uint32_t stored;
      int32_t item;  // 0: the selection stays as it was
    } cases[] = {{100, 3}, {1024, 9}, {64, 1}, {65, 2},   {96, 2}, {97, 3},
                 {768, 8}, {769, 9},  {63, 0}, {1025, 0}, {0, 0},  {0xFFFFFFFF, 0}};
    for (const auto& c : cases) {
      select_item(5, true, gc::view_distance);
      set_setting_u32(client_setting::max_view_distance, c.stored);
      select_view_distance_item();
      EXPECT_EQ(get_selected_index(gc::view_distance), c.item ? c.item : 5) << c.stored;
    }
  });
}

TEST_F(window_routines, texture_exponent_12_shows_item_13_and_others_leave_the_combo) {
  in_graphics_window(false, [] {
    set_setting_u32(client_setting::max_texture_level, 12);
    refresh_graphics_window();
    EXPECT_EQ(get_selected_index(gc::texture_resolution), 13);
    EXPECT_EQ(text_of(gc::texture_resolution), u"4096 x 4096");
    const control_record& combo = find_control(gc::texture_resolution);
    EXPECT_EQ(combo.line.cursor, int32_t(combo.line.text.size())) << "the caret after the text";
    set_setting_u32(client_setting::max_texture_level, 3);
    refresh_graphics_window();
    EXPECT_EQ(get_selected_index(gc::texture_resolution), 4);
    EXPECT_EQ(text_of(gc::texture_resolution), u"8 x 8");
    for (uint32_t e : {uint32_t(-1), 13u, 0x80000000u}) {
      set_setting_u32(client_setting::max_texture_level, e);
      refresh_graphics_window();
      EXPECT_EQ(get_selected_index(gc::texture_resolution), 4);
      EXPECT_EQ(text_of(gc::texture_resolution), u"8 x 8");
    }
  });
}

TEST_F(window_routines, the_refresh_shows_every_setting_without_the_ray_traced_mode) {
  in_graphics_window(false, [] {
    set_setting_byte(vsync_setting, 1);
    set_setting_u32(client_setting::max_view_distance, 384);
    set_setting_u32(client_setting::max_lights, 32);
    set_setting_u32(client_setting::max_particles, 9999);
    set_setting_u32(client_setting::max_particle_distance, 256);
    set_setting_byte(client_setting::use_dxr_mirrors, 1);
    set_setting_byte(client_setting::shadows, 0);
    set_setting_byte(client_setting::pbr_reflections, 1);
    set_setting_byte(client_setting::media_streams, 0);
    set_setting_byte(client_setting::gpu_stream_decoding, 1);
    set_setting_byte(client_setting::defragment_at_start, 1);
    refresh_graphics_window();
    EXPECT_FALSE(is_checked(gc::unlimited_frames));
    EXPECT_EQ(text_of(gc::view_distance), u"384");
    EXPECT_EQ(get_selected_index(gc::view_distance), 6);
    EXPECT_EQ(text_of(gc::max_lights), u"32");
    EXPECT_EQ(text_of(gc::max_particles), u"9999");
    EXPECT_EQ(text_of(gc::particle_distance), u"256");
    char msaa[8];
    std::snprintf(msaa, sizeof msaa, "%dx", int(render_get_msaa_samples()));
    EXPECT_EQ(text_of(gc::antialiasing), wide(msaa));
    EXPECT_TRUE(is_checked(gc::mirrors));
    EXPECT_FALSE(is_checked(gc::shadows));
    EXPECT_TRUE(is_checked(gc::pbr_reflections));
    EXPECT_FALSE(is_checked(gc::media_streams));
    EXPECT_TRUE(is_checked(gc::gpu_decoding));
    EXPECT_TRUE(is_checked(gc::defragment_cache));
    EXPECT_FALSE(graphics_fields.view_distance.invalid);

    // The other way round, and values outside the fields' ranges.
    set_setting_byte(vsync_setting, 0);
    set_setting_u32(client_setting::max_view_distance, 2000);
    set_setting_u32(client_setting::max_lights, uint32_t(-3));
    set_setting_byte(client_setting::use_dxr_mirrors, 0);
    set_setting_byte(client_setting::shadows, 7);
    refresh_graphics_window();
    EXPECT_TRUE(is_checked(gc::unlimited_frames));
    EXPECT_EQ(text_of(gc::view_distance), u"2000");
    EXPECT_TRUE(graphics_fields.view_distance.invalid);
    EXPECT_EQ(find_control(gc::view_distance).colors[3], NUMBER_FIELD_INVALID_COLOR);
    EXPECT_EQ(get_selected_index(gc::view_distance), 6) << "2000 selects nothing";
    EXPECT_EQ(text_of(gc::max_lights), u"-3");
    EXPECT_TRUE(graphics_fields.max_lights.invalid);
    EXPECT_FALSE(graphics_fields.max_particles.invalid);
    EXPECT_NE(find_control(gc::max_particles).colors[3], NUMBER_FIELD_INVALID_COLOR);
    EXPECT_FALSE(is_checked(gc::mirrors));
    EXPECT_TRUE(is_checked(gc::shadows));

    // Back in range: the field colour returns.
    set_setting_u32(client_setting::max_view_distance, 100);
    refresh_graphics_window();
    EXPECT_FALSE(graphics_fields.view_distance.invalid);
    EXPECT_EQ(find_control(gc::view_distance).colors[3], current_dialog()->default_colors[3]);
    EXPECT_EQ(get_selected_index(gc::view_distance), 3);
    EXPECT_EQ(text_of(gc::view_distance), u"100") << "the text stays the number field's";
  });
}

TEST_F(window_routines, the_ray_traced_mode_sets_the_hdr_controls_and_has_no_antialiasing) {
  in_graphics_window(true, [] {
    set_setting_byte(client_setting::hdr_monitor, 1);
    set_setting_float(client_setting::hdr_brightness, 2.25f);
    refresh_graphics_window();  // would stop on the missing combo 954
    EXPECT_TRUE(is_checked(gc::hdr_monitor));
    EXPECT_EQ(text_of(gc::hdr_brightness), u"2.2");
    EXPECT_FALSE(graphics_fields.hdr_brightness.invalid);
    set_setting_byte(client_setting::hdr_monitor, 0);
    set_setting_float(client_setting::hdr_brightness, 9.0f);
    refresh_graphics_window();
    EXPECT_FALSE(is_checked(gc::hdr_monitor));
    EXPECT_EQ(text_of(gc::hdr_brightness), u"9.0");
    EXPECT_TRUE(graphics_fields.hdr_brightness.invalid);
  });
}

// ---- Connect window ---------------------------------------------------------

using key16 = std::array<uint8_t, 16>;

std::vector<uint32_t> picture_pixels() { return find_control(SERVER_PICTURE_CONTROL).back_buffer; }

bool all_of_color(const std::vector<uint32_t>& pixels, uint32_t argb) {
  return std::all_of(pixels.begin(), pixels.end(), [&](uint32_t p) { return p == argb; });
}

void build_connect_window() {
  set_dialog_size(700, 300);
  create_window_control(380, 10, SERVER_PICTURE_WIDTH, SERVER_PICTURE_HEIGHT,
                        SERVER_PICTURE_CONTROL);
}

// A 2 x 1 raw picture blob: red, then blue.
std::vector<uint8_t> two_pixel_blob() {
  std::vector<uint8_t> blob(13 + 8, 0);
  blob[0] = 1;
  blob[2] = 2;
  blob[4] = 1;
  const uint8_t pixels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  std::memcpy(blob.data() + 13, pixels, 8);
  return blob;
}

TEST_F(window_routines, clearing_twice_gives_the_same_picture_and_a_zero_key) {
  run_in_open_dialog(CONNECT_DIALOG, build_connect_window, [] {
    reset_shown_server_picture_key();
    EXPECT_EQ(shown_server_picture_key[0], 1);
    clear_server_picture();
    const std::vector<uint32_t> once = picture_pixels();
    EXPECT_EQ(once.size(), size_t(SERVER_PICTURE_WIDTH * SERVER_PICTURE_HEIGHT));
    EXPECT_TRUE(all_of_color(once, 0xFF3E3E3E));
    EXPECT_EQ(shown_server_picture_key, key16{});
    clear_server_picture();
    EXPECT_EQ(picture_pixels(), once);
    EXPECT_EQ(shown_server_picture_key, key16{});
    // An all-zero key is the one shown now: nothing is drawn.
    set_window_fill_color(0x102030, SERVER_PICTURE_CONTROL);
    fill_window_rect(0, 0, 9, 9, SERVER_PICTURE_CONTROL);
    const std::vector<uint32_t> marked = picture_pixels();
    show_server_picture(key16{});
    EXPECT_EQ(picture_pixels(), marked);
  });
}

TEST_F(window_routines, the_first_request_after_creation_always_draws_or_clears) {
  run_in_open_dialog(CONNECT_DIALOG, build_connect_window, [] {
    reset_shown_server_picture_key();
    show_server_picture(key16{});  // differs from the creation's key: cleared
    EXPECT_TRUE(all_of_color(picture_pixels(), 0xFF3E3E3E));
    EXPECT_EQ(shown_server_picture_key, key16{});
    // A key without a cached picture clears too.
    reset_shown_server_picture_key();
    set_window_fill_color(0x102030, SERVER_PICTURE_CONTROL);
    fill_window_rect(0, 0, 239, 109, SERVER_PICTURE_CONTROL);
    key16 missing{};
    missing[3] = 9;
    show_server_picture(missing);
    EXPECT_TRUE(all_of_color(picture_pixels(), 0xFF3E3E3E));
    EXPECT_EQ(shown_server_picture_key, key16{});
  });
}

TEST_F(window_routines, a_cached_picture_is_fitted_over_the_background_once) {
  key16 key{};
  key[0] = 0x42;
  key[15] = 7;
  ASSERT_TRUE(store_container_pages(11, key.data(), 0, two_pixel_blob()));
  key16 damaged{};
  damaged[0] = 0x43;
  const std::vector<uint8_t> bad = {1, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
  ASSERT_TRUE(store_container_pages(11, damaged.data(), 0, bad));
  run_in_open_dialog(CONNECT_DIALOG, build_connect_window, [&] {
    reset_shown_server_picture_key();
    show_server_picture(key);
    EXPECT_EQ(shown_server_picture_key, key);
    const std::vector<uint32_t> p = picture_pixels();
    const auto at = [&](int x, int y) { return p[size_t(y) * SERVER_PICTURE_WIDTH + size_t(x)]; };
    // 2 x 1 fitted into 240 x 110: 220 x 110 centred, bars of 10 on each side.
    EXPECT_EQ(at(0, 50), 0xFF3E3E3Eu);
    EXPECT_EQ(at(239, 50), 0xFF3E3E3Eu);
    EXPECT_EQ(at(30, 50), 0xFFFF0000u);
    EXPECT_EQ(at(200, 50), 0xFF0000FFu);
    // The same key again: nothing drawn.
    set_window_fill_color(0x102030, SERVER_PICTURE_CONTROL);
    fill_window_rect(0, 0, 239, 109, SERVER_PICTURE_CONTROL);
    const std::vector<uint32_t> marked = picture_pixels();
    show_server_picture(key);
    EXPECT_EQ(picture_pixels(), marked);
    // A picture that does not decode is shown as none.
    show_server_picture(damaged);
    EXPECT_TRUE(all_of_color(picture_pixels(), 0xFF3E3E3E));
    EXPECT_EQ(shown_server_picture_key, key16{});
  });
}

}  // namespace
