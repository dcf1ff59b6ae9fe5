// Members, ranks and roles over a real server database: the rank rules
// with join-time ties, adding oneself, twelve-hour bans and their end on
// the manual clock, the lists with their entry sizes, and the role entry.
#include "community_fixture.h"
#include "server/members.h"
#include "server/server_state.h"
#include "server/server_steps.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"

namespace {

constexpr uint32_t DOMAIN = 77;

class Members : public Community {
 protected:
  void SetUp() override {
    Community::SetUp();
    // Domain 77 owns area (130, 131); its landing point lies there.
    std::vector<uint8_t> d(domain5_table::row_size, 0);
    domain5_table::set_domain_id(d.data(), DOMAIN);
    store_u16(d.data() + domain5_table::name, u'H');
    domain5_table::set_rent(d.data(), day_clock() + 288);
    domain5_table::set_has_landing(d.data(), 1);
    store_u32(d.data() + domain5_table::landing, (130u << 24) + 1000);
    store_u32(d.data() + domain5_table::landing + 4, (131u << 24) + 2000);
    store_u32(d.data() + domain5_table::landing + 8, 3000);
    d[398] = 5;
    insert(server_row::DOMAIN5, d);
    area(130, 131, DOMAIN);
  }
  uint32_t day_clock() {
    EXPECT_GE(db_begin_transaction(server_database), 0);
    uint32_t t = get_server_day_clock(288);
    EXPECT_GE(db_end_transaction(server_database), 0);
    return t;
  }
  void area(uint8_t x, uint8_t y, uint32_t domain) {
    std::vector<uint8_t> a(area_quotas_table::row_size, 0);
    area_quotas_table::set_x(a.data(), x);
    area_quotas_table::set_y(a.data(), y);
    std::vector<uint8_t> old = a;
    area_quotas_table::set_domain_id(a.data(), domain);
    area_quotas_table::set_state(a.data(), 1);
    if (read(server_row::AREA_QUOTAS, old, "area")) {
      ASSERT_GE(db_begin_transaction(server_database), 0);
      EXPECT_EQ(db_update(server_tables[server_row::AREA_QUOTAS], a, "area"), 0);
      ASSERT_GE(db_end_transaction(server_database), 0);
    } else {
      insert(server_row::AREA_QUOTAS, a);
    }
  }
  void member(uint32_t domain, const uint8_t* sig, int8_t rank, uint32_t join,
              uint32_t expire = 0) {
    std::vector<uint8_t> m(members2_table::row_size, 0);
    members2_table::set_domain_id(m.data(), domain);
    std::memcpy(m.data() + members2_table::signature, sig, 16);
    members2_table::set_rank(m.data(), rank);
    members2_table::set_join_time(m.data(), join);
    members2_table::set_expire(m.data(), expire);
    insert(server_row::MEMBERS2, m);
  }
  // The row, or an empty vector.
  std::vector<uint8_t> stored_row(uint32_t domain, const uint8_t* sig) {
    std::vector<uint8_t> m(members2_table::row_size, 0);
    members2_table::set_domain_id(m.data(), domain);
    std::memcpy(m.data() + members2_table::signature, sig, 16);
    if (!read(server_row::MEMBERS2, m, "primary")) m.clear();
    return m;
  }
  int rank_of(uint32_t domain, const uint8_t* sig) {
    auto m = stored_row(domain, sig);
    return m.empty() ? 99 : members2_table::rank_of(m.data());
  }
  std::vector<uint8_t> rank_job(uint32_t domain, const uint8_t* target, int8_t rank) {
    std::vector<uint8_t> j(25);
    store_u32(j.data(), REQUEST_TYPE_CHANGE_MEMBER_RANK);
    store_u32(j.data() + 4, domain);
    std::memcpy(j.data() + 8, target, 16);
    j[24] = uint8_t(rank);
    return j;
  }
  std::vector<uint8_t> member_job(uint32_t type, uint32_t domain, const uint8_t* target,
                                  uint32_t tag = 0) {
    std::vector<uint8_t> j(28);
    store_u32(j.data(), type);
    store_u32(j.data() + 4, domain);
    std::memcpy(j.data() + 8, target, 16);
    store_u32(j.data() + 24, tag);
    return j;
  }
};

TEST(MemberRules, OutrankingAndRemoval) {
  struct c {
    int8_t actor;
    uint32_t actor_join;
    int8_t target;
    uint32_t target_join;
    bool outranks;
  };
  const c cases[] = {
      {4, 10, 4, 20, true},   {4, 20, 4, 10, false}, {4, 10, 4, 10, false}, {2, 5, 1, 1, true},
      {1, 0, 0, 9, false},    {0, 0, 0, 9, false},   {3, 9, -1, 0, true},   {2, 0, -1, 9, false},
      {6, 50, 5, 1, true},    {5, 1, 6, 50, false},  {2, 0x80000000u, 2, 1, false},
      {2, 1, 2, 0x80000000u, true}};
  for (const c& x : cases)
    EXPECT_EQ(member_outranks(x.actor, x.actor_join, x.target, x.target_join), x.outranks)
        << int(x.actor) << "/" << x.actor_join << " on " << int(x.target) << "/" << x.target_join;
  const uint8_t me[16] = {1}, other[16] = {2};
  EXPECT_TRUE(member_may_remove(me, 0, 5, me, 0, 5)) << "a visitor may leave";
  EXPECT_TRUE(member_may_remove(me, 5, 5, me, 5, 5));
  EXPECT_FALSE(member_may_remove(me, 6, 5, me, 6, 5)) << "a land owner cannot leave";
  EXPECT_FALSE(member_may_remove(me, -1, 5, me, -1, 5)) << "a ban cannot be left";
  EXPECT_TRUE(member_may_remove(other, 1, 5, me, 2, 9));
  EXPECT_FALSE(member_may_remove(other, 2, 5, me, 2, 9));
}

TEST_F(Members, EqualRanksGoToTheEarlierJoinAndManagersPromoteOnlyUpToThemselves) {
  log_in(0, u"Early");
  log_in(1, u"Late");
  log_in(2, u"Manager");
  log_in(3, u"Visitor");
  member(DOMAIN, signature(0), 4, 100);
  member(DOMAIN, signature(1), 4, 200);
  member(DOMAIN, signature(2), 2, 50);
  member(DOMAIN, signature(3), 0, 60);
  EXPECT_EQ(send(2, 1, rank_job(DOMAIN, signature(0), 1)), 0);
  EXPECT_EQ(rank_of(DOMAIN, signature(0)), 4) << "the later one may not";
  EXPECT_EQ(send(2, 0, rank_job(DOMAIN, signature(1), 3)), 0);
  EXPECT_EQ(rank_of(DOMAIN, signature(1)), 3);
  EXPECT_NE(session_records[0].activity_bits.load() & 0x20000u, 0u);
  EXPECT_EQ(send(2, 2, rank_job(DOMAIN, signature(3), 3)), 0);
  EXPECT_EQ(rank_of(DOMAIN, signature(3)), 0) << "not above the manager's own rank";
  EXPECT_EQ(send(2, 2, rank_job(DOMAIN, signature(3), 2)), 0);
  EXPECT_EQ(rank_of(DOMAIN, signature(3)), 2);
  // The target's session learns its new rank in the enter information.
  auto info = jobs_to(3, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  ASSERT_EQ(info.size(), 1u) << "a refused change tells nobody";
  ASSERT_EQ(info.back().size(), 251u);
  EXPECT_EQ(load_u32(info.back().data() + 4), DOMAIN);
  EXPECT_EQ(int8_t(info.back()[8]), 2);
  EXPECT_EQ(load_u16(info.back().data() + 4 + 183), u'H');
}

TEST_F(Members, AnAdministratorSetsAnyRankWithinTheRankRange) {
  log_in(0, u"Admin");
  log_in(1, u"Owner");
  member(DOMAIN, signature(0), 0, 500);
  member(DOMAIN, signature(1), 6, 1);
  session_records[0].privileged_flags[PRIVILEGE_ADMINISTRATOR] = 1;
  EXPECT_EQ(send(2, 0, rank_job(DOMAIN, signature(1), 3)), 0);
  EXPECT_EQ(rank_of(DOMAIN, signature(1)), 3) << "on a land owner";
  EXPECT_EQ(send(2, 0, rank_job(DOMAIN, signature(0), 6)), 0);
  EXPECT_EQ(rank_of(DOMAIN, signature(0)), 6) << "above its own";
  for (int8_t bad : {int8_t(-2), int8_t(7), int8_t(-128), int8_t(127)}) {
    EXPECT_EQ(send(2, 0, rank_job(DOMAIN, signature(1), bad)), 0);
    EXPECT_EQ(rank_of(DOMAIN, signature(1)), 3) << int(bad);
  }
}

TEST_F(Members, TwelveHourBansKeepTheirFirstEndAndEndOnTheWorldTick) {
  log_in(0, u"Officer");
  log_in(1, u"Rowdy");
  member(DOMAIN, signature(0), 3, 1);
  member(DOMAIN, signature(1), 1, 2);
  const uint32_t start = day_clock();
  EXPECT_EQ(send(2, 0, rank_job(DOMAIN, signature(1), -1)), 0);
  auto banned = stored_row(DOMAIN, signature(1));
  ASSERT_FALSE(banned.empty());
  EXPECT_EQ(members2_table::rank_of(banned.data()), -1);
  EXPECT_EQ(members2_table::expire_of(banned.data()), start + 144);
  // Lifted and banned again within the twelve hours: the first end stays.
  manual_clock_advance_ms(3600 * 1000);
  EXPECT_EQ(send(2, 0, rank_job(DOMAIN, signature(1), 0)), 0);
  EXPECT_EQ(send(2, 0, rank_job(DOMAIN, signature(1), -1)), 0);
  EXPECT_EQ(members2_table::expire_of(stored_row(DOMAIN, signature(1)).data()), start + 144);
  // A member manager cannot act on a banned member.
  log_in(2, u"Manager");
  member(DOMAIN, signature(2), 2, 0);
  EXPECT_EQ(send(2, 2, rank_job(DOMAIN, signature(1), 0)), 0);
  EXPECT_EQ(rank_of(DOMAIN, signature(1)), -1);
  EXPECT_EQ(send(2, 1, member_job(REQUEST_TYPE_DELETE_MEMBER, DOMAIN, signature(1))), 0);
  EXPECT_EQ(rank_of(DOMAIN, signature(1)), -1) << "a ban is not left by leaving";

  auto tick = [&] {
    ASSERT_GE(db_begin_transaction(server_database), 0);
    expire_domain_bans();
    ASSERT_GE(db_end_transaction(server_database), 0);
  };
  clear_sent();
  manual_clock_advance_ms(10 * 3600 * 1000);  // 11 hours after the ban
  tick();
  EXPECT_EQ(rank_of(DOMAIN, signature(1)), -1);
  EXPECT_TRUE(jobs_to(1, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED).empty());
  manual_clock_advance_ms(3600 * 1000);  // now exactly at the end
  tick();
  EXPECT_EQ(rank_of(DOMAIN, signature(1)), 99) << "the banned member is no member any more";
  EXPECT_EQ(jobs_to(1, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED).size(), 1u);
  EXPECT_EQ(rank_of(DOMAIN, signature(0)), 3);

  // A ban after the old one ended starts twelve new hours.
  member(DOMAIN, signature(1), 1, 3, start + 144);
  manual_clock_advance_ms(3600 * 1000);
  const uint32_t later = day_clock();
  EXPECT_EQ(send(2, 0, rank_job(DOMAIN, signature(1), -1)), 0);
  EXPECT_EQ(members2_table::expire_of(stored_row(DOMAIN, signature(1)).data()), later + 144);
}

TEST_F(Members, AnyoneAddsItselfAsVisitorOnlyManagersAddOthers) {
  log_in(0, u"Self");
  log_in(1, u"Resident");
  log_in(2, u"Friend");
  member(DOMAIN, signature(1), 1, 7);
  EXPECT_EQ(send(2, 0, member_job(REQUEST_TYPE_ADD_MEMBER, DOMAIN, signature(0), 0xAB)), 0);
  EXPECT_EQ(rank_of(DOMAIN, signature(0)), 0);
  auto added = jobs_to(0, EVENT_TYPE_MEMBER_ADDED);
  ASSERT_EQ(added.size(), 1u);
  ASSERT_EQ(added[0].size(), 141u);
  EXPECT_EQ(load_u32(added[0].data() + 4), DOMAIN);
  EXPECT_EQ(load_u32(added[0].data() + 8), 0xABu);
  EXPECT_EQ(std::memcmp(added[0].data() + 12, signature(0), 16), 0);
  EXPECT_EQ(load_u16(added[0].data() + 28), u'S') << "current name";
  EXPECT_EQ(int8_t(added[0][12 + 120]), 0);
  EXPECT_EQ(load_u32(added[0].data() + 12 + 121), day_clock()) << "join time";
  EXPECT_EQ(load_u32(added[0].data() + 12 + 125), 45000u) << "last login day";
  auto row = stored_row(DOMAIN, signature(0));
  EXPECT_EQ(members2_table::has_arrival_of(row.data()), 1) << "the landing point is copied";
  EXPECT_EQ(load_u32(row.data() + members2_table::arrival), (130u << 24) + 1000);
  // Adding again changes nothing and answers nothing.
  clear_sent();
  EXPECT_EQ(send(2, 0, member_job(REQUEST_TYPE_ADD_MEMBER, DOMAIN, signature(0))), 0);
  EXPECT_TRUE(jobs_to(0, EVENT_TYPE_MEMBER_ADDED).empty());
  // A resident may not add others; a domain that does not exist adds nobody.
  EXPECT_EQ(send(2, 1, member_job(REQUEST_TYPE_ADD_MEMBER, DOMAIN, signature(2))), 0);
  EXPECT_EQ(rank_of(DOMAIN, signature(2)), 99);
  EXPECT_EQ(send(2, 2, member_job(REQUEST_TYPE_ADD_MEMBER, 999, signature(2))), 0);
  EXPECT_EQ(rank_of(999, signature(2)), 99);
  // Leaving as a visitor.
  EXPECT_EQ(send(2, 0, member_job(REQUEST_TYPE_DELETE_MEMBER, DOMAIN, signature(0))), 0);
  EXPECT_EQ(rank_of(DOMAIN, signature(0)), 99);
}

TEST_F(Members, A450MemberDomainIsListedInPagesOf200And200And50) {
  log_in(0, u"Reader");
  uint8_t sig[16] = {};
  for (int i = 0; i < 450; i++) {
    store_u32(sig, uint32_t(i) * 7919u);
    sig[15] = 0xEE;
    member(DOMAIN, sig, int8_t(i % 7), uint32_t(i));
  }
  std::vector<uint8_t> after(16, 0);
  std::vector<size_t> pages;
  size_t total = 0;
  for (int page = 0; page < 4; page++) {
    clear_sent();
    ASSERT_EQ(send(4, 0, member_job(REQUEST_TYPE_GET_MEMBERS, DOMAIN, after.data(), 9)), 0);
    auto replies = jobs_to(0, EVENT_TYPE_GET_MEMBERS);
    ASSERT_EQ(replies.size(), 1u);
    const auto& r = replies[0];
    uint32_t n = load_u32(r.data() + 12);
    ASSERT_EQ(r.size(), 16u + 129u * n);
    EXPECT_EQ(load_u32(r.data() + 8), 9u);
    pages.push_back(n);
    total += n;
    if (n == 0) break;
    const uint8_t* last = r.data() + 16 + 129 * (n - 1);
    EXPECT_EQ(load_u16(last + 16), u'(') << "no user record: (unknown)";
    EXPECT_EQ(load_u16(last + 68), u'(');
    EXPECT_EQ(load_u32(last + 125), 0u);
    after.assign(last, last + 16);
  }
  EXPECT_EQ(pages, (std::vector<size_t>{200, 200, 50, 0}));
  EXPECT_EQ(total, 450u);
}

TEST_F(Members, RolesComeHighestRankFirstWithoutBansAndWithTheirTeleportPoint) {
  log_in(0, u"Roles");
  // Domains 78 (rank 6, no landing, area 140,141), 79 (rank 6), 80 (rank -1).
  for (uint32_t d : {78u, 79u, 80u}) {
    std::vector<uint8_t> row(domain5_table::row_size, 0);
    domain5_table::set_domain_id(row.data(), d);
    domain5_table::set_rent(row.data(), 0);  // already due
    insert(server_row::DOMAIN5, row);
    area(uint8_t(140 + d - 78), uint8_t(141 + d - 78), d);
  }
  member(DOMAIN, signature(0), 2, 10);
  member(78, signature(0), 6, 11);
  member(79, signature(0), 6, 12);
  member(80, signature(0), -1, 13, 99999);
  std::vector<uint8_t> job(8);
  store_u32(job.data(), REQUEST_TYPE_GET_MY_ROLES);
  store_u32(job.data() + 4, 1);
  ASSERT_EQ(send(4, 0, job), 0);
  auto r = jobs_to(0, EVENT_TYPE_GET_MY_ROLES);
  ASSERT_EQ(r.size(), 1u);
  uint32_t n = load_u32(r[0].data() + 16);
  ASSERT_EQ(n, 3u);
  ASSERT_EQ(r[0].size(), 20u + 370u * n);
  EXPECT_EQ(load_u32(r[0].data() + 4), 1u);
  EXPECT_EQ(std::memcmp(r[0].data() + 8, server_identifier, 8), 0);
  const uint8_t* e = r[0].data() + 20;
  EXPECT_EQ(load_u32(e + 8), 79u) << "equal ranks: highest domain first";
  EXPECT_EQ(load_u32(e + 370 + 8), 78u);
  EXPECT_EQ(load_u32(e + 740 + 8), DOMAIN);
  EXPECT_EQ(int8_t(e[740 + 12]), 2);
  EXPECT_EQ(e[740 + 15], 5) << "the access byte";
  // Teleport points: the landing point in the domain, else the first area's centre.
  EXPECT_EQ(load_u32(e + 740 + 352), (130u << 24) + 1000);
  EXPECT_EQ(load_u32(e + 370 + 352), (140u << 24) + 0x800000u);
  EXPECT_EQ(load_u32(e + 370 + 356), (141u << 24) + 0x800000u);
  EXPECT_EQ(load_u32(e + 370 + 360), 0xFD8400u);
  // Rent end in five-minute units: due rent is one day back; paid rent ahead.
  date_time_record utc{};
  get_utc_date_time(utc);
  uint32_t first = uint32_t(date_to_day_number(utc.day, utc.month, utc.year)) * 288 +
                   uint32_t(utc.hour) * 12 + uint32_t(utc.minute) / 5;
  EXPECT_EQ(load_u32(e + 370 + 366), first - 288);
  EXPECT_EQ(load_u32(e + 740 + 366), first + 288);
  // The pushed entry after renting.
  clear_sent();
  ASSERT_GE(db_begin_transaction(server_database), 0);
  EXPECT_EQ(send_role_entry(DOMAIN, 0), 0);
  EXPECT_EQ(send_role_entry(80, 0), 1) << "a ban has no role";
  EXPECT_EQ(send_role_entry(555, 0), 1);
  ASSERT_GE(db_end_transaction(server_database), 0);
  auto pushed = jobs_to(0, EVENT_TYPE_GET_MY_ROLES);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].size(), 390u);
  EXPECT_EQ(load_u32(pushed[0].data() + 4), 2u);
}

TEST_F(Members, NearbyMembersAreThoseWithinOnePointTwentyEightKilometres) {
  log_in(0, u"Centre");
  place(0, 0);
  log_in(1, u"Near");
  place(1, 500);
  log_in(2, u"Far");
  place(2, 1300);
  log_in(3, u"Stranger");
  place(3, 10);
  log_in(4, u"Banned");
  place(4, 20);
  log_in(5, u"Silent");
  place(5, 30);
  session_records[5].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  for (int s : {0, 1, 2, 5}) member(DOMAIN, signature(s), 1, uint32_t(s));
  member(DOMAIN, signature(4), -1, 4, 1);
  std::vector<uint8_t> job(12);
  store_u32(job.data(), REQUEST_TYPE_GET_NEARBY_MEMBERS);
  store_u32(job.data() + 4, DOMAIN);
  store_u32(job.data() + 8, 3);
  ASSERT_EQ(send(4, 0, job), 0);
  auto r = jobs_to(0, EVENT_TYPE_GET_NEARBY_MEMBERS);
  ASSERT_EQ(r.size(), 1u);
  uint32_t n = load_u32(r[0].data() + 12);
  ASSERT_EQ(r[0].size(), 16u + 124u * n);
  std::vector<std::pair<int, uint32_t>> got;
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t* e = r[0].data() + 16 + 124 * i;
    got.push_back({e[0] - 1, load_u32(e + 120)});
    EXPECT_EQ(std::memcmp(e + 16, session_records[e[0] - 1].name_block, 104), 0);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, 0);
  EXPECT_EQ(got[0].second, 0u) << "the caller is included";
  EXPECT_EQ(got[1].first, 1);
  EXPECT_NEAR(double(got[1].second), 50000.0, 2.0) << "centimetres";
  EXPECT_EQ(got[2].first, 4) << "a banned member still counts";
}

TEST_F(Members, RequestsBeforeTheLoginOrOfTheWrongSizeChangeNothing) {
  log_in(0, u"Owner");
  member(DOMAIN, signature(0), 6, 1);
  log_in(1, u"Early");
  session_records[1].state = SESSION_CHALLENGE_SENT;
  EXPECT_LT(send(2, 1, member_job(REQUEST_TYPE_ADD_MEMBER, DOMAIN, signature(1))), 0);
  EXPECT_LT(send(2, 1, rank_job(DOMAIN, signature(0), 0)), 0);
  EXPECT_LT(send(2, 1, member_job(REQUEST_TYPE_DELETE_MEMBER, DOMAIN, signature(0))), 0);
  EXPECT_LT(send(4, 1, member_job(REQUEST_TYPE_GET_MEMBERS, DOMAIN, signature(0))), 0);
  auto j = rank_job(DOMAIN, signature(0), 0);
  j.push_back(0);
  EXPECT_LT(send(2, 0, j), 0);
  auto k = member_job(REQUEST_TYPE_DELETE_MEMBER, DOMAIN, signature(0));
  k.pop_back();
  EXPECT_LT(send(2, 0, k), 0);
  EXPECT_EQ(rank_of(DOMAIN, signature(0)), 6);
  EXPECT_EQ(count_rows(server_row::MEMBERS2, "primary"), 1u);
  EXPECT_TRUE(fake().put.empty());
}

}  // namespace
