// The Webcams window's grid: the fill order and limits from the window's
// place, the packer's placement and halving, the sizes and their
// application to a headless dialog, and the placement at creation.
#include "client/ui/webcam_grid.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/app/client_settings.h"
#include "gui/controls.h"
#include "tests/gui/gui_test_support.h"

namespace {

int32_t main_width = 800, main_height = 600;

void fixed_main_size(int32_t& w, int32_t& h) {
  w = main_width;
  h = main_height;
}

class webcam_grid : public ::testing::Test {
 protected:
  void SetUp() override {
    client_settings = initial_client_settings();
    webcam_main_client_size = fixed_main_size;
    main_width = 800;
    main_height = 600;
    people(180, 300);
    set_setting_u32(window_setting::conversation_window_height, 200);
    webcam_grid_pictures.clear();
    webcam_window_rect = {};
    webcam_canvas_size = {};
    last_applied_window_size = {};
  }
  void TearDown() override {
    client_settings = initial_client_settings();
    webcam_grid_pictures.clear();
  }
  static void people(int32_t width, int32_t height) {
    set_setting_u32(window_setting::people_window_width, uint32_t(width));
    set_setting_u32(window_setting::people_window_height, uint32_t(height));
  }
  static void pictures(std::vector<int32_t> spans) {
    webcam_grid_pictures.clear();
    for (int32_t s : spans) webcam_grid_pictures.push_back({s, -1, -1});
  }
  static webcam_grid_request layout_at(int32_t x, int32_t y) {
    webcam_window_rect.x = x;
    webcam_window_rect.y = y;
    layout_webcam_grid();
    return webcam_grid_layout;
  }
};

TEST_F(webcam_grid, far_outside_the_main_window_a_9_by_9_block_by_rows) {
  for (auto [x, y] : {std::pair{-60, 0}, {801, 0}, {0, -51}, {0, 601}, {-1000, -1000}}) {
    const webcam_grid_request r = layout_at(x, y);
    EXPECT_EQ(r.row_major, 1) << x << "," << y;
    EXPECT_EQ(r.max_columns, 9);
    EXPECT_EQ(r.max_rows, 9);
  }
  // Just inside on every side: not the block.
  for (auto [x, y] : {std::pair{-50, 0}, {800, 0}, {0, -50}, {0, 600}})
    EXPECT_EQ(layout_at(x, y).row_major, 0) << x << "," << y;
}

TEST_F(webcam_grid, right_of_the_middle_a_column_of_the_main_windows_height) {
  const struct { int32_t height, rows; } cases[] = {{600, 5}, {2000, 9}, {150, 2}, {111 * 7, 7}};
  for (const auto& c : cases) {
    main_height = c.height;
    for (int32_t x : {800, 400, 799}) {
      const webcam_grid_request r = layout_at(x, 0);
      EXPECT_EQ(r.row_major, 0);
      EXPECT_EQ(r.max_columns, 9);
      EXPECT_EQ(r.max_rows, c.rows) << c.height << " at " << x;
    }
  }
}

TEST_F(webcam_grid, beside_the_people_window_a_column_of_the_free_height) {
  main_height = 500;  // 500 - 200 - 300 = 0: q = 0, two rows
  EXPECT_EQ(layout_at(0, 0).max_rows, 2);
  EXPECT_EQ(layout_at(0, 0).row_major, 0);
  main_height = 1000;                        // (1000 - 500) / 111 = 4
  EXPECT_EQ(layout_at(119, 0).max_rows, 4);  // 119 < 2 x (180 / 3)
  // A negative q is held to two rows as well.
  set_setting_u32(window_setting::conversation_window_height, 5000);
  EXPECT_EQ(layout_at(0, 0).max_rows, 2);
}

TEST_F(webcam_grid, between_a_row_of_the_free_width) {
  const webcam_grid_request r = layout_at(120, 0);  // 2 x (180 / 3) <= 120 < 400
  EXPECT_EQ(r.row_major, 1);
  EXPECT_EQ(r.max_columns, 3);  // (800 - 180) / 161
  EXPECT_EQ(r.max_rows, 9);
  main_width = 3000;
  EXPECT_EQ(layout_at(1000, 0).max_columns, 9);
  main_width = 500;
  people(400, 300);  // 2 x 133 = 266 <= 266 < 250 fails: the column rule
  EXPECT_EQ(layout_at(266, 0).row_major, 0);
  people(300, 300);  // 200 <= 220 < 250: (500 - 300) / 161 = 1, held to 2
  EXPECT_EQ(layout_at(220, 0).max_columns, 2);
}

TEST_F(webcam_grid, the_packer_follows_the_fill_order) {
  pictures({1, 1, 1, 1, 1});
  webcam_grid_request r{1, 3, 9, 0, 0};
  pack_webcam_pictures(r);
  EXPECT_EQ(r.used_columns, 3);
  EXPECT_EQ(r.used_rows, 2);
  EXPECT_EQ(webcam_grid_pictures[3].column, 0);
  EXPECT_EQ(webcam_grid_pictures[3].row, 1);
  r = {0, 9, 2, 0, 0};
  pack_webcam_pictures(r);
  EXPECT_EQ(r.used_columns, 3);
  EXPECT_EQ(r.used_rows, 2);
  EXPECT_EQ(webcam_grid_pictures[2].column, 1);
  EXPECT_EQ(webcam_grid_pictures[2].row, 0);
  // A 2 x 2 picture and the singles around it.
  pictures({2, 1, 1, 1});
  r = {1, 3, 9, 0, 0};
  pack_webcam_pictures(r);
  EXPECT_EQ(webcam_grid_pictures[1].column, 2);
  EXPECT_EQ(webcam_grid_pictures[1].row, 0);
  EXPECT_EQ(webcam_grid_pictures[2].column, 2);
  EXPECT_EQ(webcam_grid_pictures[2].row, 1);
  EXPECT_EQ(webcam_grid_pictures[3].column, 0);
  EXPECT_EQ(webcam_grid_pictures[3].row, 2);
  EXPECT_EQ(r.used_columns, 3);
  EXPECT_EQ(r.used_rows, 3);
}

TEST_F(webcam_grid, a_picture_that_does_not_fit_is_halved_and_all_start_again) {
  pictures({3, 1, 1});
  webcam_grid_request r{0, 9, 2, 0, 0};  // two rows: the 3 x 3 cannot stand
  pack_webcam_pictures(r);
  EXPECT_EQ(webcam_grid_pictures[0].span, 1);
  EXPECT_EQ(r.used_columns, 2);
  EXPECT_EQ(r.used_rows, 2);
  // 4 -> 2 does not do in 3 x 3 with another 2; the widest halves next.
  pictures({4, 2});
  r = {1, 3, 3, 0, 0};
  pack_webcam_pictures(r);
  EXPECT_EQ(webcam_grid_pictures[0].span, 1);
  EXPECT_EQ(webcam_grid_pictures[1].span, 2);
  EXPECT_EQ(webcam_grid_pictures[1].column, 1);
  EXPECT_EQ(webcam_grid_pictures[1].row, 0);
  EXPECT_EQ(r.used_columns, 3);
  EXPECT_EQ(r.used_rows, 2);
  // More single cells than the grid: the rest stay out.
  pictures(std::vector<int32_t>(10, 1));
  r = {1, 3, 3, 0, 0};
  pack_webcam_pictures(r);
  EXPECT_EQ(webcam_grid_pictures[9].column, -1);
  EXPECT_EQ(r.used_columns, 3);
  EXPECT_EQ(r.used_rows, 3);
  // Limits past 9 x 9 are held to it.
  pictures(std::vector<int32_t>(100, 1));
  r = {1, 50, 50, 0, 0};
  pack_webcam_pictures(r);
  EXPECT_EQ(r.used_columns, 9);
  EXPECT_EQ(r.used_rows, 9);
  pictures({});
  r = {1, 9, 9, 5, 5};
  pack_webcam_pictures(r);
  EXPECT_EQ(r.used_columns, 0);
  EXPECT_EQ(r.used_rows, 0);
}

TEST_F(webcam_grid, the_sizes_keep_one_cell_and_the_title_bar) {
  set_webcam_grid_size(100, 50);
  EXPECT_EQ(webcam_canvas_size.width, 161);
  EXPECT_EQ(webcam_canvas_size.height, 111);
  EXPECT_EQ(webcam_window_rect.width, 161);
  EXPECT_EQ(webcam_window_rect.height, 131);
  set_webcam_grid_size(483, 242);
  EXPECT_EQ(webcam_canvas_size.width, 483);
  EXPECT_EQ(webcam_canvas_size.height, 222);
  EXPECT_EQ(webcam_window_rect.height, 242);
  // The layout of five singles in a column of two rows: 3 x 2 cells.
  pictures({1, 1, 1, 1, 1});
  main_height = 500;
  layout_at(0, 0);
  EXPECT_EQ(webcam_canvas_size.width, 3 * 161);
  EXPECT_EQ(webcam_canvas_size.height, 2 * 111);
  EXPECT_EQ(webcam_window_rect.height, 2 * 111 + 20);
}

TEST_F(webcam_grid, the_window_stands_at_its_place_unless_over_the_people_window) {
  const struct {
    int32_t x, y, want_x, want_y;
  } cases[] = {{20, 20, 180, 0},
               {229, 299, 180, 0},
               {230, 20, 230, 20},
               {20, 300, 20, 300},
               {-500, -500, 180, 0}};
  for (const auto& c : cases) {
    set_setting_u32(window_setting::webcam_window_x, uint32_t(c.x));
    set_setting_u32(window_setting::webcam_window_y, uint32_t(c.y));
    place_webcam_window();
    EXPECT_EQ(webcam_window_rect.x, c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(webcam_window_rect.y, c.want_y) << c.x << "," << c.y;
    EXPECT_EQ(webcam_window_rect.width, 161);
    EXPECT_EQ(webcam_window_rect.height, 131);
  }
  note_webcam_window_moved(-7, 44);
  EXPECT_EQ(int32_t(setting_u32(window_setting::webcam_window_x)), -7);
  EXPECT_EQ(int32_t(setting_u32(window_setting::webcam_window_y)), 44);
  EXPECT_EQ(webcam_window_rect.x, -7);
}

using webcam_window = GuiTest;

TEST_F(webcam_window, the_sizes_go_to_the_canvas_and_to_the_window_once) {
  webcam_grid_pictures = {{1, -1, -1}, {1, -1, -1}, {1, -1, -1}};
  webcam_main_client_size = fixed_main_size;
  run_in_open_dialog(
      WEBCAMS_DIALOG,
      [] {
        set_dialog_border(0);
        set_dialog_title_height(20);
        set_dialog_size(161, 131);
        create_window_control(0, 0, 161, 111, WEBCAM_CANVAS_CONTROL);
      },
      [] {
        webcam_window_rect = {-60, 0, 161, 131};
        last_applied_window_size = {161, 131};
        layout_webcam_grid();  // three singles by rows in 9 x 9: 3 x 1
        apply_webcam_grid_size(1);
        const control_record& canvas = find_control(WEBCAM_CANVAS_CONTROL);
        EXPECT_EQ(canvas.x_size, 3 * 161);
        EXPECT_EQ(canvas.y_size, 111);
        dialog_record& d = *current_dialog();
        const wsys_rect before = d.rect;
        apply_webcam_grid_size(2);
        EXPECT_EQ(last_applied_window_size.width, 483);
        EXPECT_EQ(last_applied_window_size.height, 131);
        EXPECT_NE(d.rect.right - d.rect.left, before.right - before.left);
        // Unchanged since: the dialog is left alone.
        set_dialog_size(300, 300);
        const wsys_rect set_by_hand = d.rect;
        apply_webcam_grid_size(2);
        EXPECT_EQ(d.rect.right - d.rect.left, set_by_hand.right - set_by_hand.left);
      });
  webcam_grid_pictures.clear();
}

}  // namespace
