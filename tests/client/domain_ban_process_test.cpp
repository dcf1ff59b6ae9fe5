// End to end on loopback: a real server sends a user the entry information
// of a domain, its owner bans the user, and the server's next entry
// information, fed to the client's handler, sends the seated avatar to the
// default start; a standing one stays where it is.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/app/user_port.h"
#include "client/session/domain_info.h"
#include "client/session/own_position.h"
#include "client/world/command_queues.h"
#include "client/world/own_moves.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "test_client.h"
#include "tests/net/job_builder.h"

namespace {

constexpr uint32_t DOMAIN = 41;

login_answer answer(uint8_t seed, const char16_t* name) {
  login_answer a;
  a.wanted_name = name;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(seed * 29 + i + 3);
  a.machine_identifier[0] = seed;
  return a;
}

void add_member(const uint8_t signature[16], int8_t rank) {
  std::vector<uint8_t> m(members2_table::row_size, 0);
  members2_table::set_domain_id(m.data(), DOMAIN);
  std::memcpy(m.data() + members2_table::signature, signature, 16);
  members2_table::set_rank(m.data(), rank);
  EXPECT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);
}

// The domain, owned by the first test user (rank 6), with the third one a
// member (rank 1).
void make_domain(server_world& w) {
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  std::vector<uint8_t> d(domain5_table::row_size, 0);
  store_u32(d.data(), DOMAIN);
  const char16_t name[] = u"Quiet Bay";
  for (size_t i = 0; name[i]; i++) store_u16(d.data() + domain5_table::name + 2 * i, name[i]);
  domain5_table::set_rent(d.data(), 0xFFFFFF00u);
  EXPECT_EQ(db_insert(server_tables[server_row::DOMAIN5], d), 0);
  add_member(test_key(0).signature, 6);
  add_member(test_key(2).signature, 1);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();
}

class domain_ban : public ::testing::Test {
 protected:
  recording_user_port port;
  void SetUp() override {
    set_user_port(&port);
    domain_hooks = {};
    domain_hooks.current_domain_changed = [](const domain_key&) { apply_current_domain(); };
    domain_hooks.target_domain_changed = [](const domain_key&) { apply_target_domain(); };
    domain_put_job = [](uint8_t, std::span<const uint8_t>) {};
    clear_world_tables();
    reset_domain_state();
  }
  void TearDown() override {
    domain_hooks = {};
    set_seated(false);
    clear_world_tables();
    clear_world_command_queues();
    set_user_port(nullptr);
  }
  static void set_seated(bool on) {
    checked_lock g(seat_state_lock);
    seat.seat.seated = on ? 1 : 0;
  }
};

TEST_F(domain_ban, a_ban_from_the_real_server_sends_the_seated_avatar_away) {
  server_world w;
  ASSERT_NO_FATAL_FAILURE(make_domain(w));
  test_client user, owner;
  ASSERT_TRUE(user.connect(w.port));
  ASSERT_TRUE(user.log_in(test_key(2), answer(5, u"Sitter"))) << w.trace();
  ASSERT_TRUE(owner.connect(w.port));
  ASSERT_TRUE(owner.log_in(test_key(0), answer(6, u"Keeper"))) << w.trace();

  // The user opens the domain: the server answers with its information.
  std::vector<uint8_t> enter = job_of(REQUEST_TYPE_ENTER_DOMAIN, 8);
  store_u32(enter.data() + 4, DOMAIN);
  user.send(6, enter);
  std::vector<uint8_t> before = user.receive_type(6, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  ASSERT_EQ(before.size(), 251u) << w.trace();
  EXPECT_EQ(int8_t(before[8]), 1);

  // The owner bans the user: the server tells the user's session.
  std::vector<uint8_t> ban = job_of(REQUEST_TYPE_CHANGE_MEMBER_RANK, 25);
  store_u32(ban.data() + 4, DOMAIN);
  std::memcpy(ban.data() + 8, test_key(2).signature, 16);
  ban[24] = uint8_t(-1);
  owner.send(2, ban);
  std::vector<uint8_t> after = user.receive_type(6, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  ASSERT_EQ(after.size(), 251u) << w.trace();
  EXPECT_LT(int8_t(after[8]), 0);

  // Both events through the client's handler, the user standing in the
  // domain: standing, then seated.
  for (bool seated : {false, true}) {
    clear_world_tables();
    set_seated(seated);
    open_domain(DOMAIN);
    set_current_domain({DOMAIN, DOMAIN, 1});
    world_position p;
    (void)take_teleport_target(p);
    ASSERT_EQ(treat_event_domain_enter_info_changed(6, 1, before), 0);
    EXPECT_FALSE(take_teleport_target(p));
    EXPECT_EQ(get_domain_flag_byte(DOMAIN), 1);
    ASSERT_EQ(treat_event_domain_enter_info_changed(6, 1, after), 0);
    EXPECT_EQ(int8_t(get_domain_flag_byte(DOMAIN)), -1);
    ASSERT_EQ(take_teleport_target(p), seated);
    if (!seated) continue;
    EXPECT_EQ(p.x, 32768.0f);
    EXPECT_EQ(p.z, 32768.0f);
    EXPECT_EQ(p.area_x, 0);
    EXPECT_EQ(p.area_z, 0);
    EXPECT_EQ(p.level, 2);
  }
  (void)user.leave(w);
  (void)owner.leave(w);
}

}  // namespace
