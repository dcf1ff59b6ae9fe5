// The owner's storage quota, attacked as it was: several scripts of one
// owner store new values in a loop until the store is refused. Each ends at
// the owner's bound with the error of a full store, nothing stored before
// is lost, and the table holds what the counters say. The tables are a real
// server database; the port passes their reads and writes through.
//
// KEROVA_STORAGE_QUOTA (a count, or "default" for the setting's default)
// replaces the short quota of the attack test; scripts/soak runs it at the
// default and reports the database's growth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/little_endian.h"
#include "core/settings.h"
#include "db/db.h"
#include "script_world/world_port.h"
#include "tables/schema_server.h"
#include "tests/platform/temp_folder.h"
#include "tests/script/machine_test_util.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// The record calls on the server database's tables; the rest answers
// nothing.
class database_port final : public script_world_port {
 public:
  int retrieve(int t, std::span<uint8_t> row, int mode, const char* index) override {
    return db_retrieve(server_tables[t], row, uint16_t(mode), index);
  }
  int insert(int t, std::span<const uint8_t> row) override { return db_insert(server_tables[t], row); }
  int update(int t, std::span<const uint8_t> row, const char* index) override {
    return db_update(server_tables[t], row, index);
  }
  int remove(int t, std::span<const uint8_t> row, const char* index) override {
    return db_delete(server_tables[t], row, index);
  }
  bool container_exists(uint8_t kind, const uint8_t signature[16], uint8_t level) override { return false; }
  std::vector<uint8_t> retrieve_container(uint8_t kind, const uint8_t signature[16], uint8_t level) override { return {}; }
  void store_container(uint8_t kind, const uint8_t signature[16], uint8_t level, std::span<const uint8_t> bytes) override {}
  void container_reference(uint8_t kind, const uint8_t signature[16], bool add) override {}
  int32_t session_limit() override { return 0; }
  bool session_logged_in(int32_t s) override { return false; }
  bool session_hidden(int32_t s) override { return false; }
  void session_key(int32_t s, uint8_t key[16]) override {}
  script_session_position session_position(int32_t s) override { return {}; }
  uint16_t session_avatar_nr(int32_t s) override { return 0; }
  bool session_ipv4(int32_t s) override { return false; }
  void put_job(uint8_t channel, int32_t s, std::span<const uint8_t> job) override {}
  int nearby_sessions(int32_t s, int max, int32_t* list) override { return 0; }
  int sessions_in_range(const uint32_t position[3], uint32_t range_cm, int max, int32_t* list) override { return 0; }
  void broadcast_object_state(const row_of<object4_table::layout>& page0, int64_t since) override {}
  void send_object_attributes(const row_of<object4_table::layout>& page0) override {}
  int64_t unique_time_stamp() override { return 0; }
  int64_t system_time() override { return 0; }
  uint32_t tick_count() override { return 0; }
  uint32_t day_clock(uint32_t units_per_day) override { return 0; }
  uint8_t* appearance(int32_t s) override { return nullptr; }
  bool worn_list_loaded(int32_t s) override { return false; }
  void mark_worn_list_asked(int32_t s) override {}
  seat session_seat(int32_t s) override { return {}; }
  void set_session_seat(int32_t s, const seat& value, uint16_t area_key) override {}
  void set_arm_power(int32_t s, int32_t power) override {}
  bool script_handles_event(uint32_t object, uint32_t item, int32_t event) override { return false; }
  void set_animation_override(uint32_t object, const uint8_t signature[16], uint32_t slot, int32_t s) override {}
  void notify_avatar_unsits(uint32_t object, const uint8_t key[16]) override {}
  void notify_member_rank_changed(uint32_t domain, const uint8_t key[16]) override {}
  void send_blockings_to_user(const uint8_t key[16]) override {}
  void host_texts(char ipv4[256], char ipv6[256]) override {}
  bool server_address(int family, const uint8_t kerova[8], char host[256], uint16_t& port) override { return false; }
  void add_teleport_invite(const script_session_position& at, int32_t code) override {}
  int64_t random_in_range(int64_t low, int64_t high) override { return 0; }
  void register_app(uint32_t object, const uint8_t user[16], const uint8_t friends[320], uint32_t status, const uint8_t name[32]) override {}
  void query_app(uint32_t object, const uint8_t user[16], const uint8_t name[32]) override {}
  int rezz_object(std::span<const uint8_t> container, uint32_t parent, const uint8_t owner[16], uint64_t rotation, const uint32_t position[3], uint32_t& new_id) override { return 0; }
  int clone_object(uint32_t id, bool active, uint32_t& new_id) override { return 0; }
  bool blocking_key_code(uint32_t& code) override { return false; }
  int transfer_money(std::span<uint8_t, srv_trans_table::row_size> record) override { return 0; }
  bool session_drives_vehicle(int32_t s) override { return false; }
  void start_session_vehicle(int32_t s) override {}
  void stop_session_vehicle(int32_t s) override {}
  void set_object_vehicle_state(uint32_t object, bool on) override {}
  bool load_ray_cast_area(const script_ray& ray, uint32_t tick) override { return false; }
  void cast_ray_on_objects(const script_ray& ray, script_ray_hit& hit) override {}
};
#pragma GCC diagnostic pop

constexpr uint32_t row_size = 2156;

struct owner {
  uint8_t key[16];
  explicit owner(uint8_t b) { std::memset(key, b, 16); }
};

struct storage_fixture : testing::Test {
  temp_folder here;
  std::filesystem::path previous = std::filesystem::current_path();
  database_port port;
  script_world_services services;

  void SetUp() override {
    std::filesystem::current_path(here.path);
    ASSERT_EQ(open_server_database(server_database_file_name), 0);
    services.port = &port;
  }
  void TearDown() override {
    (void)close_server_database();
    std::filesystem::current_path(previous);
    drop_settings_cache();
  }
  void set_quota(const std::string& quota) {
    std::ofstream("kerova_server.ini") << "[settings]\n"
                                       << (quota.empty() ? "" : "script_storage_quota = " + quota + "\n");
    drop_settings_cache();
  }
  // Page 0 of a live object of the owner.
  void add_object(uint32_t id, const owner& o) {
    std::vector<uint8_t> row(500, 0);
    row[2] = 1;
    store_u16(row.data() + 3, uint16_t(id));  // the area's object number
    store_u32(row.data() + 6, id);
    std::memcpy(row.data() + 184, o.key, 16);
    ASSERT_EQ(db_insert(server_tables[server_row::OBJECT4], row), 0);
  }
  void give_object(uint32_t id, const owner& o) {
    std::vector<uint8_t> row(500, 0);
    store_u32(row.data() + 6, id);
    ASSERT_EQ(db_retrieve(server_tables[server_row::OBJECT4], row, db_equal, "id"), 0);
    std::memcpy(row.data() + 184, o.key, 16);
    ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], row, "id"), 0);
  }
  // Runs one event of a script in the object: its result and error text.
  int run(uint32_t object, const std::string& source, std::string* error = nullptr,
          int32_t* first_global = nullptr) {
    test_machine t;
    t.context.world = &services;
    t.context.object_id = object;
    t.context.item_nr = 1;
    EXPECT_TRUE(t.load(source)) << t.error;
    int r = t.run_event(0);
    if (error) *error = t.error_text();
    if (first_global) *first_global = t.global(0);
    return r;
  }
  // The stored value of an index, or "(none)".
  std::u16string fetched(uint32_t object, const std::u16string& index) {
    std::vector<uint8_t> row(row_size, 0);
    store_u32(row.data(), object);
    for (size_t i = 0; i < index.size(); ++i) store_u16(row.data() + 4 + 2 * i, index[i]);
    if (db_retrieve(server_tables[server_row::STORE_FETCH], row, db_equal, "PRIMARY") != 0)
      return u"(none)";
    std::u16string v(load_u32(row.data() + 104), 0);
    for (size_t i = 0; i < v.size(); ++i) v[i] = char16_t(load_u16(row.data() + 108 + 2 * i));
    return v;
  }
  int64_t counter(uint32_t object) {
    std::vector<uint8_t> row(row_size, 0);
    store_u32(row.data(), object);
    if (db_retrieve(server_tables[server_row::STORE_FETCH], row, db_equal, "PRIMARY") != 0) return 0;
    return load_u32(row.data() + 104);
  }
  // The object's records after its counter record.
  int64_t rows_of(uint32_t object) {
    std::vector<uint8_t> row(row_size, 0);
    store_u32(row.data(), object);
    int64_t n = 0;
    for (int r = db_retrieve(server_tables[server_row::STORE_FETCH], row, db_greater, "PRIMARY");
         r == 0 && load_u32(row.data()) == object;
         r = db_retrieve(server_tables[server_row::STORE_FETCH], row, db_greater, "PRIMARY"))
      ++n;
    return n;
  }
};

// Stores "v<i>" under "k<i>" for i from 0 until the store is refused.
const char* const growth_script =
    "int i; event start() { for (i = 0; i < 200000; i++) store(\"k\" + itos(i), \"v\" + itos(i)); }";

TEST_F(storage_fixture, GrowthAttacksEndAtTheOwnersQuota) {
  const char* env = std::getenv("KEROVA_STORAGE_QUOTA");
  std::string quota = env == nullptr ? "250" : std::string(env) == "default" ? "" : env;
  set_quota(quota);
  const int64_t bound = std::stoll(quota.empty() ? settings_keys::server_script_storage_quota.default_value
                                                 : quota);
  owner a(0xA1), b(0xB2);
  for (uint32_t id : {101u, 102u, 103u}) add_object(id, a);
  add_object(201, b);
  // What the owner kept before the attack.
  ASSERT_EQ(run(101, "event start() { store(\"keep\", \"before\"); }"), 0);
  uintmax_t size_before = std::filesystem::file_size(server_database_file_name);
  auto start = std::chrono::steady_clock::now();
  int64_t stored = 1;
  for (uint32_t id : {101u, 102u, 103u}) {
    std::string error;
    int32_t i = -1;
    EXPECT_EQ(run(id, growth_script, &error, &i), E_BAD_ARGUMENT) << id;
    EXPECT_EQ(error, "error: too many strings in storage\n") << id;
    stored += i;
    EXPECT_EQ(counter(id), id == 101 ? i + 1 : i) << id;
    EXPECT_EQ(rows_of(id), counter(id)) << "the values beside the counter record of " << id;
  }
  EXPECT_EQ(stored, bound) << "the three objects together hold the owner's quota";
  EXPECT_EQ(counter(103), 0) << "the third object found the quota spent";
  EXPECT_EQ(fetched(101, u"keep"), u"before");
  EXPECT_EQ(fetched(101, u"k0"), u"v0");
  EXPECT_EQ(fetched(101, u"k" + std::u16string(u"1")), u"v1");
  // At the quota a stored index may still change, and a removal makes room.
  EXPECT_EQ(run(101, "event start() { store(\"keep\", \"changed\"); }"), 0);
  EXPECT_EQ(fetched(101, u"keep"), u"changed");
  std::string error;
  EXPECT_EQ(run(102, "event start() { store(\"new\", \"x\"); }", &error), E_BAD_ARGUMENT);
  EXPECT_EQ(fetched(102, u"new"), u"(none)");
  EXPECT_EQ(run(101, "event start() { store(\"keep\", \"\"); }"), 0);
  EXPECT_EQ(run(102, "event start() { store(\"new\", \"x\"); }"), 0);
  EXPECT_EQ(fetched(102, u"new"), u"x");
  // Another owner has a quota of its own.
  EXPECT_EQ(run(201, "event start() { store(\"mine\", \"b\"); }"), 0);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uintmax_t size_after = std::filesystem::file_size(server_database_file_name);
  std::printf("storage attack: quota %lld values, 3 scripts stored %lld in %.1f s; database %.1f MB -> %.1f MB\n",
              static_cast<long long>(bound), static_cast<long long>(stored), seconds,
              double(size_before) / 1e6, double(size_after) / 1e6);
}

// Values that objects no longer hold for the owner (deleted with their
// object, or given away with it) stop counting once the owner reaches its
// quota; the object's own figure is its counter.
TEST_F(storage_fixture, DeletedAndGivenObjectsStopCounting) {
  set_quota("40");
  owner c(0xC3), d(0xD4);
  for (uint32_t id : {301u, 302u, 303u}) add_object(id, c);
  add_object(401, d);
  int32_t i = 0;
  EXPECT_EQ(run(301, growth_script, nullptr, &i), E_BAD_ARGUMENT);
  EXPECT_EQ(i, 40);
  // Object 301 goes to another owner: its 40 values are that owner's now.
  give_object(301, d);
  EXPECT_EQ(run(302, growth_script, nullptr, &i), E_BAD_ARGUMENT);
  EXPECT_EQ(i, 40) << "the given object's values left the owner's count";
  EXPECT_EQ(run(401, growth_script, nullptr, &i), E_BAD_ARGUMENT);
  EXPECT_EQ(i, 0) << "the new owner holds 301's values";
  // Object 302's rows go as its deletion takes them.
  std::vector<uint8_t> row(row_size, 0);
  store_u32(row.data(), 302);
  while (db_retrieve(server_tables[server_row::STORE_FETCH], row, db_greater_or_equal, "PRIMARY") == 0 &&
         load_u32(row.data()) == 302)
    ASSERT_EQ(db_delete(server_tables[server_row::STORE_FETCH], row, "PRIMARY"), 0);
  EXPECT_EQ(run(303, growth_script, nullptr, &i), E_BAD_ARGUMENT);
  EXPECT_EQ(i, 40);
}

// Normal scripts stay far below the default: a few hundred values per
// object in a dozen objects of one owner.
TEST_F(storage_fixture, TheDefaultLeavesRoomForNormalScripts) {
  set_quota("");
  owner e(0xE5);
  const char* few = "int i; event start() { for (i = 0; i < 300; i++) store(\"k\" + itos(i), \"v\"); }";
  for (uint32_t id = 501; id < 513; ++id) {
    add_object(id, e);
    EXPECT_EQ(run(id, few), 0) << id;
    EXPECT_EQ(counter(id), 300) << id;
  }
}

}  // namespace
