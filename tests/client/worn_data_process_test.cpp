// A worn object's script against the real server process: the client under
// test wears an object from its INVENTORY.DB whose script, once started,
// saves a value into the wearer's inventory and asks it back; the answer
// reaches the script, which saves what it saw under a second index and
// takes itself off. The client's STORE_FETCH holds both values, and the
// object is no longer worn in INVENTORY.DB nor in the table.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/cache/inventory_check.h"
#include "client/cache/inventory_items.h"
#include "client/cache/uploads.h"
#include "client/cache/worn_data.h"
#include "client/cache/worn_items.h"
#include "client/session/own_position.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "script_fixture.h"
#include "server/server_database_link.h"
#include "tables/inventory_store_fetch_table.h"
#include "tables/schema_client.h"
#include "test_client.h"
#include "tests/client/world_builder.h"
#include "world/stored_containers.h"
#include "world/world.h"

namespace {

test_client* wearer_link = nullptr;
int ready_notices = 0;
std::vector<uint32_t> handled;  // the worn-object jobs, in order

bool log_in_user(test_client& c, const server_world& w, int k, const std::u16string& name) {
  if (!c.connect(w.port)) return false;
  login_answer a = answer(uint8_t(k));
  a.wanted_name = name;
  a.machine_identifier[0] = uint8_t(k + 1);
  std::vector<uint8_t> challenge;
  if (!c.log_in(test_key(k), a, &challenge) || challenge.size() < 262) return false;
  server_connection.own_avatar_id = load_u16(challenge.data() + 260);
  return true;
}

std::vector<uint8_t> utf16(const std::string& text) {
  std::vector<uint8_t> out;
  for (char c : text) {
    out.push_back(uint8_t(c));
    out.push_back(0);
  }
  return out;
}

// The client's channel 6 for one pass: existence replies and the five
// worn-object jobs to their handlers, then the upload step when a
// ready-to-send notice was asked for.
void client_pass() {
  for (std::vector<uint8_t> j = wearer_link->receive(6, 20); !j.empty(); j = wearer_link->receive(6, 3)) {
    uint32_t type = load_u32(j.data());
    int32_t session = server_connection.connection_id;
    int r = 0;
    if (type == REPLY_TYPE_TEST_CONTAINERS_EXIST) r = treat_reply_test_containers_exist(6, session, j);
    if (type == EVENT_TYPE_SAVE_DATA_IN_INVENTORY && j.size() == 2160)
      r = treat_event_save_data_in_inventory(6, session, j);
    if (type == EVENT_TYPE_LOAD_DATA_FROM_INVENTORY && j.size() == 120)
      r = treat_event_load_data_from_inventory(6, session, j);
    if (type == EVENT_TYPE_UNWEAR_OBJECT && j.size() == 9) r = treat_event_unwear_object(6, session, j);
    if (type == EVENT_TYPE_BLOCK_WORN_ATTACHMENT && j.size() == 40)
      r = treat_event_block_worn_attachment(6, session, j);
    if (type == EVENT_TYPE_SAVE_DATA_IN_INVENTORY || type == EVENT_TYPE_LOAD_DATA_FROM_INVENTORY ||
        type == EVENT_TYPE_UNWEAR_OBJECT || type == EVENT_TYPE_BLOCK_WORN_ATTACHMENT)
      handled.push_back(type);
    ASSERT_EQ(r, 0);
  }
  if (ready_notices > 0) {
    ready_notices = 0;
    send_pending_attach_upload();
  }
}

std::optional<std::u16string> stored_value(uint64_t ikey, const std::u16string& index) {
  row_of<inventory_store_fetch_table::layout> row{};
  inventory_store_fetch_table::set_ikey(row, int64_t(ikey));
  for (size_t i = 0; i < index.size(); ++i) store_u16(row.data() + 8 + 2 * i, index[i]);
  db_transaction t;
  EXPECT_EQ(t.begin(inventory_database), 0);
  int rc = db_retrieve(row, db_equal, "PRIMARY");
  EXPECT_EQ(t.commit(), 0);
  if (rc != 0) return std::nullopt;
  std::u16string v;
  uint32_t n = std::min<uint32_t>(load_u32(row.data() + 108), 1024);
  for (uint32_t i = 0; i < n; ++i) v.push_back(char16_t(load_u16(row.data() + 112 + 2 * i)));
  return v;
}

uint8_t worn_byte(uint64_t key) {
  db_transaction t;
  EXPECT_EQ(t.begin(inventory_database), 0);
  uint8_t row[inventory_item::size] = {};
  EXPECT_EQ(read_inventory_item(key, row), 0);
  EXPECT_EQ(t.commit(), 0);
  return row[inventory_item::worn];
}

TEST(WornDataProcess, AWornObjectsScriptSavesLoadsAndTakesItselfOff) {
  const std::string source =
      "event start() { save_data_to_inventory(\"colour\", \"blue\"); load_data_from_inventory(\"colour\"); }\n"
      "event inventory_data_arrived(string n, string d) {\n"
      "  save_data_to_inventory(\"seen\", n + \"=\" + d); unwear_object(); }\n";
  std::string error;
  ASSERT_FALSE(compile_for_test(source, &error).empty()) << error;

  server_world w;  // its folder is the current one from here on
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  // The object and its script, as the server keeps them; the client's
  // inventory holds the same contents.
  std::vector<uint8_t> script = utf16(source);
  uint8_t script_sign[16], badge_sign[16];
  sha256_of_buffer(script, script_sign);
  std::vector<uint8_t> badge(2640 + 80, 0);
  store_u16(badge.data() + 22, 12);  // its parts
  badge[143] = 2;
  uint8_t* item = badge.data() + 2640;
  store_u32(item, 1);
  item[4] = CONTAINER_SCRIPT;
  std::memcpy(item + 6, "keeper", 6);
  std::memcpy(item + 40, script_sign, 16);
  sha256_of_buffer(badge, badge_sign);
  ASSERT_TRUE(w.open_database());
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    store_container(CONTAINER_SCRIPT, script_sign, 0, script);
    store_container(CONTAINER_OBJECT, badge_sign, 0, badge);
    ASSERT_EQ(t.commit(), 0);
  }
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  test_client wearer;
  ASSERT_TRUE(log_in_user(wearer, w, 7, u"Wearer")) << w.trace();
  wearer_link = &wearer;
  ASSERT_EQ(open_cache_database(cache_database_file_name), 0);
  ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
  server_connection.connection_id = wearer.session();
  auto saved_put = upload_put_job;
  auto saved_signal = upload_signal_ready;
  auto saved_worn_put = worn_put_job;
  upload_put_job = [](std::span<const uint8_t> j) { wearer_link->send(6, j); };
  upload_signal_ready = [] { ++ready_notices; };
  worn_put_job = [](uint32_t channel, std::span<const uint8_t> j) { wearer_link->send(uint8_t(channel), j); };
  recording_user_port port;
  set_user_port(&port);

  uint64_t key = 0;
  {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    ensure_inventory_folder(INVENTORY_ROOT);
    ensure_inventory_folder(FOLDER_OBJECTS);
    ASSERT_TRUE(store_inventory_container(CONTAINER_SCRIPT, script_sign, script));
    ASSERT_TRUE(store_inventory_container(CONTAINER_OBJECT, badge_sign, badge));
    uint8_t name[32] = "Badge";
    key = create_inventory_item(CONTAINER_OBJECT, badge_sign, name, FOLDER_OBJECTS);
    ASSERT_EQ(wear_object_checked(1, key, badge_sign, 0), 0);
    uint8_t row[inventory_item::size];
    ASSERT_EQ(read_inventory_item(key, row), 0);
    row[inventory_item::worn] = 1;
    update_inventory_item(row);
    ASSERT_EQ(t.commit(), 0);
  }
  ASSERT_EQ(worn_attachments.count, 1u);

  // Until the script has taken its object off.
  uint32_t deadline = clock_read_tick() + 60000;
  while (int32_t(clock_read_tick() - deadline) < 0 && worn_attachments.count != 0) {
    client_pass();
    if (HasFatalFailure()) break;
  }
  EXPECT_EQ(worn_attachments.count, 0u) << w.trace();
  // Save, load, then the script's save of what it saw and its unwear.
  EXPECT_EQ(handled, (std::vector<uint32_t>{EVENT_TYPE_SAVE_DATA_IN_INVENTORY, EVENT_TYPE_LOAD_DATA_FROM_INVENTORY,
                                            EVENT_TYPE_SAVE_DATA_IN_INVENTORY, EVENT_TYPE_UNWEAR_OBJECT}));
  EXPECT_EQ(stored_value(key, u"colour"), std::optional<std::u16string>(u"blue"));
  EXPECT_EQ(stored_value(key, u"seen"), std::optional<std::u16string>(u"colour=blue"));
  // The count record: two values.
  std::optional<std::u16string> counter = stored_value(key, u"");
  ASSERT_TRUE(counter.has_value());
  EXPECT_EQ(counter->size(), 2u);
  EXPECT_EQ(worn_byte(key), 0);
  EXPECT_EQ(check_inventory_database(), "");
  EXPECT_FALSE(wearer.ended());

  set_user_port(nullptr);
  upload_put_job = saved_put;
  upload_signal_ready = saved_signal;
  worn_put_job = saved_worn_put;
  drop_pending_uploads();
  server_connection.connection_id = -1;
  (void)close_inventory_database();
  (void)close_cache_database();
  (void)wearer.leave(w);
  wearer_link = nullptr;
}

}  // namespace
