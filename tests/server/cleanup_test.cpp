// The periodic clean-up over a real server database, walked with the
// manual clock: users absent for 366 counted days, containers unused for
// 7 days, cheat-outs older than 30 days, and the 16 ms slices, shown with
// a clock whose tick moves at every reading.
#include <atomic>

#include "land_money_fixture.h"
#include "server/cleanup.h"
#include "server/money.h"
#include "server/rent.h"
#include "tables/area_quotas_table.h"
#include "tables/async_delete3_table.h"
#include "tables/cheatout_table.h"
#include "tables/container2_table.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/sn_table.h"
#include "tables/srv_trans_table.h"
#include "world/money_transfer.h"

namespace {

std::atomic<uint32_t> ticking{0};
int64_t fixed_stamp = 0;
clock_source ticking_clock{[] { return fixed_stamp; }, [] { return ticking += 5; },
                           [](int64_t) { return 0; }};

class Cleanup : public land_money_test {
 protected:
  void SetUp() override {
    land_money_test::SetUp();
    set_day_counter(1000);
  }
  void add_member(uint32_t domain, int n, int8_t rank) {
    std::vector<uint8_t> m(members2_table::row_size, 0);
    members2_table::set_domain_id(m.data(), domain);
    user_key u = user_sig(n);
    std::memcpy(m.data() + members2_table::signature.offset, u.b, 16);
    members2_table::set_rank(m.data(), rank);
    insert(server_row::MEMBERS2, m);
  }
  void add_sn(int machine, int n) {
    std::vector<uint8_t> s(sn_table::row_size, 0);
    user_key m = machine_sig(machine), u = user_sig(n);
    std::memcpy(s.data(), m.b, 16);
    std::memcpy(s.data() + 16, u.b, 16);
    insert(server_row::SN, s);
  }
  bool user_exists(int n) {
    user_key u = user_sig(n);
    return has_row(server_row::SIGNATURE2, u.b, 16, "signature");
  }
  void add_container(uint8_t type, uint8_t seed, uint32_t references, int64_t last_use,
                     int pages = 1, const uint8_t* content = nullptr, uint32_t length = 0) {
    for (int p = 0; p < pages; p++) {
      std::vector<uint8_t> c(container2_table::row_size, 0);
      c[0] = type;
      std::memset(c.data() + 1, seed, 16);
      c[17] = uint8_t(p > 1);  // a second level of detail
      store_u16(c.data() + 18, uint16_t(p));
      if (p == 0) {
        store_u32(c.data() + 20, references);
        store_i64(c.data() + 24, last_use);
        store_u32(c.data() + 32, length);
        if (content) std::memcpy(c.data() + 36, content, length);
      }
      insert(server_row::CONTAINER2, c);
    }
  }
  void queue(uint8_t type, uint8_t seed, int64_t dts) {
    std::vector<uint8_t> q(async_delete3_table::row_size, 0);
    q[0] = type;
    std::memset(q.data() + 1, seed, 16);
    store_i64(q.data() + 17, dts);
    insert(server_row::ASYNC_DELETE3, q);
  }
  std::vector<uint8_t> page0(uint8_t type, uint8_t seed) {
    uint8_t k[20] = {};
    k[0] = type;
    std::memset(k + 1, seed, 16);
    return row(server_row::CONTAINER2, k, 20, "PRIMARY");
  }
  std::vector<uint8_t> queued(uint8_t type, uint8_t seed) {
    uint8_t k[17];
    k[0] = type;
    std::memset(k + 1, seed, 16);
    return row(server_row::ASYNC_DELETE3, k, 17, "PRIMARY");
  }
  bool run() {
    begin();
    bool done = periodic_cleanup_server();
    end();
    return done;
  }
};

TEST_F(Cleanup, UsersAfter366CountedDays) {
  add_user(user_sig(1), 1000 - 365);
  add_user(user_sig(2), 1000 - 366);
  add_user(user_sig(3), 1000);
  EXPECT_TRUE(run());
  EXPECT_TRUE(user_exists(1)) << "365 days: kept";
  EXPECT_FALSE(user_exists(2));
  EXPECT_TRUE(user_exists(3));
  // The server runs one more day: the clock counts it.
  manual_clock_set_stamp(LAND_MONEY_NOON + ONE_DAY);
  EXPECT_TRUE(run());
  EXPECT_FALSE(user_exists(1));
  EXPECT_TRUE(user_exists(3));
}

TEST_F(Cleanup, ASharedComputerKeepsItsAllowance) {
  user_key m = machine_sig(1);
  add_user(user_sig(1), 100, 0, 0, &m);
  add_user(user_sig(2), 200, 0, 0, &m);
  add_sn(1, 1);
  add_sn(1, 2);
  add_allowance(m, 3);
  begin();
  EXPECT_FALSE(delete_inactive_users(clock_read_tick() - 1)) << "one user per round";
  end();
  EXPECT_FALSE(user_exists(1));
  EXPECT_TRUE(user_exists(2));
  EXPECT_EQ(allowance(1), 3) << "the other user's SN row still names the computer";
  EXPECT_EQ(count_rows(server_row::SN, "sn"), 1u);
  EXPECT_TRUE(run());
  EXPECT_EQ(allowance(1), -999) << "gone with the last user of the computer";
  EXPECT_EQ(count_rows(server_row::SN, "sn"), 0u);
}

TEST_F(Cleanup, TransactionsGoWithTheSecondDeletedUser) {
  install_money_services();
  add_user(user_sig(1), 10, 100000);   // deleted first
  add_user(user_sig(2), 20, 100000);   // deleted second
  add_user(user_sig(3), 1000, 100000);  // stays
  add_member(9, 1, 1);
  add_member(9, 2, 1);
  add_member(9, 3, RANK_LAND_OWNER);
  std::vector<uint8_t> a(80, 0), b(80, 0);
  user_key u1 = user_sig(1), u2 = user_sig(2), u3 = user_sig(3);
  begin();
  std::memcpy(a.data() + 8, u1.b, 16);
  std::memcpy(a.data() + 24, u2.b, 16);
  store_i32(a.data() + 72, 5);
  std::memcpy(b.data() + 8, u1.b, 16);
  std::memcpy(b.data() + 24, u3.b, 16);
  store_i32(b.data() + 72, 6);
  ASSERT_EQ(transfer_money(std::span<uint8_t, 80>(a.data(), 80)), 0);
  ASSERT_EQ(transfer_money(std::span<uint8_t, 80>(b.data(), 80)), 0);
  end();
  ASSERT_EQ(count_rows(server_row::SRV_TRI, "PRIMARY"), 3u);
  begin();
  EXPECT_FALSE(delete_inactive_users(clock_read_tick() - 1));
  end();
  EXPECT_EQ(count_rows(server_row::SRV_TRANS, "dtf"), 2u) << "both have a remaining party";
  EXPECT_TRUE(run());
  EXPECT_FALSE(user_exists(2));
  EXPECT_EQ(count_rows(server_row::SRV_TRANS, "dtf"), 1u) << "the one between two deleted users";
  uint8_t k[8];
  store_i64(k, srv_trans_table::dtf_of(b.data()));
  EXPECT_TRUE(has_row(server_row::SRV_TRANS, k, 8, "dtf"));
  // User 2's summary went with its only transaction; user 1's keeps the other.
  EXPECT_EQ(count_rows(server_row::SRV_TRI, "PRIMARY"), 2u);
}

TEST_F(Cleanup, ADomainLosesItsLandWithItsOnlyOwner) {
  add_user(user_sig(1), 1);
  add_user(user_sig(2), 1000);
  std::vector<uint8_t> d(domain5_table::row_size, 0);
  domain5_table::set_domain_id(d.data(), 4);
  domain5_table::set_rent(d.data(), day_clock(288) + 100000);
  insert(server_row::DOMAIN5, d);
  add_member(4, 1, RANK_LAND_OWNER);
  add_member(4, 2, 3);
  for (uint8_t x : {7, 8}) {
    std::vector<uint8_t> a(area_quotas_table::row_size, 0);
    a[0] = x;
    a[1] = 9;
    store_u32(a.data() + 2, 4);
    a[11] = 1;
    insert(server_row::AREA_QUOTAS, a);
  }
  begin();
  EXPECT_FALSE(delete_inactive_users(clock_read_tick() - 1));
  end();
  EXPECT_EQ(count_rows(server_row::DOMAIN5, "primary"), 0u) << "in the same slice";
  EXPECT_EQ(count_rows(server_row::MEMBERS2, "primary"), 0u);
  uint8_t k[2] = {7, 9};
  EXPECT_EQ(area_quotas_table::domain_id_of(row(server_row::AREA_QUOTAS, k, 2, "area").data()),
            0u);
}

TEST_F(Cleanup, ContainersAfterSevenUnusedDays) {
  int64_t now = LAND_MONEY_NOON;
  add_container(11, 0x11, 0, now - 8 * ONE_DAY, 3);  // unused 8 days: all pages go
  queue(11, 0x11, now - 8 * ONE_DAY);
  add_container(11, 0x22, 0, now - 2 * ONE_DAY);  // queued 8 days ago, used 2 days ago
  queue(11, 0x22, now - 8 * ONE_DAY);
  add_container(11, 0x33, 1, now - 9 * ONE_DAY);  // used again
  queue(11, 0x33, now - 9 * ONE_DAY);
  add_container(11, 0x44, 0, now - 6 * ONE_DAY);  // not due yet
  queue(11, 0x44, now - 6 * ONE_DAY);
  uint8_t particle[32] = {};
  std::memset(particle + 8, 0x55, 16);
  add_container(1, 0x55, 1, now - 30 * ONE_DAY);  // a texture the particle holds
  add_container(10, 0x66, 0, now - 7 * ONE_DAY, 1, particle, 32);
  queue(10, 0x66, now - 7 * ONE_DAY);  // exactly 7 days: due

  EXPECT_TRUE(run());
  EXPECT_TRUE(page0(11, 0x11).empty());
  EXPECT_EQ(count_rows(server_row::CONTAINER2, "PRIMARY"), 4u) << "every page of it";
  EXPECT_TRUE(queued(11, 0x11).empty());
  auto requeued = queued(11, 0x22);
  ASSERT_FALSE(requeued.empty());
  EXPECT_EQ(async_delete3_table::dts_of(requeued.data()), now - 2 * ONE_DAY)
      << "waits 7 days from its last use";
  EXPECT_FALSE(page0(11, 0x22).empty());
  EXPECT_TRUE(queued(11, 0x33).empty());
  EXPECT_FALSE(page0(11, 0x33).empty());
  EXPECT_FALSE(queued(11, 0x44).empty());
  EXPECT_TRUE(page0(10, 0x66).empty());
  auto texture = page0(1, 0x55);
  ASSERT_FALSE(texture.empty());
  EXPECT_EQ(container2_table::reference_count_of(texture.data()), 0u) << "released";
  EXPECT_FALSE(queued(1, 0x55).empty()) << "and queued in its turn";

  manual_clock_set_stamp(now + 5 * ONE_DAY + 1);
  EXPECT_TRUE(run());
  EXPECT_TRUE(page0(11, 0x22).empty());
  EXPECT_TRUE(page0(11, 0x44).empty());
  EXPECT_FALSE(page0(1, 0x55).empty()) << "released only a moment ago";
}

// An object container unused for 7 days goes with its references: the
// script only it held waits its own 7 days, the one held elsewhere stays.
TEST_F(Cleanup, AnUnusedObjectReleasesItsItemsWhichGoInTheirTurn) {
  int64_t now = LAND_MONEY_NOON;
  std::vector<uint8_t> object(2640 + 2 * 80, 0);
  for (int i = 0; i < 2; i++) {
    uint8_t* item = object.data() + 2640 + 80 * i;
    item[4] = 4;
    std::memset(item + 40, 0x82 + i, 16);
  }
  add_container(2, 0x81, 0, now - 8 * ONE_DAY, 1, object.data(), uint32_t(object.size()));
  queue(2, 0x81, now - 8 * ONE_DAY);
  add_container(4, 0x82, 1, now - 20 * ONE_DAY);  // only the object holds it
  add_container(4, 0x83, 2, now - 20 * ONE_DAY);  // held by another object too

  EXPECT_TRUE(run());
  EXPECT_TRUE(page0(2, 0x81).empty());
  auto only = page0(4, 0x82), shared = page0(4, 0x83);
  ASSERT_FALSE(only.empty());
  ASSERT_FALSE(shared.empty());
  EXPECT_EQ(container2_table::reference_count_of(only.data()), 0u);
  EXPECT_FALSE(queued(4, 0x82).empty());
  EXPECT_EQ(container2_table::reference_count_of(shared.data()), 1u);
  EXPECT_TRUE(queued(4, 0x83).empty());

  const int64_t released = container2_table::last_use_of(only.data());
  manual_clock_set_stamp(released + 7 * ONE_DAY - 1);
  EXPECT_TRUE(run());
  EXPECT_FALSE(page0(4, 0x82).empty()) << "not yet 7 days since its release";
  manual_clock_set_stamp(released + 7 * ONE_DAY);
  EXPECT_TRUE(run());
  EXPECT_TRUE(page0(4, 0x82).empty());
  EXPECT_FALSE(page0(4, 0x83).empty());
}

TEST_F(Cleanup, CheatoutsAfterThirtyDays) {
  int64_t now = LAND_MONEY_NOON;
  int64_t ages[] = {31 * ONE_DAY, 30 * ONE_DAY, 30 * ONE_DAY - 1, ONE_DAY};
  for (int i = 0; i < 4; i++) {
    std::vector<uint8_t> c(cheatout_table::row_size, 0);
    store_u32(c.data(), uint32_t(i + 1));
    store_i64(c.data() + 4, now - ages[i]);
    insert(server_row::CHEATOUT, c);
  }
  EXPECT_TRUE(run());
  EXPECT_EQ(count_rows(server_row::CHEATOUT, "dtf"), 2u) << "at or before 30 days go";
  manual_clock_set_stamp(now + ONE_DAY);
  EXPECT_TRUE(run());
  EXPECT_EQ(count_rows(server_row::CHEATOUT, "dtf"), 1u);
}

TEST_F(Cleanup, SlicesOf16Milliseconds) {
  for (int i = 0; i < 40; i++) add_user(user_sig(i), uint32_t(i));
  // Each reading of this clock's tick moves it 5 ms on.
  fixed_stamp = LAND_MONEY_NOON;
  set_clock_source(&ticking_clock);
  int rounds = 0;
  while (!run()) {
    rounds++;
    ASSERT_LT(rounds, 100);
  }
  set_clock_source(nullptr);
  use_manual_clock(LAND_MONEY_NOON, 100000, 0);
  EXPECT_EQ(count_rows(server_row::SIGNATURE2, "signature"), 0u);
  EXPECT_GE(rounds, 10) << "a few users per slice";
}

}  // namespace
