// The machine identifier: its checksum against zlib, record 99 and the
// stored value, and the guest detection over a made-up process table.
#include "client/session/machine_identifier.h"

#include <zlib.h>

#include <cstdlib>
#include <filesystem>

#include "client/app/client_settings.h"
#include "client/app/client_start.h"
#include "client/app/user_port.h"
#include "core/os_services.h"
#include "tables/inventory_parameters_table.h"
#include "tables/schema_client.h"
#include "tests/db/schema_test_util.h"

namespace {

class machine_identifier_test : public scratch_folder_test {
 protected:
  recording_user_port port;
  std::string old_config;
  void SetUp() override {
    scratch_folder_test::SetUp();
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) old_config = c;
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    std::filesystem::create_directories(folder / "config");
    set_user_port(&port);
    std::filesystem::create_directories(folder / "proc");
    set_process_root_for_tests((folder / "proc").c_str());
    client_settings = initial_client_settings();
    std::vector<std::string_view> args = {"kerova"};
    ASSERT_EQ(run_client_start(1, args.data(), client_start_options{false}), CLIENT_START_OK);
  }
  void TearDown() override {
    if (inventory_database >= 0) (void)close_inventory_database();
    if (cache_database >= 0) (void)close_cache_database();
    set_user_port(nullptr);
    set_process_root_for_tests(nullptr);
    if (old_config.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", old_config.c_str(), 1);
    scratch_folder_test::TearDown();
  }
  void add_process(int pid, const std::string& name) {
    auto dir = folder / "proc" / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "comm") << name << "\n";
  }
  std::vector<uint8_t> stored_serial() {
    std::vector<uint8_t> v;
    (void)read_registry_value("Software\\Kerova", "Serial", v);
    return v;
  }
  void reopen_with_new_inventory() {
    (void)close_inventory_database();
    (void)close_cache_database();
    std::filesystem::remove(folder / "INVENTORY.DB");
    client_settings = initial_client_settings();
    std::vector<std::string_view> args = {"kerova"};
    ASSERT_EQ(run_client_start(1, args.data(), client_start_options{false}), CLIENT_START_OK);
  }
};

}  // namespace

TEST(serial_test, checksum_is_zlib_adler32_of_the_first_twelve_bytes) {
  for (int round = 0; round < 50; ++round) {
    uint8_t b[16];
    random_bytes(b, sizeof b);
    uint32_t expected = uint32_t(adler32(1, b, 12));
    EXPECT_EQ(serial_checksum(b), expected);
    store_u32(b + 12, expected);
    EXPECT_TRUE(serial_is_valid(b));
    EXPECT_FALSE(serial_is_valid(std::span<const uint8_t>(b, 15)));
    b[round % 12] ^= 1;
    EXPECT_FALSE(serial_is_valid(b));
  }
}

TEST_F(machine_identifier_test, first_login_draws_and_stores_then_keeps_it) {
  machine_identifier id{};
  uint8_t guest = 9;
  ASSERT_EQ(get_machine_identifier(id, guest), 0);
  EXPECT_TRUE(serial_is_valid(id));
  EXPECT_EQ(guest, 0);
  EXPECT_EQ(stored_serial(), std::vector<uint8_t>(id.begin(), id.end()));
  // Record 99: zero, the identifier, the flag, zeros.
  std::vector<uint8_t> row(inventory_parameters_table::row_size, 0);
  store_u32(row.data(), 99);
  ASSERT_EQ(db_retrieve(inventory_tables[inventory_row::PARAMETERS], row, db_equal, "PRIMARY"), 0);
  const uint8_t* d = row.data() + 4;
  EXPECT_EQ(load_u32(d), 0u);
  EXPECT_EQ(std::memcmp(d + 4, id.data(), 16), 0);
  for (int i = 20; i < 1024; ++i) ASSERT_EQ(d[i], 0) << i;

  // Later logins take the record and only rewrite the stored value.
  std::filesystem::remove_all(folder / "config");
  add_process(42, "qemu-ga");
  machine_identifier again{};
  ASSERT_EQ(get_machine_identifier(again, guest), 0);
  EXPECT_EQ(again, id);
  EXPECT_EQ(guest, 0) << "record 99 is not detected anew";
  EXPECT_EQ(stored_serial(), std::vector<uint8_t>(id.begin(), id.end()));

  // A new inventory on the same computer keeps the identifier and detects the guest anew.
  reopen_with_new_inventory();
  ASSERT_EQ(get_machine_identifier(again, guest), 0);
  EXPECT_EQ(again, id);
  EXPECT_EQ(guest, 1);
}

TEST_F(machine_identifier_test, a_stored_value_with_a_wrong_checksum_is_replaced) {
  std::vector<uint8_t> bad(16, 0x44);
  ASSERT_EQ(write_registry_value(REGISTRY_CURRENT_USER, "Software\\Kerova", "Serial", bad,
                                 REGISTRY_BINARY),
            0);
  machine_identifier id{};
  uint8_t guest = 0;
  ASSERT_EQ(get_machine_identifier(id, guest), 0);
  EXPECT_TRUE(serial_is_valid(id));
  EXPECT_NE(std::vector<uint8_t>(id.begin(), id.end()), bad);
  EXPECT_EQ(stored_serial(), std::vector<uint8_t>(id.begin(), id.end()));
}

TEST_F(machine_identifier_test, guest_agents_by_process_name) {
  struct process_case {
    const char* comm;
    bool guest;
  } cases[] = {{"bash", false},   {"VBoxService", true}, {"vmwareuser.exe", true},
               {"qemu-ga", true}, {"qemu-gax", false},   {"Xenservice", true},
               {"vmsrvc2", false}};
  int pid = 100;
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder / "proc");
    std::filesystem::create_directories(folder / "proc");
    add_process(pid++, "init");
    add_process(pid++, c.comm);
    EXPECT_EQ(detect_virtual_machine(), c.guest) << c.comm;
  }
}
