// Messages between servers reach scripts: a script message by object or by
// the items' name (KEROVA_MESSAGE_RECEIVED), the answer to a question about
// an application (APP_RESPONSE) and a friend's acceptance (APP_FRIEND), each
// run by the script that handles it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "server/script_item.h"
#include "server/script_runs.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/server_messages.h"
#include "server/server_state.h"
#include "script_fixture.h"
#include "server_test_util.h"
#include "world/stored_containers.h"
#include "world/world.h"

namespace {

// A worn object of session 3: applications run in what their users wear.
constexpr uint32_t worn = worn_attachment_first + (3u << 8) + 2;

const char* const listener =
    "int value; int length; int friends; int answers; int object; "
    "event kerova_message_received(pid from, int v, string s) { value = v; length = len(s); } "
    "event app_friend(string name, key who, bool accepted) { if (accepted) friends++; } "
    "event app_response(string name, key who, pid where, int id) { answers++; object = id; }";

class ServerMessageScripts : public ::testing::Test {
 protected:
  private_folder here;
  scratch_server_database db{"server_message_scripts"};
  void SetUp() override {
    use_fake_transport();
    create_script_tables();
    reset_app_table();
    ASSERT_GE(db_begin_transaction(server_database), 0);
    for (uint32_t object : {100u, 200u, worn}) {
      script_item_spec spec;
      spec.object_id = object;
      spec.source = listener;
      ASSERT_TRUE(install_script_item(spec));
      std::vector<uint8_t> row = read_item_row(object, 1);
      uint16_t weight;
      ASSERT_GE(allocate_running_script(
                    weight, nullptr,
                    retrieve_container(CONTAINER_BINARY,
                                       script_item::field(row.data(), script_item::image), 0),
                    row.data()),
                0);
    }
    ASSERT_GE(db_end_transaction(server_database), 0);
  }
  void TearDown() override {
    reset_app_table();
    restore_transport();
  }
  void run_events() {
    ASSERT_GE(db_begin_transaction(server_database), 0);
    while (run_next_script_event()) {
    }
    ASSERT_GE(db_end_transaction(server_database), 0);
  }
  void message(uint32_t object_id, const char* name, uint32_t value, const char16_t* text) {
    uint8_t key[16] = {0x42}, sender[8] = {7, 7}, item_name[32] = {};
    std::memcpy(item_name, name, std::strlen(name));
    std::vector<uint8_t> units;
    for (const char16_t* t = text; *t; t++) units.push_back(uint8_t(*t)), units.push_back(0);
    ASSERT_GE(db_begin_transaction(server_database), 0);
    deliver_interkerova_message(key, sender, value, object_id, item_name,
                                uint32_t(units.size() / 2), units.data());
    ASSERT_GE(db_end_transaction(server_database), 0);
    run_events();
  }
};

TEST_F(ServerMessageScripts, ScriptMessagesReachTheObjectOrEveryItemOfTheName) {
  message(100, "", 31, u"hello");
  EXPECT_EQ(slot_global(100, 1, 0), 31);
  EXPECT_EQ(slot_global(100, 1, 4), 5);
  EXPECT_EQ(slot_global(200, 1, 0), 0);
  message(0, "script1", 32, u"to all");
  EXPECT_EQ(slot_global(100, 1, 0), 32);
  EXPECT_EQ(slot_global(200, 1, 0), 32);
  EXPECT_EQ(slot_global(200, 1, 4), 6);
  message(0, "script", 33, u"a prefix is not the name");
  EXPECT_EQ(slot_global(100, 1, 0), 32);
  EXPECT_EQ(slot_global(200, 1, 0), 32);
}

TEST_F(ServerMessageScripts, AcceptancesAndAnswersBecomeApplicationEvents) {
  std::array<uint8_t, 16> user{}, partner{};
  user[0] = 1;
  partner[0] = 2;
  std::array<uint8_t, 32> game{};
  std::memcpy(game.data(), "chess", 5);
  // Command 6 at the server where the registering script runs.
  std::vector<uint8_t> acceptance(32, 0);
  std::memcpy(acceptance.data(), partner.data(), 16);
  store_u32(acceptance.data() + 24, worn);
  store_u32(acceptance.data() + 28, 1);
  ASSERT_GE(db_begin_transaction(server_database), 0);
  treat_app_message(server_identifier, APP_ACCEPTANCE, user.data(), game.data(),
                    uint32_t(acceptance.size() / 2), acceptance.data());
  ASSERT_GE(db_end_transaction(server_database), 0);
  run_events();
  EXPECT_EQ(slot_global(worn, 1, 8), 1);
  EXPECT_EQ(slot_global(100, 1, 8), 0);

  // A question of object 100 with one answer outstanding: the answer names
  // object 555 on another server.
  app_table[0].start = 1;
  app_table[0].kind = APP_ENTRY_QUERY;
  app_table[0].object_id = worn;
  std::memcpy(app_table[0].user, user.data(), 16);
  std::memcpy(app_table[0].name, game.data(), 32);
  app_table[0].request = 9;
  app_table[0].outstanding = 1;
  app_table_count = 1;
  std::vector<uint8_t> answer(24, 0);
  store_u32(answer.data(), 9);
  answer[4] = 0xC3;
  store_u32(answer.data() + 12, 555);
  store_i64(answer.data() + 16, 100);
  ASSERT_GE(db_begin_transaction(server_database), 0);
  treat_app_message(server_identifier, APP_ANSWER, user.data(), game.data(),
                    uint32_t(answer.size() / 2), answer.data());
  ASSERT_GE(db_end_transaction(server_database), 0);
  run_events();
  EXPECT_EQ(slot_global(worn, 1, 12), 1);
  EXPECT_EQ(slot_global(worn, 1, 16), 555);
  EXPECT_EQ(slot_global(100, 1, 12), 0);
}

}  // namespace
