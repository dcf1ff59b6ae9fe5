// The client's start in an empty folder: both databases, the settings
// record, the "kerova.ini" rules, the trace header and the link arguments.
#include <openssl/evp.h>

#include <cmath>
#include <cstring>

#include "client/app/client_settings.h"
#include "client/app/client_start.h"
#include "client/app/user_port.h"
#include "core/os_services.h"
#include "core/settings.h"
#include "core/time.h"
#include "net/frames.h"
#include "tables/client_db.h"
#include "tables/inventory_inventory13_table.h"
#include "tables/inventory_keys_table.h"
#include "tables/schema_client.h"
#include "tests/db/schema_test_util.h"

namespace {

class client_start_test : public scratch_folder_test {
 protected:
  recording_user_port port;
  void SetUp() override {
    scratch_folder_test::SetUp();
    drop_settings_cache();
    client_start_state = {};
    client_start_flag = 0;
    client_settings = initial_client_settings();
    set_user_port(&port);
  }
  void TearDown() override {
    if (inventory_database >= 0) (void)close_inventory_database();
    if (cache_database >= 0) (void)close_cache_database();
    set_user_port(nullptr);
    drop_settings_cache();
    scratch_folder_test::TearDown();
  }
  int start(std::vector<std::string_view> args = {"kerova"}) {
    return run_client_start(int(args.size()), args.data(), client_start_options{false});
  }
  static void write_text(const char* name, const std::string& text) {
    std::ofstream out(name, std::ios::binary);
    out << text;
  }
  static std::string read_text(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

std::array<uint8_t, 16> openssl_md5(std::string_view s) {
  std::array<uint8_t, 16> d{};
  unsigned n = 0;
  EVP_Digest(s.data(), s.size(), d.data(), &n, EVP_md5(), nullptr);
  return d;
}

}  // namespace

TEST_F(client_start_test, initial_image_holds_the_documented_field_values) {
  client_settings = initial_client_settings();
  using namespace client_setting;
  EXPECT_EQ(setting_u32(window_width), 650u);
  EXPECT_EQ(setting_u32(window_height), 450u);
  EXPECT_EQ(setting_u32(max_view_distance), 256u);
  EXPECT_EQ(setting_u32(max_lights), 32u);
  EXPECT_EQ(setting_u32(max_particles), 9999u);
  EXPECT_EQ(setting_u32(max_texture_level), 9u);
  EXPECT_EQ(setting_u32(max_particle_distance), 256u);
  EXPECT_EQ(setting_byte(media_streams), 1);
  EXPECT_EQ(setting_u32(antialiasing), 1u);
  EXPECT_EQ(setting_u32(ui_scale), 1u);
  EXPECT_EQ(setting_u32(camera_rollback), 64u);
  EXPECT_EQ(setting_float(hdr_brightness), 1.5f);
  EXPECT_EQ(setting_byte(pbr_reflections), 1);
  // Spot bytes of the image's other lines.
  const auto& r = initial_client_settings();
  EXPECT_EQ(r[126], 0x06);
  EXPECT_EQ(r[135], 0xC0);
  EXPECT_EQ(r[371], 0x8C);
  EXPECT_EQ(r[458], 0x99);
  EXPECT_EQ(r[462], 0x5F);
  EXPECT_EQ(r[466], 0x32);
  int nonzero = 0;
  for (uint8_t b : r) nonzero += b != 0;
  EXPECT_EQ(nonzero, 56);
}

TEST_F(client_start_test, empty_folder_gives_both_databases_and_settings_record) {
  ASSERT_EQ(start(), CLIENT_START_OK);
  EXPECT_EQ(permission_bits("INVENTORY.DB") & 0777, 0600u);
  EXPECT_NE(permission_bits("client-cache.db"), ~0u);
  EXPECT_EQ(client_start_flag.load(), 1);
  EXPECT_EQ(client_process_flag, 1);
  EXPECT_TRUE(port.messages.empty());

  // The stored record is the initial image with the first start's changes:
  // initialised, the computer name and the new user's edit flag.
  client_settings_record stored{};
  ASSERT_EQ(read_parameters_record(parameters_record::SETTINGS, stored), int(client_settings_size));
  client_settings_record expected = initial_client_settings();
  expected[client_setting::initialised] = 1;
  expected[client_setting::first_edit_pending] = 1;
  std::array<char, 32> name{};
  get_computer_name(name);
  std::memcpy(&expected[client_setting::computer_name], name.data(), 32);
  EXPECT_EQ(stored, expected);
  uint8_t marker[4] = {9, 9, 9, 9};
  EXPECT_EQ(read_parameters_record(parameters_record::OLD_CACHE_DELETED, marker), 0);
  EXPECT_EQ(marker[0], 0);
  EXPECT_NE(trace_text().find("info: delete cache rc=-2\n"), std::string::npos);

  // A second start keeps the record as it is and deletes no cache.
  (void)close_inventory_database();
  (void)close_cache_database();
  client_settings = initial_client_settings();
  ASSERT_EQ(start(), CLIENT_START_OK);
  EXPECT_EQ(client_settings, expected);
  size_t first = trace_text().find("info: delete cache");
  EXPECT_EQ(trace_text().find("info: delete cache", first + 1), std::string::npos);
}

TEST_F(client_start_test, stored_records_short_void_and_imported) {
  // A short stored record: its bytes, the rest zero.
  ASSERT_EQ(open_inventory_database("INVENTORY.DB"), 0);
  std::vector<uint8_t> short_record(100, 0x11);
  ASSERT_EQ(write_parameters_record(parameters_record::SETTINGS, short_record), 0);
  ASSERT_EQ(load_client_settings(), 0);
  for (uint32_t i = 0; i < client_settings_size; ++i)
    ASSERT_EQ(client_settings[i], i < 100 ? 0x11 : 0) << i;

  // A record with its void byte set leaves the settings alone.
  client_settings = initial_client_settings();
  client_settings_record void_record{};
  void_record.fill(0x22);
  ASSERT_EQ(write_parameters_record(parameters_record::SETTINGS, void_record), 0);
  ASSERT_EQ(load_client_settings(), 0);
  EXPECT_EQ(client_settings, initial_client_settings());
  (void)close_inventory_database();
  ASSERT_EQ(db_delete_database("INVENTORY.DB"), 0);

  // "preferences.dat" of 100 bytes and no record: imported, deleted, stored as 482.
  write_text("preferences.dat", std::string(100, '\x33'));
  ASSERT_EQ(open_inventory_database("INVENTORY.DB"), 0);
  client_settings = initial_client_settings();
  ASSERT_EQ(load_client_settings(), 0);
  EXPECT_EQ(permission_bits("preferences.dat"), ~0u);
  client_settings_record expected = initial_client_settings();
  std::memset(expected.data(), 0x33, 100);
  EXPECT_EQ(client_settings, expected);
  client_settings_record stored{};
  EXPECT_EQ(read_parameters_record(parameters_record::SETTINGS, stored), int(client_settings_size));
  EXPECT_EQ(stored, expected);
}

TEST_F(client_start_test, defaults_and_world_start_clamps) {
  using namespace client_setting;
  struct range_case {
    uint32_t offset;
    int32_t stored;
    int32_t clamped;
  } cases[] = {
      {max_lights, 600, 512},
      {max_lights, -1, 512},
      {max_lights, 400, 400},
      {max_view_distance, 10, 64},
      {max_view_distance, 5000, 1024},
      {max_view_distance, 300, 300},
      {max_particles, 1000000, 256000},
      {max_particles, -5, 256000},
      {max_particles, 5, 5},
      {max_particle_distance, 2000, 1024},
      {max_texture_level, 13, 12},
      {max_texture_level, -1, 12},
  };
  for (const auto& c : cases) {
    client_settings = initial_client_settings();
    set_setting_u32(c.offset, uint32_t(c.stored));
    clamp_graphics_settings();
    EXPECT_EQ(int32_t(setting_u32(c.offset)), c.clamped) << c.offset << " " << c.stored;
  }
  // hdr_brightness 0.5: 1.5 by the defaults, 2.5 by the clamp; NaN the same.
  for (float bad : {0.5f, 4.5f, std::nanf("")}) {
    client_settings = initial_client_settings();
    set_setting_float(hdr_brightness, bad);
    apply_default_settings();
    EXPECT_EQ(setting_float(hdr_brightness), 1.5f);
    set_setting_float(hdr_brightness, bad);
    clamp_graphics_settings();
    EXPECT_EQ(setting_float(hdr_brightness), 2.5f);
  }
  client_settings = initial_client_settings();
  set_setting_float(hdr_brightness, 3.0f);
  set_setting_u32(max_lights, 1);
  set_setting_byte(shadows, 1);
  apply_default_settings();
  EXPECT_EQ(setting_float(hdr_brightness), 3.0f);
  EXPECT_EQ(setting_u32(max_lights), 32u);
  EXPECT_EQ(setting_byte(shadows), 0);
}

TEST_F(client_start_test, ini_trace_and_search_switches) {
  struct ini_case {
    const char* text;
    bool trace;
    bool search_all;
  } cases[] = {
      {"[settings]\ntrace=yes\nsearch_all_kerovas=no\n", true, true},
      {"[settings]\ntrace=Yes\nsearch_all_kerovas=N\n", true, true},
      {"[settings]\ntrace=y\nsearch_all_kerovas=yes\n", true, false},
      {"[settings]\ntrace=no\nsearch_all_kerovas=\n", false, false},
      {"[settings]\ntrace=\n", false, false},
      {"[other]\ntrace=yes\nsearch_all_kerovas=no\n", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    trace_reset_for_tests();
    std::remove("kerova.tra");
    drop_settings_cache();
    client_start_state = {};
    write_text("kerova.ini", c.text);
    read_trace_switch();
    read_search_all_switch();
    EXPECT_EQ(client_start_state.search_all, c.search_all ? 1 : 0) << c.text;
    trace_reset_for_tests();
    std::string tra;
    for (char ch : read_text("kerova.tra"))
      if (ch != '\r') tra += ch;
    EXPECT_EQ(!tra.empty(), c.trace) << c.text;
    if (c.trace) {
      EXPECT_NE(tra.find(std::string(83, '=') + "\n"), std::string::npos);
      EXPECT_EQ(tra.find(std::string(84, '=')), std::string::npos);
      EXPECT_NE(tra.find("kerova client version 305.76 64bits\n"), std::string::npos);
    }
  }
}

TEST_F(client_start_test, frame_key_is_installed_or_refused_with_the_server_rules) {
  const uint8_t other[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  struct key_case {
    const char* text;
    int result;
    const uint8_t* key;  // the installed key afterwards
  } cases[] = {
      {"", 0, default_frame_key},
      {"[settings]\nframe_key=\n", 0, default_frame_key},
      {"[other]\nframe_key=00112233445566778899aabbccddeeff\n", 0, default_frame_key},
      {"[settings]\nframe_key=00112233445566778899AABBCCDDEEFF\n", 0, other},
      {"[settings]\nframe_key=00112233445566778899aabbccddee\n", -1, default_frame_key},
      {"[settings]\nframe_key=00112233445566778899aabbccddeefg\n", -1, default_frame_key},
      {"[settings]\nframe_key=00112233445566778899aabbccddeeff00\n", -1, default_frame_key},
      {"[settings]\nframe_key=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n",
       -1, default_frame_key},
  };
  for (const auto& c : cases) {
    set_frame_key(std::span<const uint8_t, FRAME_KEY_SIZE>(default_frame_key, FRAME_KEY_SIZE));
    drop_settings_cache();
    port.messages.clear();
    write_text("kerova.ini", c.text);
    EXPECT_EQ(install_frame_key_setting(), c.result) << c.text;
    uint8_t key[FRAME_KEY_SIZE];
    get_frame_key(key);
    EXPECT_EQ(std::memcmp(key, c.key, FRAME_KEY_SIZE), 0) << c.text;
    if (c.result == 0) {
      EXPECT_TRUE(port.messages.empty()) << c.text;
    } else {
      ASSERT_EQ(port.messages.size(), 1u) << c.text;
      EXPECT_EQ(port.messages[0].title, "Settings Error");
      EXPECT_EQ(port.messages[0].text, "frame_key in kerova.ini is malformed");
    }
  }
  set_frame_key(std::span<const uint8_t, FRAME_KEY_SIZE>(default_frame_key, FRAME_KEY_SIZE));
  // The whole start stops there, before the databases.
  drop_settings_cache();
  write_text("kerova.ini", "[settings]\nframe_key=xyz\n");
  EXPECT_EQ(start(), CLIENT_START_BAD_SETTINGS);
  EXPECT_FALSE(file_exists(inventory_database_file_name));
  EXPECT_FALSE(file_exists(cache_database_file_name));
}

TEST_F(client_start_test, admin_entries_become_md5_digests) {
  std::string a40(40, 'a'), ini;
  for (int i = 0; i < 7; ++i)
    ini += "[s" + std::to_string(i) + "]\nadmin=" + std::string(40, char('a' + i)) + "\n";
  ini += "[last]\nadmin=" + std::string(20, 'z') + "\n";
  write_text("kerova.ini", ini);
  read_admin_digests();
  for (int i = 0; i < 7; ++i) {
    auto d = openssl_md5(std::string(40, char('a' + i)));
    EXPECT_EQ(std::memcmp(client_start_state.admin_digests[i], d.data(), 16), 0) << i;
  }
  uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(client_start_state.admin_digests[7], zero, 16), 0);

  // A short second entry stops the scan after one digest; a 64-character
  // entry is taken whole.
  drop_settings_cache();
  std::string a64(64, 'q');
  write_text("kerova.ini",
             "[x]\nadmin=" + a64 + "\nadmin=" + std::string(31, 'b') + "\nadmin=" + a40 + "\n");
  read_admin_digests();
  auto d = openssl_md5(a64);
  EXPECT_EQ(std::memcmp(client_start_state.admin_digests[0], d.data(), 16), 0);
  EXPECT_EQ(std::memcmp(client_start_state.admin_digests[1], zero, 16), 0);
  EXPECT_EQ(std::memcmp(client_start_state.admin_digests[2], zero, 16), 0);
}

TEST_F(client_start_test, link_arguments_and_placement_switch) {
  struct arg_case {
    std::vector<std::string_view> args;
    const char* link;
    uint8_t keep;
  } cases[] = {
      {{"kerova"}, "", 0},
      {{"kerova", "kerova://127.0.0.1:5000"}, "kerova://127.0.0.1:5000", 0},
      {{"kerova", "kerova://example.net:80/x", "np"}, "kerova://example.net:80/x", 1},
      {{"kerova", "not a link", "np"}, "", 1},
      {{"kerova", "kerova://h", "NP"}, "kerova://h", 0},
  };
  for (const auto& c : cases) {
    client_start_state = {};
    read_link_arguments(int(c.args.size()), c.args.data());
    EXPECT_STREQ(client_start_state.pending_link, c.link);
    EXPECT_EQ(client_start_state.connect_at_once, c.link[0] ? 1 : 0);
    EXPECT_EQ(client_start_state.keep_placement, c.keep);
  }
  // A link longer than the field is cut to 259 characters and stays ended.
  client_start_state = {};
  std::string long_link = "kerova://h/" + std::string(300, 'p');
  std::vector<std::string_view> args = {"kerova", long_link};
  read_link_arguments(2, args.data());
  if (client_start_state.connect_at_once) {
    EXPECT_EQ(std::strlen(client_start_state.pending_link), 259u);
  }
}

TEST_F(client_start_test, camera_rollback_is_clamped_and_scaled) {
  struct rollback_case {
    int32_t stored;
    int32_t used;
  } cases[] = {{30, 64}, {64, 64}, {512, 512}, {5000, 1024}, {-3, 64}};
  for (const auto& c : cases) {
    set_setting_u32(client_setting::camera_rollback, uint32_t(c.stored));
    compute_camera_rollback();
    double k = std::cbrt(c.used / 64.0);
    EXPECT_EQ(client_start_state.rollback_distance, float(c.used) * 1000.0f);
    EXPECT_FLOAT_EQ(client_start_state.rollback_factor_a, float(8846.154 / k));
    EXPECT_FLOAT_EQ(client_start_state.rollback_factor_b, float(10173.077 / k));
  }
}

TEST_F(client_start_test, restored_inventory_is_installed_and_reminder_postponed) {
  ASSERT_EQ(start(), CLIENT_START_OK);
  // A restored copy carries its key record and its items.
  std::vector<uint8_t> key_row(inventory_keys_table::row_size, 0x5A);
  inventory_keys_table::set_nr(key_row.data(), 0);
  ASSERT_EQ(db_insert(inventory_tables[inventory_row::KEYS], key_row), 0);
  for (uint64_t key : {5u, 77u, 12u}) {
    std::vector<uint8_t> item(inventory_inventory13_table::row_size, 0);
    inventory_inventory13_table::set_key(item.data(), key);
    ASSERT_EQ(db_insert(inventory_tables[inventory_row::INVENTORY13], item), 0);
  }
  (void)close_inventory_database();
  (void)close_cache_database();
  ASSERT_EQ(std::rename("INVENTORY.DB", "INVENTORY.DB.NEW"), 0);
  client_settings = initial_client_settings();
  ASSERT_EQ(start(), CLIENT_START_OK);
  EXPECT_EQ(permission_bits("INVENTORY.DB.NEW"), ~0u) << trace_text();
  uint8_t record[16];
  ASSERT_EQ(read_parameters_record(parameters_record::BACKUP_REMINDER, record), 16) << trace_text();
  date_time_record now;
  get_local_date_time(now);
  EXPECT_EQ(load_u32(record), uint32_t(date_to_day_number(now.day, now.month, now.year)) + 14);
  EXPECT_EQ(load_u32(record + 4), 0u);
  EXPECT_EQ(load_u64(record + 8), 77u);
}

TEST_F(client_start_test, cache_folder_free_space_walks_up_to_an_existing_folder) {
  uint64_t here = get_cache_folder_free_space(".");
  EXPECT_GT(here, 0u);
  EXPECT_GT(get_cache_folder_free_space((folder / "no/such/dir/client-cache.db").string()), 0u);
  EXPECT_GT(get_cache_folder_free_space("relative-missing-file"), 0u);
}
