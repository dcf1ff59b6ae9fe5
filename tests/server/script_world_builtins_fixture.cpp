#include "script_world_builtins_fixture.h"

#include <chrono>
#include <thread>

#include "net/crypto/sha2.h"
#include "script/compiler.h"
#include "platform/clock.h"
#include "server/positions.h"
#include "server/script_runs.h"
#include "server/statistics.h"
#include "server/script_timers.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "world/appearance.h"
#include "world/stored_containers.h"

namespace si = script_item;

namespace {
constexpr int64_t start_stamp = 134168295000000000LL;
}

void WorldBuiltins::SetUp() {
  use_fake_transport();
  use_manual_clock(start_stamp, 700000, 0);
  forget_server_day_clock();
  forget_script_clock_for_tests();
  for (auto& r : session_records) zero_session_record(r);
  for (int s = 0; s < 16; ++s) {
    std::memset(avatar_appearance_records[s].bytes, 0, AVATAR_APPEARANCE_RECORD_SIZE);
    std::memset(session_positions[s].position_block, 0, 36);
  }
  db = std::make_unique<scratch_server_database>("world_builtins");
  create_script_tables();
  begin();
}

void WorldBuiltins::TearDown() {
  if (open) end();
  db.reset();
  restore_transport();
}

void WorldBuiltins::begin() {
  ASSERT_GE(db_begin_transaction(server_database), 0);
  open = true;
}

void WorldBuiltins::end() {
  ASSERT_GE(db_end_transaction(server_database), 0);
  open = false;
}

void WorldBuiltins::add(script_item_spec s) {
  compiled_by_object_owner = true;
  std::string error;
  ASSERT_FALSE(compile_for_test(s.source, &error).empty()) << error << "\n" << s.source;
  ASSERT_TRUE(install_script_item(s)) << s.source;
  std::vector<uint8_t> row = read_item_row(s.object_id, s.item_nr);
  std::vector<uint8_t> image =
      retrieve_container(CONTAINER_BINARY, si::field(row.data(), si::image), 0);
  uint16_t weight = 0;
  ASSERT_GE(allocate_running_script(weight, nullptr, image, row.data()), 0);
}

void WorldBuiltins::queue(uint32_t object, uint32_t item, uint32_t event, uint8_t k0,
                          std::vector<uint8_t> data) {
  std::vector<uint8_t> all = key_of(k0);
  all.insert(all.end(), data.begin(), data.end());
  uint8_t id[8];
  make_script_id(id, object, item);
  ASSERT_TRUE(queue_script_event(id, 0, event, all, false, false));
}

int WorldBuiltins::run_all() {
  int n = 0;
  while (n < 1000 && run_next_script_event()) n++;
  return n;
}

void WorldBuiltins::log_in(int32_t s, uint8_t k0, bool hidden) {
  fake().in_use[s] = true;
  if (fake().slots_used < uint32_t(s) + 1) fake().slots_used = uint32_t(s) + 1;
  session_records[s].state = SESSION_LOGGED_IN;
  std::vector<uint8_t> k = key_of(k0);
  std::memcpy(session_records[s].user_signature, k.data(), 16);
  session_records[s].privileged_flags[PRIVILEGE_OBSERVER] = hidden;
}

void WorldBuiltins::place(int32_t s, uint32_t x, uint32_t y, uint32_t z, int16_t heading) {
  uint8_t* p = session_positions[s].position_block;
  store_u32(p, x);
  store_u32(p + 4, y);
  store_u32(p + 8, z);
  store_u16(p + 12, uint16_t(heading));
}

void WorldBuiltins::put_user(uint8_t k0, const std::u16string& name, uint32_t number,
                             const std::u16string& previous, uint32_t last_login) {
  std::vector<uint8_t> row(signature2_table::row_size, 0);
  std::vector<uint8_t> k = key_of(k0);
  std::memcpy(row.data(), k.data(), 16);
  for (size_t i = 0; i < name.size(); ++i) store_u16(row.data() + 16 + 2 * i, name[i]);
  store_u32(row.data() + 64, number);
  for (size_t i = 0; i < previous.size(); ++i) store_u16(row.data() + 68 + 2 * i, previous[i]);
  store_u32(row.data() + 120, last_login);
  users.push_back({k0, row});
  ASSERT_EQ(db_insert(server_tables[server_row::SIGNATURE2], row), 0);
}

uint8_t* WorldBuiltins::user_row(uint8_t k0) {
  for (auto it = users.rbegin(); it != users.rend(); ++it)
    if (it->first == k0) return it->second.data();
  return nullptr;
}

void WorldBuiltins::write_user(uint8_t k0) {
  for (auto it = users.rbegin(); it != users.rend(); ++it) {
    if (it->first != k0) continue;
    ASSERT_EQ(db_update(server_tables[server_row::SIGNATURE2], it->second, "signature"), 0);
    return;
  }
}

void WorldBuiltins::add_item(uint32_t object, uint32_t nr, uint8_t type, const std::string& name,
                             const std::vector<uint8_t>& content) {
  std::vector<uint8_t> row(object_item2_table::row_size, 0);
  store_u32(row.data(), object);
  store_u32(row.data() + 4, nr);
  row[8] = type;
  std::memcpy(row.data() + 16, name.data(), std::min<size_t>(32, name.size()));
  if (!content.empty()) {
    uint8_t sign[16];
    sha256_of_buffer(content, sign);
    (void)store_container(type, sign, 0, content);
    std::memcpy(row.data() + 48, sign, 16);
  }
  for (int i = 0; i < 20; ++i) row[156 + i] = uint8_t(0xC0 + i);
  ASSERT_EQ(db_insert(server_tables[server_row::OBJECT_ITEM2], row), 0);
}

std::vector<uint8_t> WorldBuiltins::object_row(uint32_t id) {
  std::vector<uint8_t> row(object4_table::row_size, 0);
  store_u32(row.data() + 6, id);
  if (db_retrieve(server_tables[server_row::OBJECT4], row, db_equal, "id") != 0) return {};
  return row;
}

void WorldBuiltins::write_object_row(const std::vector<uint8_t>& row) {
  std::vector<uint8_t> copy = row;
  ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], copy, "id"), 0);
}

int32_t WorldBuiltins::global(uint32_t offset, uint32_t object, uint32_t item) {
  return slot_global(object, item, offset);
}

std::vector<uint8_t> WorldBuiltins::globals(uint32_t object, uint32_t item) {
  uint8_t id[8];
  make_script_id(id, object, item);
  int slot = find_running_script_index(id);
  if (slot < 0) return {};
  return get_script_globals(running_slot(uint32_t(slot)).globals_index);
}

std::u16string WorldBuiltins::global_text(uint32_t offset, uint32_t object, uint32_t item) {
  std::vector<uint8_t> g = globals(object, item);
  std::u16string s;
  if (offset + 2 > g.size()) return u"?";
  uint32_t n = load_u16(g.data() + offset);
  for (uint32_t i = 0; i < n && offset + 4 + 2 * i <= g.size(); ++i)
    s.push_back(char16_t(load_u16(g.data() + offset + 2 + 2 * i)));
  return s;
}

uint8_t WorldBuiltins::state(uint32_t object, uint32_t item) {
  std::vector<uint8_t> row = read_item_row(object, item);
  return row.empty() ? 0 : si::state_of(row.data());
}

std::string WorldBuiltins::report(uint32_t object, uint32_t item) {
  std::vector<uint8_t> row = read_item_row(object, item);
  if (row.empty() || signature_is_zero(si::field(row.data(), si::report))) return "";
  std::vector<uint8_t> text =
      retrieve_container(CONTAINER_SCRIPT, si::field(row.data(), si::report), 0);
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(char(load_u16(text.data() + i)));
  return out;
}

std::vector<fake_transport::sent> WorldBuiltins::jobs_of(uint32_t type) {
  std::vector<fake_transport::sent> out;
  for (const auto& p : fake().put)
    if (p.job.size() >= 4 && load_u32(p.job.data()) == type) out.push_back(p);
  return out;
}

bool WorldBuiltins::trace_has(const std::string& text) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (trace.read().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

std::vector<uint8_t> utf16_bytes(const std::u16string& s) {
  std::vector<uint8_t> b(2 * s.size());
  for (size_t i = 0; i < s.size(); ++i) store_u16(b.data() + 2 * i, s[i]);
  return b;
}

void sha256_for_test(const std::vector<uint8_t>& bytes, uint8_t out[16]) {
  sha256_of_buffer(bytes, out);
}

uint32_t world_x(uint8_t area, uint32_t mm) { return uint32_t(area) << 24 | mm << 8; }

std::vector<uint8_t> key_of(uint8_t k0) {
  std::vector<uint8_t> k(16, 0);
  k[0] = k0;
  return k;
}
