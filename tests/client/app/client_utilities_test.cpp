// The client utilities: the one blocked-avatar list and the Conversation
// window's line queue, the object menu's choice, the camera setters, the
// details of a link from CLIENT_URL2 or SERVER_URL2 (keys from Python's
// hashlib), the blockings' window effects through the channel-2 handler,
// the own vehicle move (checksum from zlib), and the small accessors.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/client_utilities.h"
#include "client/app/client_wiring.h"
#include "client/channels/client_channels.h"
#include "client/channels/movement_acks.h"
#include "client/ui/chat_lines.h"
#include "client/world/avatar_events.h"
#include "client/world/camera_state.h"
#include "client/world/own_moves.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/popup_menu.h"
#include "gui/ui_scale.h"
#include "image/texture.h"
#include "net/job_types.h"
#include "tables/inventory_client_url2_table.h"
#include "tables/inventory_server_url2_table.h"
#include "tests/client/ui/window_test_util.h"
#include "tests/gui/gui_test_support.h"
#include "tests/net/job_builder.h"

namespace {

using key16 = std::array<uint8_t, 16>;

// Python's MD5 of the bytes a Python expression builds (the peer for the keys).
key16 python_md5(const std::string& expression) {
  std::string cmd = "python3 -c \"import hashlib,struct,sys; sys.stdout.write(hashlib.md5(" +
                    expression + ").hexdigest())\"";
  FILE* p = popen(cmd.c_str(), "r");
  char hex[33] = {};
  key16 key{};
  if (!p) return key;
  size_t n = fread(hex, 1, 32, p);
  pclose(p);
  if (n != 32) return key;
  for (int i = 0; i < 16; ++i) key[i] = uint8_t(std::strtoul(std::string(hex + 2 * i, 2).c_str(), nullptr, 16));
  return key;
}

class client_utilities_test : public window_scratch_test {
 protected:
  void SetUp() override {
    window_scratch_test::SetUp();
    replace_blocked_avatars({});
    clear_chat_line_queues();
    reset_camera_values();
  }
  void TearDown() override {
    replace_blocked_avatars({});
    clear_chat_line_queues();
    reset_camera_values();
    set_mesh_editor_open(false);
    window_scratch_test::TearDown();
  }
};

TEST_F(client_utilities_test, blocking_twice_keeps_one_entry_and_unblocking_the_last_releases_the_list) {
  EXPECT_EQ(blocked_avatar_list(), nullptr);
  EXPECT_EQ(find_blocked_avatar(7), -1);
  add_blocked_avatar(7);
  add_blocked_avatar(9);
  add_blocked_avatar(7);
  ASSERT_NE(blocked_avatar_list(), nullptr);
  EXPECT_EQ(*blocked_avatar_list(), (blocked_avatar_ids{7, 9}));
  EXPECT_EQ(find_blocked_avatar(7), 0);
  EXPECT_EQ(find_blocked_avatar(9), 1);
  // A reader's copy stays as it was taken.
  std::shared_ptr<const blocked_avatar_ids> kept = blocked_avatar_list();
  remove_blocked_avatar(7);
  remove_blocked_avatar(7);
  EXPECT_EQ(*kept, (blocked_avatar_ids{7, 9}));
  EXPECT_EQ(find_blocked_avatar(9), 0);
  remove_blocked_avatar(9);
  EXPECT_EQ(blocked_avatar_list(), nullptr);
  EXPECT_EQ(find_blocked_avatar(9), -1);
}

TEST_F(client_utilities_test, the_window_results_view_is_the_same_one_list) {
  add_blocked_avatar(3);
  EXPECT_TRUE(is_avatar_blocked(3));
  const uint16_t ids[] = {4, 5, 4};
  set_blocked_avatars(ids);
  EXPECT_EQ(*blocked_avatar_list(), (blocked_avatar_ids{4, 5}));
  EXPECT_FALSE(is_avatar_blocked(3));
  clear_blocked_avatars();
  EXPECT_EQ(blocked_avatar_list(), nullptr);
}

TEST_F(client_utilities_test, a_block_change_queues_kind_3_for_the_avatar_and_raises_the_flag) {
  EXPECT_FALSE(chat_lines_pending);
  notify_chat_block_change(0x1234);
  notify_chat_block_change(8);
  EXPECT_TRUE(chat_lines_pending);
  std::vector<chat_line_record> lines = take_pending_chat_lines();
  EXPECT_FALSE(chat_lines_pending);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].kind, CHAT_LINE_BLOCK_CHANGE);
  EXPECT_EQ(lines[0].avatar_id, 0x1234);
  EXPECT_EQ(lines[1].avatar_id, 8);
  EXPECT_EQ(lines[0].text, nullptr);
  EXPECT_TRUE(take_chat_lines().empty());
}

TEST_F(client_utilities_test, the_menu_choice_names_the_object_of_the_menu_on_channel_2) {
  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  set_current_menu_object(key);
  send_menu_selection(3);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, 2);
  EXPECT_EQ(sent[0].session, server_session);
  ASSERT_EQ(sent[0].bytes.size(), 16u);
  EXPECT_EQ(load_u32(sent[0].bytes.data()), 2100050u);
  EXPECT_EQ(std::memcmp(sent[0].bytes.data() + 4, key, 8), 0);
  EXPECT_EQ(load_u32(sent[0].bytes.data() + 12), 3u);
  server_connection.connection_id = -1;
  send_menu_selection(4);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(client_utilities_test, the_zoom_stays_within_0_and_23000_and_refreshes_the_camera_window) {
  const struct {
    float value, zoom;
  } cases[] = {{30000.0f, 23000.0f}, {-5.0f, 0.0f}, {11500.0f, 11500.0f}, {23000.0f, 23000.0f},
               {0.0f, 0.0f},         {NAN, 0.0f}};
  for (const auto& c : cases) {
    set_camera_zoom(c.value);
    camera_values v = camera_values_snapshot();
    EXPECT_EQ(v.zoom, c.zoom) << c.value;
    EXPECT_FLOAT_EQ(v.distance, CAMERA_DISTANCE_BASE * (c.zoom / 23000.0f) * (c.zoom / 23000.0f) *
                                    (c.zoom / 23000.0f));
  }
  EXPECT_EQ(port.posted_to(CAMERA_DIALOG), std::vector<int32_t>(std::size(cases), 100));
  // Half the zoom: an eighth of the distance.
  set_camera_zoom(11500.0f);
  EXPECT_FLOAT_EQ(camera_values_snapshot().distance, CAMERA_DISTANCE_BASE / 8);
}

TEST_F(client_utilities_test, the_offset_parameter_and_followed_avatar) {
  store_camera_offset_base(250.0f);
  set_camera_offset(1000.0f);
  set_camera_parameter(2.5f);
  mark_camera_follow_reached();
  set_camera_target_avatar(42);
  camera_values v = camera_values_snapshot();
  EXPECT_EQ(v.offset, 750.0f);
  EXPECT_EQ(v.parameter, 2.5f);
  EXPECT_EQ(v.followed_avatar, 42);
  EXPECT_FALSE(v.follow_reached);
}

// ---- Links ----------------------------------------------------------------------

void put_client_url2(const key16& key, const char* name) {
  using namespace inventory_client_url2_table;
  std::vector<uint8_t> row(row_size, 0);
  std::memcpy(row.data(), key.data(), 16);
  std::memcpy(row.data() + 324, name, std::strlen(name));
  std::memcpy(row.data() + 388, "client text", 11);
  for (int i = 0; i < 16; ++i) row[644 + i] = uint8_t(0xA0 + i);
  row[660] = 1;
  row[661] = 2;
  store_u16(row.data() + 662, 0x0304);
  ASSERT_EQ(db_insert(inventory_tables[row_number], row), 0);
}

void put_server_url2(const key16& key, const char* name) {
  using namespace inventory_server_url2_table;
  std::vector<uint8_t> row(row_size, 0);
  std::memcpy(row.data(), key.data(), 16);
  std::memcpy(row.data() + 282, name, std::strlen(name));
  std::memcpy(row.data() + 346, "list text", 9);
  for (int i = 0; i < 16; ++i) row[610 + i] = uint8_t(0xB0 + i);
  row[626] = 5;
  row[627] = 6;
  store_u16(row.data() + 628, 0x0708);
  ASSERT_EQ(db_insert(inventory_tables[row_number], row), 0);
}

std::string name_of(const std::array<uint8_t, link_details_size>& out) {
  return std::string(reinterpret_cast<const char*>(out.data()));
}

TEST_F(client_utilities_test, link_details_come_from_client_url2_first_then_from_the_server_list) {
  const std::string known = "kerova://known.example.org/";
  const std::string listed = "kerova://listed.example.org:14000/";
  const std::string listed_default = "kerova://plain.example.org";
  ASSERT_EQ(db_begin_transaction(inventory_database), 0);
  put_client_url2(python_md5("b'" + known + "'.ljust(300, b'\\\\0')"), "From links");
  put_server_url2(python_md5("b'listed.example.org'.ljust(256, b'\\\\0') + struct.pack('<H', 14000)"),
                  "From the list");
  put_server_url2(python_md5("b'plain.example.org'.ljust(256, b'\\\\0') + struct.pack('<H', 13000)"),
                  "Default port");
  // The list also holds known's host: CLIENT_URL2 wins.
  put_server_url2(python_md5("b'known.example.org'.ljust(256, b'\\\\0') + struct.pack('<H', 13000)"),
                  "Not this");
  ASSERT_EQ(db_end_transaction(inventory_database), 0);

  std::array<uint8_t, link_details_size> out;
  out.fill(0xEE);
  ASSERT_TRUE(get_server_info_for_link(out, known));
  EXPECT_EQ(name_of(out), "From links");
  EXPECT_EQ(std::memcmp(out.data() + link_details::text, "client text", 12), 0);
  EXPECT_EQ(out[link_details::picture], 0xA0);
  EXPECT_EQ(out[link_details::picture + 15], 0xAF);
  EXPECT_EQ(out[link_details::detail_a], 1);
  EXPECT_EQ(out[link_details::detail_b], 2);
  EXPECT_EQ(load_u16(out.data() + link_details::detail_c), 0x0304);
  EXPECT_EQ(out[340], 0);

  ASSERT_TRUE(get_server_info_for_link(out, listed));
  EXPECT_EQ(name_of(out), "From the list");
  EXPECT_EQ(std::memcmp(out.data() + link_details::text, "list text", 10), 0);
  EXPECT_EQ(out[link_details::picture], 0xB0);
  EXPECT_EQ(out[link_details::detail_a], 5);
  EXPECT_EQ(out[link_details::detail_b], 6);
  EXPECT_EQ(load_u16(out.data() + link_details::detail_c), 0x0708);

  ASSERT_TRUE(get_server_info_for_link(out, listed_default));  // port 0 is 13000
  EXPECT_EQ(name_of(out), "Default port");

  // A path: only CLIENT_URL2 could know it; the out record is all zeros.
  EXPECT_FALSE(get_server_info_for_link(out, "kerova://listed.example.org:14000/home/"));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(get_server_info_for_link(out, "kerova://unknown.example.org/"));
  EXPECT_FALSE(get_server_info_for_link(out, "not a link at all"));
}

TEST_F(client_utilities_test, a_link_with_a_path_finds_its_details_in_client_url2) {
  const std::string link = "kerova://listed.example.org:14000/home/";
  ASSERT_EQ(db_begin_transaction(inventory_database), 0);
  put_client_url2(python_md5("b'" + link + "'.ljust(300, b'\\\\0')"), "Path link");
  ASSERT_EQ(db_end_transaction(inventory_database), 0);
  std::array<uint8_t, link_details_size> out{};
  ASSERT_TRUE(get_server_info_for_link(out, link));
  EXPECT_EQ(name_of(out), "Path link");
}

// ---- Blockings ------------------------------------------------------------------

std::vector<uint8_t> blockings_job(std::initializer_list<uint32_t> options) {
  std::vector<uint8_t> j = job_of(EVENT_TYPE_BLOCKINGS, BLOCKINGS_HEADER_SIZE + 40 * options.size());
  store_u32(j.data() + 4, uint32_t(options.size()));
  size_t i = 0;
  for (uint32_t o : options) {
    uint8_t* e = j.data() + BLOCKINGS_HEADER_SIZE + 40 * i++;
    store_u32(e, 100 + uint32_t(i));
    store_u32(e + 12, o);
  }
  return j;
}

TEST_F(client_utilities_test, blockings_close_the_inventory_with_bit_3_and_tell_the_people_window) {
  set_avatar_event_hooks(client_avatar_event_hooks());
  port.open_dialog(INVENTORY_DIALOG);
  EXPECT_EQ(dispatch_client_job(2, server_session, blockings_job({0x1, 0x20})), 0);
  EXPECT_EQ(blockings_mask(), 0x21u);
  EXPECT_TRUE(port.is_dialog_open(INVENTORY_DIALOG));
  EXPECT_EQ(dispatch_client_job(2, server_session, blockings_job({0x1, 0x8})), 0);
  EXPECT_EQ(blockings_mask(), 0x9u);
  EXPECT_FALSE(port.is_dialog_open(INVENTORY_DIALOG));
  ASSERT_NE(current_blockings(), nullptr);
  EXPECT_EQ(current_blockings()->size(), 2u);
  // Bit 3 with the window shut: nothing to close.
  EXPECT_EQ(dispatch_client_job(2, server_session, blockings_job({0x8})), 0);
  EXPECT_EQ(dispatch_client_job(2, server_session, blockings_job({})), 0);
  EXPECT_EQ(blockings_mask(), 0u);
  EXPECT_EQ(port.posted_to(PEOPLE_DIALOG), (std::vector<int32_t>{250, 250, 250, 250}));
  int closes = 0;
  for (const auto& c : port.window_calls())
    if (c.kind == recording_user_port::CLOSED && c.dialog == INVENTORY_DIALOG) ++closes;
  EXPECT_EQ(closes, 1);
  set_avatar_event_hooks(avatar_event_hooks{});
}

// ---- The own vehicle move ----------------------------------------------------------

std::vector<std::vector<uint8_t>> moves;
uint32_t move_clock = 0;

TEST_F(client_utilities_test, the_vehicle_move_is_kept_with_its_adler32_and_sent_then_repeated) {
  moves.clear();
  own_move_send = [](std::span<const uint8_t> j) { moves.emplace_back(j.begin(), j.end()); };
  movement_clock = [] { return move_clock; };
  move_clock = 5000;
  std::array<uint8_t, 270> record;
  for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i * 7 + 3);
  record[OWN_VEHICLE_COUNT_AT] = 2;

  own_move_switch = false;
  EXPECT_FALSE(send_my_vehicle_move(record, 77));
  EXPECT_TRUE(moves.empty());

  own_move_switch = true;
  ASSERT_TRUE(send_my_vehicle_move(record, 77));
  const uint32_t expected = uint32_t(adler32(1, record.data(), uInt(record.size())));
  {
    checked_lock hold(vehicle_move_lock);
    EXPECT_EQ(own_vehicle_move.checksum, expected);
    EXPECT_EQ(own_vehicle_move.retry_time, 8000u);
    EXPECT_EQ(own_vehicle_move.vehicle_id, 77u);
    EXPECT_TRUE(own_vehicle_move.valid && own_vehicle_move.awaiting_ack);
    EXPECT_EQ(std::memcmp(own_vehicle_move.record, record.data(), 270), 0);
  }
  ASSERT_EQ(moves.size(), 1u);
  ASSERT_EQ(moves[0].size(), 22u + 16u);
  EXPECT_EQ(load_u32(moves[0].data()), REQUEST_TYPE_MY_VEHICLE_MOVE);
  EXPECT_EQ(load_u32(moves[0].data() + 4), 77u);
  EXPECT_EQ(std::memcmp(moves[0].data() + 8, record.data(), 30), 0);
  // Not yet due; then due and repeated; then acknowledged.
  move_clock = 7999;
  resend_my_vehicle_move();
  EXPECT_EQ(moves.size(), 1u);
  move_clock = 8000;
  resend_my_vehicle_move();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[1], moves[0]);
  EXPECT_TRUE(handle_my_vehicle_move_ack(expected));
  move_clock = 20000;
  resend_my_vehicle_move();
  EXPECT_EQ(moves.size(), 2u);

  // A count past the record's room is refused whole.
  record[OWN_VEHICLE_COUNT_AT] = 33;
  EXPECT_FALSE(send_my_vehicle_move(record, 78));
  EXPECT_EQ(moves.size(), 2u);

  clear_own_moves();
  own_move_send = nullptr;
  movement_clock = clock_read_tick;
}

// ---- Accessors --------------------------------------------------------------------

TEST_F(client_utilities_test, small_accessors) {
  std::vector<uint8_t> rec(200, 0);
  rec[128] = 0x5A;
  EXPECT_EQ(get_record_flag_128(rec.data()), 0x5A);

  EXPECT_FALSE(is_mesh_editor_open());
  set_mesh_editor_open(true);
  EXPECT_TRUE(is_mesh_editor_open());
  EXPECT_TRUE(client_program_input_hooks().mesh_editor_open());
  set_mesh_editor_open(false);

  std::vector<uint64_t> keys = {5, 0xFFFFFFFFFFFFFFFFull, 0, 7, 5};
  std::qsort(keys.data(), keys.size(), 8, compare_u64_keys);
  EXPECT_EQ(keys, (std::vector<uint64_t>{0xFFFFFFFFFFFFFFFFull, 7, 5, 5, 0}));

  EXPECT_EQ(renderer_is_present(), 1);
  release_d3d12();
  release_d3d11();  // no renderer runs: nothing
}

TEST_F(client_utilities_test, open_file_record_gives_a_handle_or_the_negative_error) {
  {
    FILE* f = std::fopen("some.bin", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("12345", 1, 5, f);
    std::fclose(f);
  }
  file_record r;
  EXPECT_GE(open_file_record("some.bin", r), 0);
  EXPECT_EQ(r.handle, r.file.fd);
  EXPECT_EQ(r.size, 5);
  file_record missing;
  EXPECT_EQ(open_file_record("missing.bin", missing), -2);
  EXPECT_EQ(missing.handle, -2);
}

pixel_image image_of(std::initializer_list<uint8_t> alphas) {
  pixel_image im;
  allocate_pixel_image(im, uint32_t(alphas.size()), 1);
  size_t i = 0;
  for (uint8_t a : alphas) im.data()[4 * i++ + 3] = a;
  return im;
}

TEST_F(client_utilities_test, the_alpha_kind_tells_all_opaque_all_clear_or_mixed) {
  const struct {
    pixel_image image;
    image_alpha kind;
  } cases[] = {{image_of({255, 255, 255}), ALPHA_ALL_OPAQUE}, {image_of({0, 0}), ALPHA_ALL_CLEAR},
               {image_of({255, 0}), ALPHA_MIXED},            {image_of({0, 255}), ALPHA_MIXED},
               {image_of({128, 128}), ALPHA_MIXED},          {image_of({255, 255, 254}), ALPHA_MIXED},
               {image_of({0}), ALPHA_ALL_CLEAR}};
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(image_alpha_kind(cases[i].image), cases[i].kind) << i;
}

TEST_F(client_utilities_test, text_is_measured_at_the_scaled_height_and_scaled_back) {
  font_record font{};
  set_menu_font(font);
  const std::u16string text = u"Block this avatar";
  set_ui_scale(1);
  EXPECT_EQ(scale_font_record(font, text), font_text_width(font, text));
  set_ui_scale(2);
  font_record doubled = font;
  doubled.height *= 2;
  EXPECT_EQ(scale_font_record(font, text), font_text_width(doubled, text) / 2);
  EXPECT_EQ(font.height, 16);  // the caller's record is unchanged
  set_ui_scale(1);
}

// ---- The picture panel ------------------------------------------------------------

std::vector<uint8_t> panel_png;
std::span<const uint8_t> test_panel_file() { return panel_png; }

class picture_panel_test : public client_utilities_test {
 protected:
  void SetUp() override {
    client_utilities_test::SetUp();
    set_ui_scale(1);
    gui_start({100, 50, 900, 650}, {8, 8, 23});
    reset_picture_panel();
    saved = picture_panel_file;
  }
  void TearDown() override {
    picture_panel_file = saved;
    reset_picture_panel();
    gui_reset();
    build_step() = nullptr;
    event_step() = nullptr;
    set_ui_scale(1);
    client_utilities_test::TearDown();
  }
  std::span<const uint8_t> (*saved)() = nullptr;
};

TEST_F(picture_panel_test, the_picture_is_drawn_fitted_on_grey_once_per_size) {
  // A 2 x 1 picture, red then blue, into a 40 x 40 panel: a 40 x 20 band
  // centred, grey above and below.
  pixel_image im;
  allocate_pixel_image(im, 2, 1);
  const uint8_t px[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  std::memcpy(im.data(), px, 8);
  ASSERT_EQ(encode_image_as_png(im, 0, panel_png), 0);
  picture_panel_file = test_panel_file;
  run_in_open_dialog(
      46, [] {
        set_dialog_size(100, 100);
        create_window_control(0, 0, 40, 40, PICTURE_PANEL_CONTROL);
      },
      [] {
        ASSERT_TRUE(draw_picture_panel(40, 40));
        const std::vector<uint32_t>& b = find_control(PICTURE_PANEL_CONTROL).back_buffer;
        ASSERT_EQ(b.size(), 1600u);
        EXPECT_EQ(b[0], 0xFF646464u);
        EXPECT_EQ(b[39 * 40 + 39], 0xFF646464u);
        EXPECT_EQ(b[20 * 40 + 2], 0xFFFF0000u);   // left half red
        EXPECT_EQ(b[20 * 40 + 37], 0xFF0000FFu);  // right half blue
        // Same size again: nothing drawn.
        set_window_fill_color(0x102030, PICTURE_PANEL_CONTROL);
        fill_window_rect(0, 0, 39, 39, PICTURE_PANEL_CONTROL);
        EXPECT_FALSE(draw_picture_panel(40, 40));
        EXPECT_NE(find_control(PICTURE_PANEL_CONTROL).back_buffer[0], 0xFF646464u);
      });
}

TEST_F(picture_panel_test, without_a_picture_the_panel_is_grey) {
  picture_panel_file = [] { return std::span<const uint8_t>(); };
  run_in_open_dialog(
      46, [] {
        set_dialog_size(100, 100);
        create_window_control(0, 0, 30, 20, PICTURE_PANEL_CONTROL);
      },
      [] {
        ASSERT_TRUE(draw_picture_panel(30, 20));
        const std::vector<uint32_t>& b = find_control(PICTURE_PANEL_CONTROL).back_buffer;
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint32_t p) { return p == 0xFF646464u; }));
      });
}

TEST_F(picture_panel_test, the_programs_own_picture_fills_the_panel) {
  // The embedded 4:3 picture into a 4:3 panel: no grey band is left.
  run_in_open_dialog(
      46, [] {
        set_dialog_size(100, 100);
        create_window_control(0, 0, 64, 48, PICTURE_PANEL_CONTROL);
      },
      [] {
        ASSERT_TRUE(draw_picture_panel(64, 48));
        const std::vector<uint32_t>& b = find_control(PICTURE_PANEL_CONTROL).back_buffer;
        ASSERT_EQ(b.size(), 64u * 48u);
        EXPECT_EQ(std::count(b.begin(), b.end(), 0xFF646464u), 0);
      });
}

}  // namespace
