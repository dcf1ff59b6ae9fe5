// Renting land over a real server database and the fake transport: the
// result codes with the machine's area allowance, the strict prepay limit,
// abandoning and reassigning, and the expiry of unpaid domains through the
// rent index.
#include <climits>

#include "land_money_fixture.h"
#include "net/job_types.h"
#include "server/rent.h"
#include "tables/area_notif_table.h"
#include "tables/area_quotas_table.h"
#include "tables/cheatout_table.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/object4_table.h"
#include "tables/topic_table.h"
#include "web/web.h"
#include "server/server_state.h"
#include "world/world.h"

namespace {

std::vector<uint8_t> rent_job(uint8_t x, uint8_t y, uint32_t domain) {
  std::vector<uint8_t> j(10);
  store_u32(j.data(), REQUEST_TYPE_RENT_AREA);
  j[4] = x;
  j[5] = y;
  store_u32(j.data() + 6, domain);
  return j;
}
std::vector<uint8_t> pay_job(uint32_t domain, uint32_t days) {
  std::vector<uint8_t> j(12);
  store_u32(j.data(), REQUEST_TYPE_PAY_RENT);
  store_u32(j.data() + 4, domain);
  store_u32(j.data() + 8, days);
  return j;
}
std::vector<uint8_t> abandon_job(uint8_t x, uint8_t y) {
  std::vector<uint8_t> j(6);
  store_u32(j.data(), REQUEST_TYPE_ABANDON_AREA);
  j[4] = x;
  j[5] = y;
  return j;
}
std::vector<uint8_t> reassign_job(uint8_t x, uint8_t y, uint32_t target) {
  std::vector<uint8_t> j(10);
  store_u32(j.data(), REQUEST_TYPE_REASSIGN_AREA);
  j[4] = x;
  j[5] = y;
  store_u32(j.data() + 6, target);
  return j;
}

class Rent : public land_money_test {
 protected:
  void SetUp() override {
    land_money_test::SetUp();
    static const zone_map empty{};
    zone_grid() = empty;  // the process's grid: no land of another test
  }
  void add_area(uint8_t x, uint8_t y, uint8_t rentable, uint32_t domain = 0) {
    std::vector<uint8_t> a(area_quotas_table::row_size, 0);
    area_quotas_table::set_x(a.data(), x);
    area_quotas_table::set_y(a.data(), y);
    area_quotas_table::set_domain_id(a.data(), domain);
    area_quotas_table::set_state(a.data(), 1);
    area_quotas_table::set_rentable(a.data(), rentable);
    store_u32(a.data() + 21, 500);  // a quota limit, cleared with the domain
    insert(server_row::AREA_QUOTAS, a);
  }
  void add_domain(uint32_t id, uint32_t rent) {
    std::vector<uint8_t> d(domain5_table::row_size, 0);
    domain5_table::set_domain_id(d.data(), id);
    domain5_table::set_rent(d.data(), rent);
    insert(server_row::DOMAIN5, d);
  }
  void add_member(uint32_t domain, int n, int8_t rank) {
    std::vector<uint8_t> m(members2_table::row_size, 0);
    members2_table::set_domain_id(m.data(), domain);
    user_key u = user_sig(n);
    std::memcpy(m.data() + members2_table::signature.offset, u.b, 16);
    members2_table::set_rank(m.data(), rank);
    insert(server_row::MEMBERS2, m);
  }
  std::vector<uint8_t> area(uint8_t x, uint8_t y) {
    uint8_t k[2] = {x, y};
    return row(server_row::AREA_QUOTAS, k, 2, "area");
  }
  uint32_t area_domain(uint8_t x, uint8_t y) {
    auto a = area(x, y);
    return a.empty() ? 0xFFFFFFFFu : area_quotas_table::domain_id_of(a.data());
  }
  std::vector<uint8_t> domain(uint32_t id) {
    uint8_t k[4];
    store_u32(k, id);
    return row(server_row::DOMAIN5, k, 4, "primary");
  }
  uint32_t rent_result(int32_t s) {
    auto answers = sent(2, s, EVENT_TYPE_RENT_AREA);
    if (answers.empty()) return 0xFFFFFFFFu;
    EXPECT_EQ(answers.back().size(), 8u);
    return load_u32(answers.back().data() + 4);
  }
  uint32_t rent(int32_t s, uint8_t x, uint8_t y, uint32_t d) {
    fake().put.clear();
    EXPECT_EQ(dispatch(2, s, rent_job(x, y, d)), 0);
    return rent_result(s);
  }
};

TEST_F(Rent, NewDomainAndTheResultCodes) {
  log_in(1, 1, 1, 4);
  log_in(2, 2, 2, 4, 0, 0, u"Bob");
  add_area(10, 10, 1);
  add_area(11, 10, 1);
  add_area(12, 10, 0);  // not for rent
  add_area(13, 10, 1);
  uint32_t now = day_clock(RENT_UNITS_PER_DAY);

  EXPECT_EQ(rent(1, 10, 10, 0), RENT_DONE);
  EXPECT_EQ(area_domain(10, 10), 1u) << "the first domain has id 1";
  EXPECT_EQ(sent(4, 1, EVENT_TYPE_GET_MY_ROLES).size(), 1u) << "the renter's role entry";
  EXPECT_EQ(sent(2, 1, EVENT_TYPE_GET_AREA_INFO).size(), 1u) << "and the area's information";
  auto d = domain(1);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(domain5_table::rent_of(d.data()), now + 288) << "one day paid";
  std::u16string n;
  for (int i = 0; i < 32 && load_u16(d.data() + 8 + 2 * i); i++)
    n += char16_t(load_u16(d.data() + 8 + 2 * i));
  EXPECT_EQ(n, u"Ann's land");
  user_key ann = user_sig(1);
  uint8_t mk[20];
  store_u32(mk, 1);
  std::memcpy(mk + 4, ann.b, 16);
  auto m = row(server_row::MEMBERS2, mk, 20, "primary");
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(members2_table::rank_of(m.data()), 6);
  EXPECT_EQ(load_u32(m.data() + 21), now) << "join time";
  EXPECT_EQ(allowance(1), 3);
  EXPECT_TRUE(session_records[1].activity_bits.load() & 0x10000u);

  struct {
    int32_t session;
    uint8_t x, y;
    uint32_t domain, result;
    const char* why;
  } cases[] = {
      {2, 11, 10, 1, RENT_NOT_LAND_OWNER, "someone else's domain"},
      {1, 11, 10, 77, RENT_NOT_LAND_OWNER, "a domain that does not exist"},
      {1, 10, 10, 1, RENT_AREA_NOT_FREE, "rented already"},
      {1, 12, 10, 1, RENT_AREA_NOT_FREE, "not for rent"},
      {1, 90, 90, 1, RENT_AREA_NOT_FREE, "the sea: no row"},
      {1, 11, 10, 1, RENT_DONE, "a second area"},
  };
  for (auto& c : cases) EXPECT_EQ(rent(c.session, c.x, c.y, c.domain), c.result) << c.why;
  EXPECT_EQ(allowance(1), 2);
  EXPECT_EQ(allowance(2), 4) << "refusals take nothing";
  EXPECT_EQ(count_rows(server_row::DOMAIN5, "primary"), 1u);

  session_records[2].ban_flags = BAN_NO_RENTING;
  EXPECT_EQ(rent(2, 13, 10, 0), RENT_REFUSED);
  EXPECT_EQ(count_rows(server_row::DOMAIN5, "primary"), 1u) << "the new domain vanished";
  EXPECT_EQ(count_rows(server_row::MEMBERS2, "primary"), 1u);
  EXPECT_EQ(allowance(2), 4);
  session_records[2].ban_flags = 0;
  EXPECT_EQ(rent(2, 13, 10, 0), RENT_DONE);
  EXPECT_EQ(area_domain(13, 10), 2u);
}

TEST_F(Rent, TheMachinesAllowance) {
  log_in(1, 1, 1, 1);
  for (uint8_t x = 20; x < 24; x++) add_area(x, 5, 1);
  EXPECT_EQ(rent(1, 20, 5, 0), RENT_DONE);
  EXPECT_EQ(allowance(1), 0);
  EXPECT_EQ(rent(1, 21, 5, 1), RENT_REFUSED) << "nothing left";
  EXPECT_EQ(area_domain(21, 5), 0u);
  EXPECT_EQ(rent(1, 21, 5, 0), RENT_REFUSED);
  EXPECT_EQ(count_rows(server_row::DOMAIN5, "primary"), 1u);
  // A second user on the same computer shares the allowance.
  log_in(2, 2, 1);
  EXPECT_EQ(rent(2, 21, 5, 0), RENT_REFUSED);

  // Abandoning gives one back; a second rent then goes through.
  ASSERT_EQ(rent(1, 21, 5, 1), RENT_REFUSED);
  ASSERT_EQ(dispatch(6, 1, abandon_job(20, 5)), 0);
  EXPECT_EQ(allowance(1), 1);
  EXPECT_EQ(area_domain(20, 5), 0u);
  EXPECT_TRUE(domain(1).empty()) << "its last area gone, the domain goes with its members";
  EXPECT_EQ(count_rows(server_row::MEMBERS2, "primary"), 0u);
  auto a = area(20, 5);
  EXPECT_EQ(area_quotas_table::rentable_of(a.data()), 1) << "still for rent";
  EXPECT_EQ(load_u32(a.data() + 21), 0u) << "quota limit cleared";
  EXPECT_EQ(rent(1, 20, 5, 0), RENT_DONE);

  // Negative or zero counts refuse; the count given back stops at 128.
  log_in(3, 3, 3, -2);
  EXPECT_EQ(rent(3, 22, 5, 0), RENT_REFUSED);
  log_in(4, 4, 4, 128);
  EXPECT_EQ(rent(4, 22, 5, 0), RENT_DONE);
  EXPECT_EQ(allowance(4), 127);
  begin();
  auto nlq = std::vector<uint8_t>(nlq_table::row_size, 0);
  user_key k = machine_sig(4);
  std::memcpy(nlq.data(), k.b, 16);
  ASSERT_GE(db_retrieve(tbl(server_row::NLQ), nlq, db_equal, "PRIMARY"), 0);
  store_i32(nlq.data() + 20, 128);
  ASSERT_GE(db_update(tbl(server_row::NLQ), nlq, "PRIMARY"), 0);
  end();
  uint32_t d4 = area_domain(22, 5);
  ASSERT_EQ(dispatch(6, 4, abandon_job(22, 5)), 0);
  EXPECT_EQ(allowance(4), 128);
  EXPECT_TRUE(domain(d4).empty());
}

TEST_F(Rent, AbandonAndReassignNeedTheLandOwner) {
  log_in(1, 1, 1, 10);
  log_in(2, 2, 2, 10);
  for (uint8_t x = 30; x < 34; x++) add_area(x, 6, 1);
  ASSERT_EQ(rent(1, 30, 6, 0), RENT_DONE);  // domain 1
  ASSERT_EQ(rent(1, 31, 6, 1), RENT_DONE);
  ASSERT_EQ(rent(1, 32, 6, 0), RENT_DONE);  // domain 2
  ASSERT_EQ(rent(2, 33, 6, 0), RENT_DONE);  // domain 3, Bob's
  add_member(1, 2, 5);                      // Bob manages domain 1 but does not own it

  fake().calls.clear();
  EXPECT_EQ(dispatch(6, 2, abandon_job(30, 6)), 0);
  EXPECT_EQ(area_domain(30, 6), 1u) << "not his land";
  EXPECT_EQ(dispatch(6, 2, abandon_job(90, 90)), 0) << "no row: silent";
  EXPECT_EQ(dispatch(6, 1, reassign_job(30, 6, 3)), 0);
  EXPECT_EQ(area_domain(30, 6), 1u) << "not owner of the target";
  EXPECT_EQ(dispatch(6, 1, reassign_job(30, 6, 2)), 0);
  EXPECT_EQ(area_domain(30, 6), 2u);
  EXPECT_EQ(allowance(1), 7) << "reassigning leaves the count";
  EXPECT_FALSE(domain(1).empty()) << "it still has an area";
  EXPECT_EQ(dispatch(6, 1, reassign_job(31, 6, 2)), 0);
  EXPECT_TRUE(domain(1).empty()) << "its last area moved away";
  EXPECT_EQ(fake().calls.front(), "hold 6");
  EXPECT_EQ(fake().calls.back(), "release 6");

  // Watchers of an area hear of it.
  std::vector<uint8_t> w(area_notif_table::row_size, 0);
  w[0] = 33;
  w[1] = 6;
  store_i32(w.data() + 2, 9);
  insert(server_row::AREA_NOTIF, w);
  fake().put.clear();
  ASSERT_EQ(dispatch(6, 2, abandon_job(33, 6)), 0);
  // Once for the area, once more as its zone changed in the grid.
  auto ev = sent(6, 9, EVENT_TYPE_AREA_SHORT_INFO_CHANGED);
  ASSERT_EQ(ev.size(), 2u);
  for (auto& e : ev) {
    ASSERT_EQ(e.size(), 15u);
    EXPECT_EQ(e[4], 33);
    EXPECT_EQ(e[5], 6);
    EXPECT_EQ(load_u32(e.data() + 6), 0u) << "free now";
    EXPECT_EQ(e[14], 1) << "land";
  }
  EXPECT_EQ(load_u32(ev[1].data() + 10), 2u) << "in the zone of the nearest domain";
}

TEST_F(Rent, PrepayLimitIsStrict) {
  struct {
    uint32_t experience, days;
  } limits[] = {{0, 100},     {1, 100},     {32766, 100},     {32767, 200},
                {65534, 200}, {65535, 400}, {UINT32_MAX, 400}};
  for (auto& l : limits)
    EXPECT_EQ(rent_prepay_limit(l.experience), l.days * 288) << l.experience;

  log_in(1, 1, 1, 10);
  add_area(40, 7, 1);
  ASSERT_EQ(rent(1, 40, 7, 0), RENT_DONE);
  uint32_t paid = domain5_table::rent_of(domain(1).data());
  uint32_t now = day_clock(RENT_UNITS_PER_DAY);
  ASSERT_EQ(paid - now, 288u);
  // Experience 0: 100 days at most, strictly below: 1 + 99 days equals the limit.
  EXPECT_EQ(dispatch(2, 1, pay_job(1, 99)), 0);
  EXPECT_EQ(domain5_table::rent_of(domain(1).data()), paid);
  EXPECT_EQ(dispatch(2, 1, pay_job(1, 0xFFFFFFFFu)), 0) << "no wrap below the limit";
  EXPECT_EQ(domain5_table::rent_of(domain(1).data()), paid);
  EXPECT_EQ(dispatch(2, 1, pay_job(1, 98)), 0);
  EXPECT_EQ(domain5_table::rent_of(domain(1).data()), paid + 98 * 288);
  EXPECT_TRUE(session_records[1].activity_bits.load() & 8u);
  EXPECT_EQ(dispatch(2, 1, pay_job(55, 1)), 0) << "no such domain: nothing";
  EXPECT_TRUE(sent(2, 1, EVENT_TYPE_RENT_AREA).size() <= 1) << "paying is never answered";

  // A member who is no owner: 366 days less the owners' absence.
  EXPECT_EQ(max_prepaid_days(1, 1), 732u);
  log_in(2, 2, 2);
  add_member(1, 2, 3);
  EXPECT_EQ(max_prepaid_days(2, 1), 366u) << "the owner logged in today";
}

TEST_F(Rent, NoPrepayingWhenTheOwnersAreLongGone) {
  set_day_counter(1000);
  add_domain(5, day_clock(RENT_UNITS_PER_DAY) + 10);
  user_key owner = user_sig(7);
  add_user(owner, 1000 - 366);
  add_member(5, 7, RANK_LAND_OWNER);
  log_in(1, 1, 1);
  add_member(5, 1, 2);
  begin();
  EXPECT_EQ(max_prepaid_days(1, 5), 0u);
  end();
  uint32_t before = domain5_table::rent_of(domain(5).data());
  EXPECT_EQ(dispatch(2, 1, pay_job(5, 1)), 0);
  EXPECT_EQ(domain5_table::rent_of(domain(5).data()), before);
  // Seen 300 days ago: 66 days.
  begin();
  std::vector<uint8_t> u(signature2_table::row_size, 0);
  std::memcpy(u.data(), owner.b, 16);
  ASSERT_GE(db_retrieve(tbl(server_row::SIGNATURE2), u, db_equal, "signature"), 0);
  store_u32(u.data() + 120, 700);
  ASSERT_GE(db_update(tbl(server_row::SIGNATURE2), u, "signature"), 0);
  EXPECT_EQ(max_prepaid_days(1, 5), 66u);
  end();
  EXPECT_EQ(dispatch(2, 1, pay_job(5, 1)), 0);
  EXPECT_EQ(domain5_table::rent_of(domain(5).data()), before + 288);
}

TEST_F(Rent, ExpiryWalksTheRentIndex) {
  uint32_t now = day_clock(RENT_UNITS_PER_DAY);
  add_domain(1, now - 1);    // expired
  add_domain(2, now);        // paid until exactly now: kept
  add_domain(3, now - 100);  // expired longest
  add_domain(4, now - 50);   // expired, no area at all
  add_domain(5, now + 288);
  add_area(1, 1, 1, 1);
  add_area(2, 1, 1, 2);
  add_area(3, 1, 1, 3);
  add_area(3, 2, 1, 3);
  add_area(5, 1, 1, 5);
  add_member(1, 1, 6);
  add_member(3, 3, 6);
  add_member(3, 4, 2);
  for (uint32_t d : {1u, 3u, 3u, 5u}) {
    std::vector<uint8_t> c(cheatout_table::row_size, 0);
    store_u32(c.data(), d);
    store_i64(c.data() + 4, LAND_MONEY_NOON + int64_t(count_rows(server_row::CHEATOUT, "dtf")));
    insert(server_row::CHEATOUT, c);
  }
  // A slice whose deadline has passed frees the oldest domain only.
  begin();
  EXPECT_FALSE(expire_unpaid_domains(clock_read_tick() - 1));
  end();
  EXPECT_TRUE(domain(3).empty());
  EXPECT_EQ(area_domain(3, 1), 0u);
  EXPECT_EQ(area_domain(3, 2), 0u);
  EXPECT_FALSE(domain(4).empty());
  EXPECT_EQ(count_rows(server_row::CHEATOUT, "dtf"), 2u);
  begin();
  EXPECT_TRUE(expire_unpaid_domains(clock_read_tick() + 16));
  end();
  EXPECT_TRUE(domain(1).empty());
  EXPECT_TRUE(domain(4).empty()) << "an expired domain without land does not block the index";
  EXPECT_FALSE(domain(2).empty());
  EXPECT_FALSE(domain(5).empty());
  EXPECT_EQ(area_domain(1, 1), 0u);
  EXPECT_EQ(area_quotas_table::rentable_of(area(1, 1).data()), 1);
  EXPECT_EQ(area_domain(2, 1), 2u);
  EXPECT_EQ(count_rows(server_row::MEMBERS2, "primary"), 0u);
  EXPECT_EQ(count_rows(server_row::CHEATOUT, "dtf"), 1u) << "domain 5's stays";
  // The clock walks on: domain 2 is due at the next unit.
  manual_clock_set_stamp(LAND_MONEY_NOON + ONE_DAY / 288);
  begin();
  EXPECT_TRUE(expire_unpaid_domains(clock_read_tick() + 16));
  end();
  EXPECT_TRUE(domain(2).empty());
  EXPECT_FALSE(domain(5).empty());
}

// An abandoned area takes its objects along; the domain loses its listing
// with the area of its landing position and goes whole with its last area.
TEST_F(Rent, AbandonedAreasTakeTheirObjectsAndTheLastOneTheDomain) {
  log_in(1, 1, 1, 10);
  for (uint8_t x = 40; x < 43; x++) add_area(x, 7, 1);
  ASSERT_EQ(rent(1, 40, 7, 0), RENT_DONE);  // domain 1
  ASSERT_EQ(rent(1, 41, 7, 1), RENT_DONE);
  ASSERT_EQ(rent(1, 42, 7, 1), RENT_DONE);
  add_member(1, 5, 3);

  // The domain lands in 40,7, is listed and names four stored containers.
  const uint8_t photo[16] = {1}, wallpaper[16] = {2}, sky[16] = {3}, ground[16] = {4};
  const uint8_t bytes[8] = {9, 9, 9};
  begin();
  for (auto [typ, sign] : {std::pair{CONTAINER_PHOTO, photo}, {CONTAINER_PHOTO, wallpaper},
                           {CONTAINER_TEXTURE, sky}, {CONTAINER_TEXTURE, ground}}) {
    ASSERT_TRUE(store_container(typ, sign, 0, bytes));
    update_server_container_references(typ, sign, true);
  }
  end();
  std::vector<uint8_t> d = domain(1);
  ASSERT_FALSE(d.empty());
  domain5_table::set_listed(d.data(), 1);
  domain5_table::set_has_landing(d.data(), 1);
  store_u32(d.data() + domain5_table::landing.offset, uint32_t(40) << 24 | 5000);
  store_u32(d.data() + domain5_table::landing.offset + 4, uint32_t(7) << 24 | 6000);
  std::memcpy(d.data() + domain5_table::photo.offset, photo, 16);
  std::memcpy(d.data() + domain5_table::wallpaper.offset, wallpaper, 16);
  std::memcpy(d.data() + DOMAIN_ENVIRONMENT_OFFSET, sky, 16);
  std::memcpy(d.data() + DOMAIN_ENVIRONMENT_OFFSET + 16, ground, 16);
  begin();
  ASSERT_EQ(db_update(tbl(server_row::DOMAIN5), d, "primary"), 0);
  end();
  search_index().entries.push_back({{}, 1, 1, 1.0f, 0});
  std::memcpy(search_index().entries.back().kerova_id, server_identifier, 8);
  search_index().cells.push_back(0);
  std::vector<uint8_t> topic(topic_table::row_size, 0);
  store_u32(topic.data(), 1);
  insert(server_row::TOPIC, topic);
  set_domain_forum_remover(remove_domain_forum);  // as the server's start does

  // Live objects in 41,7 (numbers 0 and 1) and 40,7; a watcher of 41,7.
  auto add_object = [&](uint8_t x, uint16_t nr, uint32_t id) {
    std::vector<uint8_t> o(object4_table::row_size, 0);
    o[0] = x;
    o[1] = 7;
    o[2] = 1;
    store_u16(o.data() + 3, nr);
    store_u32(o.data() + 6, id);
    insert(server_row::OBJECT4, o);
  };
  add_object(41, 0, 100);
  add_object(41, 1, 101);
  add_object(40, 0, 102);
  std::vector<uint8_t> a = area(41, 7);
  store_u32(a.data() + area_quota_row::used, 30);
  begin();
  ASSERT_EQ(db_update(tbl(server_row::AREA_QUOTAS), a, "area"), 0);
  end();
  std::vector<uint8_t> w(area_notif_table::row_size, 0);
  w[0] = 41;
  w[1] = 7;
  store_i32(w.data() + 2, 9);
  insert(server_row::AREA_NOTIF, w);
  auto live = [&](uint32_t id) {
    uint8_t k[4];
    store_u32(k, id);  // page 0
    std::vector<uint8_t> o = row(server_row::OBJECT4, k, 4, "id", object4_table::id.offset);
    return !o.empty() && o[object4_table::exists.offset] == 1;
  };

  fake().put.clear();
  ASSERT_EQ(dispatch(6, 1, abandon_job(41, 7)), 0);
  EXPECT_FALSE(live(100));
  EXPECT_FALSE(live(101));
  EXPECT_TRUE(live(102)) << "another area's object stays";
  auto gone = sent(6, 9, EVENT_TYPE_DELETE_OBJECTS);
  ASSERT_EQ(gone.size(), 1u);
  const uint8_t everything[6] = {41, 7, 0, 0, 0xFF, 0xFF};  // area, run (0, 65535)
  ASSERT_EQ(gone[0].size(), 10u);
  EXPECT_EQ(std::memcmp(gone[0].data() + 4, everything, 6), 0);
  a = area(41, 7);
  EXPECT_EQ(area_quotas_table::domain_id_of(a.data()), 0u);
  EXPECT_EQ(load_u32(a.data() + area_quota_row::used), 0u) << "the objects went";
  EXPECT_EQ(area_quotas_table::rentable_of(a.data()), 1) << "it can be rented again";
  EXPECT_EQ(area_quotas_table::state_of(a.data()), 1) << "still land";
  d = domain(1);
  EXPECT_EQ(domain5_table::listed_of(d.data()), 1) << "not the landing area";

  // The landing area: the domain stays without its listing and search entry.
  ASSERT_EQ(dispatch(6, 1, abandon_job(40, 7)), 0);
  EXPECT_FALSE(live(102));
  d = domain(1);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(domain5_table::listed_of(d.data()), 0);
  EXPECT_EQ(domain5_table::has_landing_of(d.data()), 0);
  EXPECT_GT(load_i64(d.data() + domain5_table::change_time.offset), 0);
  auto indexed = [] {
    for (const domain_index_entry& e : search_index().entries)
      if (e.domain == 1 && std::memcmp(e.kerova_id, server_identifier, 8) == 0) return true;
    return false;
  };
  EXPECT_FALSE(indexed());
  begin();
  EXPECT_EQ(container_reference_count(CONTAINER_PHOTO, photo), 1);
  end();

  // The last area: the domain goes with its containers, members and forum.
  ASSERT_EQ(dispatch(6, 1, abandon_job(42, 7)), 0);
  EXPECT_TRUE(domain(1).empty());
  EXPECT_EQ(count_rows(server_row::MEMBERS2, "primary"), 0u);
  EXPECT_EQ(count_rows(server_row::TOPIC, "topic"), 0u);
  begin();
  for (auto [typ, sign] : {std::pair{CONTAINER_PHOTO, photo}, {CONTAINER_PHOTO, wallpaper},
                           {CONTAINER_TEXTURE, sky}, {CONTAINER_TEXTURE, ground}})
    EXPECT_EQ(container_reference_count(typ, sign), 0) << int(typ) << " " << int(sign[0]);
  end();
  set_domain_forum_remover(nullptr);
}

TEST_F(Rent, MalformedAndEarlyJobs) {
  add_area(50, 8, 1);
  // Not logged in: the session is dropped and nothing changes.
  fake().in_use[6] = true;
  EXPECT_LT(dispatch(2, 6, rent_job(50, 8, 0)), 0);
  EXPECT_LT(dispatch(2, 6, pay_job(1, 1)), 0);
  EXPECT_LT(dispatch(6, 6, abandon_job(50, 8)), 0);
  EXPECT_LT(dispatch(6, 6, reassign_job(50, 8, 1)), 0);
  log_in(1, 1, 1);
  std::vector<uint8_t> short_rent = rent_job(50, 8, 0);
  short_rent.pop_back();
  std::vector<uint8_t> long_pay = pay_job(1, 1);
  long_pay.push_back(0);
  std::vector<uint8_t> long_abandon = abandon_job(50, 8);
  long_abandon.push_back(0);
  EXPECT_LT(dispatch(2, 1, short_rent), 0);
  EXPECT_LT(dispatch(2, 1, long_pay), 0);
  EXPECT_LT(dispatch(6, 1, long_abandon), 0);
  EXPECT_EQ(count_rows(server_row::DOMAIN5, "primary"), 0u);
  EXPECT_EQ(area_domain(50, 8), 0u);
  EXPECT_EQ(allowance(1), 4);
}

}  // namespace
