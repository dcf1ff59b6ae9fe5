// The land and domain information replies byte by byte, the domain settings
// change with its mask, and the enter info of entered domains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "tables/domain_notif_table.h"
#include "tables/ext2_dom_table.h"
#include "tables/message_table.h"
#include "tables/msg_data_table.h"
#include "tables/script_queue3_table.h"
#include "tables/server_url2_table.h"
#include "tables/topic_table.h"
#include "world/domain_forum.h"
#include "world/domain_info_replies.h"
#include "world/domain_membership.h"
#include "world/domain_search.h"
#include "world/land_map.h"
#include "land_domain_fixture.h"

namespace {

const uint8_t alice[16] = {0xA1, 1};
const uint8_t bob[16] = {0xB0, 2};
const uint8_t carol[16] = {0xC0, 3};
const uint8_t own_id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t far_id[8] = {9, 9, 9, 9, 9, 9, 9, 9};

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return b; }

TEST(DomainInfoReplies, AreaInfo) {
  land_domain_world w;
  w.area(3, 4, 17, 5, 1234, 200, 8.0f, 1000);
  w.area(5, 5, 0, 8);
  w.add_domain(land_domain_world::domain_row(17, u"Harbour", 5000));
  w.add_domain(land_domain_world::domain_row(18, u"Expired", 900));
  w.area(6, 6, 18);
  uint8_t out[AREA_INFO_EVENT_SIZE];
  struct {
    uint8_t x, y;
    std::vector<at_bytes> want;
  } cases[] = {
      // Rented: name, quota 1234 of 200 + 1000, rent 5000 - 1288, score a day decayed.
      {3, 4, {{0, u32b(EVENT_TYPE_GET_AREA_INFO)}, {4, bytes({3, 4})}, {6, u32b(17)},
              {10, text16(u"Harbour", 64)}, {74, u32b(1234)}, {78, u32b(1200)}, {82, bytes({1, 1})},
              {84, u32b(5000 - 1288)}, {88, bytes({5})}, {89, f32b(4.0f)}}},
      // Free land.
      {5, 5, {{0, u32b(EVENT_TYPE_GET_AREA_INFO)}, {4, bytes({5, 5})}, {78, u32b(1000)},
              {82, bytes({1, 1})}, {88, bytes({8})}}},
      // Sea without a row: domain 0, land 0, limit 1000, score 0.
      {9, 9, {{0, u32b(EVENT_TYPE_GET_AREA_INFO)}, {4, bytes({9, 9})}, {78, u32b(1000)}}},
      // A domain whose rent expired shows 0 remaining.
      {6, 6, {{0, u32b(EVENT_TYPE_GET_AREA_INFO)}, {4, bytes({6, 6})}, {6, u32b(18)},
              {10, text16(u"Expired", 64)}, {78, u32b(1000)}, {82, bytes({1, 1})}}},
  };
  for (const auto& c : cases) {
    build_area_info_event(c.x, c.y, 1288, out);
    expect_reply(out, sizeof out, c.want, "area info");
  }
}

TEST(DomainInfoReplies, MyDomainsAreTheOwnedOnesUpToSixtyFour) {
  land_domain_world w;
  for (uint32_t d = 100; d < 165; d++) {  // 65 domains, added from the highest id down
    uint32_t id = 264 - d;
    w.add_domain(land_domain_world::domain_row(id, u"D", id == 100 ? 2000 : 0));
    w.member(id, alice, 6);
  }
  w.member(300, alice, 5);  // a manager, not an owner
  w.add_domain(land_domain_world::domain_row(300, u"Managed"));
  w.member(100, bob, 1);
  std::vector<uint8_t> out(MY_DOMAINS_EVENT_SIZE);
  build_my_domains_event(alice, 11, 22, 1000, out.data());
  std::vector<at_bytes> want = {{0, u32b(EVENT_TYPE_GET_MY_DOMAINS)}, {4, u32b(11)},
                                {8, u32b(22)}, {12, u32b(64)}};
  for (uint32_t i = 0; i < 64; i++) {
    want.push_back({16 + 72 * i, u32b(100 + i)});
    want.push_back({20 + 72 * i, text16(u"D", 64)});
  }
  want.push_back({16 + 68, u32b(1000)});  // domain 100: rent 2000 at 1000
  expect_reply(out.data(), out.size(), want, "64 lowest ids");
  build_my_domains_event(bob, 1, 2, 1000, out.data());
  expect_reply(out.data(), out.size(),
               {{0, u32b(EVENT_TYPE_GET_MY_DOMAINS)}, {4, u32b(1)}, {8, u32b(2)}},
               "a member who owns nothing");
}

TEST(DomainInfoReplies, DomainInfo) {
  land_domain_world w;
  std::vector<uint8_t> d = land_domain_world::domain_row(40, u"Meadow", 3000);
  put_utf16(d.data() + domain5_table::text, u"green");
  domain5_table::set_listed(d.data(), 1);
  domain5_table::set_has_landing(d.data(), 1);
  for (int i = 0; i < 14; i++) d[domain5_table::landing.offset + i] = uint8_t(0x30 + i);
  domain5_table::set_score(d.data(), 6.0f);
  domain5_table::set_score_clock(d.data(), 424);  // 6 at 424 is 3 at 712
  uint8_t photo[16] = {0x77, 7};
  std::memcpy(d.data() + domain5_table::photo, photo, 16);
  for (int i = 0; i < 11; i++) d[domain5_table::settings.offset + i] = uint8_t(0x60 + i);
  d[domain5_table::blocked.offset] = 1;
  std::memcpy(d.data() + domain5_table::admin_signature, carol, 16);
  w.add_domain(d);
  w.user(carol, u"Admin", 0);
  w.user(alice, u"Owner", 100);
  w.area(1, 1, 40, 8);  // price 160
  w.area(1, 2, 40, 2);  // price 220
  w.area(7, 7, 41, 0);  // another domain
  w.member(40, alice, 6, 555);
  w.member(40, bob, 2, 777);
  uint8_t out[DOMAIN_INFO_EVENT_SIZE];
  std::vector<at_bytes> common = {
      {0, u32b(EVENT_TYPE_GET_DOMAIN_INFO)},
      {4, u32b(40)},
      {8, text16(u"Meadow", 64)},
      {72, text16(u"green", 256)},
      {328, std::vector<uint8_t>(photo, photo + 16)},
      {344, std::vector<uint8_t>(photo, photo + 16)},  // no wallpaper: the photo
      {360, bytes({1, 1, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                   0x3C, 0x3D})},
      {376, u32b(3000 - 712)},
      {380, u32b(2)},
      {384, f32b(3.0f)},
      {388, u32b(380)},
      {398, bytes({0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 1, 0x6A})},
      {413, bytes({'A', 'd', 'm', 'i', 'n'})},
      {445, u32b(0xABCD)},
  };
  // The owner: rank 6, member, joined 555, always 732 days.
  ASSERT_TRUE(build_domain_info_event(alice, 40, 0xABCD, 712, 200, out));
  std::vector<at_bytes> want = common;
  want.push_back({392, bytes({6, 1})});
  want.push_back({394, u32b(555)});
  want.push_back({409, u32b(732)});
  expect_reply(out, sizeof out, want, "owner");
  // Bob: the owner logged in 100 days before day 200.
  ASSERT_TRUE(build_domain_info_event(bob, 40, 0xABCD, 712, 200, out));
  want = common;
  want.push_back({392, bytes({2, 1})});
  want.push_back({394, u32b(777)});
  want.push_back({409, u32b(266)});
  expect_reply(out, sizeof out, want, "member");
  // A stranger, 400 days after the owners' last login: 0 days left.
  ASSERT_TRUE(build_domain_info_event(carol, 40, 0xABCD, 712, 500, out));
  want = common;
  expect_reply(out, sizeof out, want, "stranger");
  EXPECT_FALSE(build_domain_info_event(alice, 41, 1, 712, 200, out)) << "no record, no reply";
  // Days left of a domain without owners count from a last login of 0.
  EXPECT_EQ(count_domain_days_left(bob, 41, 10), 356);
  EXPECT_EQ(area_rent_price(8), 160u);
  EXPECT_EQ(area_rent_price(0), 240u);
}

TEST(DomainInfoReplies, AreasOfADomainPageByTwoHundred) {
  land_domain_world w;
  for (int i = 0; i < 201; i++) w.area(uint8_t(i % 20), uint8_t(i / 20), 9, 3, uint32_t(i), 5);
  w.area(0, 200, 10);
  std::vector<uint8_t> out = build_areas_event(9, 0, 0, 0x55, 0);
  ASSERT_EQ(out.size(), 16u + 15u * 200u);
  std::vector<at_bytes> want = {
      {0, u32b(EVENT_TYPE_GET_AREAS)}, {4, u32b(9)}, {8, u32b(0x55)}, {12, u32b(200)}};
  // The list index orders by (domain, x, y): x 0 has y 0..10, then x 1 ...
  size_t k = 0;
  for (int x = 0; x < 20 && k < 200; x++)
    for (int y = 0; y <= 10 && k < 200; y++) {
      int i = y * 20 + x;
      if (i >= 201) continue;
      want.push_back({16 + 15 * k, bytes({uint8_t(x), uint8_t(y)})});
      want.push_back({18 + 15 * k, u32b(uint32_t(i))});
      want.push_back({22 + 15 * k, u32b(1005)});
      want.push_back({26 + 15 * k, bytes({3})});
      k++;
    }
  expect_reply(out.data(), out.size(), want, "first page");
  // Asking again from the last area received starts with that area.
  uint8_t lx = out[16 + 15 * 199], ly = out[17 + 15 * 199];
  out = build_areas_event(9, lx, ly, 1, 0);
  ASSERT_EQ(load_u32(out.data() + 12), 2u);
  EXPECT_EQ(out[16], lx);
  EXPECT_EQ(out[17], ly);
  // Exactly 200 areas come in one reply.
  out = build_areas_event(10, 0, 0, 1, 0);
  EXPECT_EQ(load_u32(out.data() + 12), 1u);
  out = build_areas_event(11, 0, 0, 1, 0);
  EXPECT_EQ(out.size(), 16u);
}

TEST(DomainInfoReplies, FreeAreaListIsThePublishedOne) {
  land_domain_world w;
  display_map();
  std::vector<uint8_t> list = get_free_area_list();
  std::vector<uint8_t> out = build_free_area_list_event();
  ASSERT_EQ(out.size(), 4 + list.size());
  EXPECT_EQ(load_u32(out.data()), EVENT_TYPE_GET_FREE_AREA_LIST);
  EXPECT_TRUE(std::equal(list.begin(), list.end(), out.begin() + 4));
  uint32_t n = load_u32(list.data());
  ASSERT_GT(n, 0u);
  ASSERT_LE(n, 250u);
  EXPECT_EQ(list.size(), 4 + 10 * size_t(n));
  for (uint32_t i = 1; i < n; i++)
    EXPECT_GE(load_u16(&list[4 + 10 * (i - 1) + 2]), load_u16(&list[4 + 10 * i + 2]))
        << "largest first";
}

// The change of a domain's settings: who may change what.
struct put_case {
  const char* what;
  int8_t rank;  // 99: no member row
  bool administrator;
  uint32_t mask;
  bool name, keywords, pictures, listed, landing, settings, block;
};

std::vector<uint8_t> put_job(uint32_t domain, uint32_t mask, const uint8_t photo[16],
                             const uint8_t wallpaper[16]) {
  std::vector<uint8_t> j(PUT_DOMAIN_INFO_SIZE, 0);
  store_u32(j.data(), REQUEST_TYPE_PUT_DOMAIN_INFO);
  store_u32(j.data() + 4, domain);
  store_u32(j.data() + 8, mask);
  put_utf16(j.data() + 12, u"New name");
  put_utf16(j.data() + 76, u"fresh words");
  std::memcpy(j.data() + 332, photo, 16);
  std::memcpy(j.data() + 348, wallpaper, 16);
  j[364] = 1;
  for (int i = 0; i < 11; i++) j[365 + i] = uint8_t(0x90 + i);
  j[374] = 1;  // block
  return j;
}

TEST(DomainInfoReplies, PutDomainInfoMaskAndRights) {
  const uint8_t old_photo[16] = {0x01, 1}, new_photo[16] = {0x02, 2}, paper[16] = {0x03, 3};
  put_case cases[] = {
      {"owner, everything", 6, false, 0x7F, true, true, true, true, true, true, false},
      {"manager, name only", 5, false, 0x01, true, false, false, false, false, false, false},
      {"manager's settings keep the block flag", 5, false, 0x20, false, false, false, false, false,
       true, false},
      {"senior builder: nothing", 4, false, 0x7F, false, false, false, false, false, false, false},
      {"stranger: nothing", 99, false, 0x3F, false, false, false, false, false, false, false},
      {"administrator who is no member: the block only", 99, true, 0x7F, false, false, false,
       false, false, false, true},
      {"administrator without 0x40", 99, true, 0x3F, false, false, false, false, false, false,
       false},
      {"owner, keywords and listed", 6, false, 0x0A, false, true, false, true, false, false,
       false},
  };
  for (const put_case& c : cases) {
    land_domain_world w;
    std::vector<uint8_t> d = land_domain_world::domain_row(40, u"Old name");
    std::memcpy(d.data() + domain5_table::photo, old_photo, 16);
    for (int i = 0; i < 11; i++) d[domain5_table::settings.offset + i] = uint8_t(0x10 + i);
    d[domain5_table::blocked.offset] = 0;
    w.add_domain(d);
    w.area(20, 20, 40);
    w.picture(old_photo, 1);
    w.picture(new_photo, 0);
    w.picture(paper, 0);
    if (c.rank != 99) w.member(40, alice, c.rank);
    uint8_t position[16] = {};
    store_u32(position, 20u << 24 | 0x1234);
    store_u32(position + 4, 20u << 24 | 0x5678);
    store_u32(position + 8, 0x00FD8400);
    domain_requester r{alice, c.administrator, position};
    std::vector<uint8_t> job = put_job(40, c.mask, new_photo, paper);
    domain_change_outcome o = apply_put_domain_info(job, r, own_id);
    ASSERT_TRUE(o.found) << c.what;
    ASSERT_FALSE(o.refused) << c.what;
    std::vector<uint8_t> after = w.read_domain(40);
    auto same = [&](size_t off, size_t n, const uint8_t* p) {
      return std::memcmp(after.data() + off, p, n) == 0;
    };
    EXPECT_EQ(same(8, 64, job.data() + 12), c.name) << c.what;
    EXPECT_EQ(same(72, 256, job.data() + 76), c.keywords) << c.what;
    EXPECT_EQ(same(376, 16, new_photo), c.pictures) << c.what;
    EXPECT_EQ(same(716, 16, paper), c.pictures) << c.what;
    EXPECT_EQ(w.references(old_photo), c.pictures ? 0u : 1u) << c.what;
    EXPECT_EQ(w.references(new_photo), c.pictures ? 1u : 0u) << c.what;
    EXPECT_EQ(o.wallpaper_changed, c.pictures) << c.what;
    EXPECT_EQ(after[328], c.listed ? 1 : 0) << c.what;
    EXPECT_EQ(after[329], c.landing ? 1 : 0) << c.what;
    if (c.landing) {
      EXPECT_TRUE(same(330, 14, position)) << c.what;
    }
    EXPECT_EQ(same(392, 9, job.data() + 365), c.settings) << c.what;
    EXPECT_EQ(after[402], c.settings ? 0x9A : 0x1A) << c.what;
    EXPECT_EQ(after[401], c.block ? 1 : 0) << c.what << ": the block flag";
    EXPECT_EQ(o.block_changed, c.block) << c.what;
    if (c.block) {
      EXPECT_TRUE(same(360, 16, alice)) << c.what;
    }
    EXPECT_NE(load_u64(after.data() + 352), 0u) << c.what << ": the change time, whatever the rights";
    EXPECT_EQ(o.notify_enter_info, (c.mask & 0x61) != 0) << c.what;
  }
}

TEST(DomainInfoReplies, PutDomainInfoEdges) {
  land_domain_world w;
  const uint8_t photo[16] = {0x02, 2}, paper[16] = {0x03, 3}, missing[16] = {0xEE};
  std::vector<uint8_t> d = land_domain_world::domain_row(40, u"Old");
  std::memcpy(d.data() + domain5_table::wallpaper, paper, 16);
  w.add_domain(d);
  w.area(20, 20, 40);
  w.picture(photo, 0);
  w.picture(paper, 1);
  w.member(40, alice, 6);
  uint8_t outside[16] = {};
  store_u32(outside, 21u << 24);
  store_u32(outside + 4, 20u << 24);
  domain_requester r{alice, false, outside};
  // The same wallpaper again: no change to tell.
  domain_change_outcome o = apply_put_domain_info(put_job(40, 0x04, photo, paper), r, own_id);
  EXPECT_FALSE(o.wallpaper_changed);
  EXPECT_EQ(w.references(paper), 1u);
  // The landing position outside the domain's land stays as it was.
  o = apply_put_domain_info(put_job(40, 0x10, photo, paper), r, own_id);
  EXPECT_EQ(w.read_domain(40)[329], 0);
  // A picture that was never stored is refused before anything changes.
  std::vector<uint8_t> before = w.read_domain(40);
  o = apply_put_domain_info(put_job(40, 0x05, missing, paper), r, own_id);
  EXPECT_TRUE(o.refused);
  EXPECT_EQ(w.read_domain(40), before);
  EXPECT_EQ(w.references(photo), 1u);
  // No record: nothing.
  o = apply_put_domain_info(put_job(41, 0x01, photo, paper), r, own_id);
  EXPECT_FALSE(o.found);
}

TEST(DomainInfoReplies, PutDomainInfoPutsTheDomainIntoTheSearchIndex) {
  land_domain_world w;
  const uint8_t zero[16] = {};
  std::vector<uint8_t> d = land_domain_world::domain_row(40, u"Seaside");
  domain5_table::set_listed(d.data(), 1);  // listed, no landing position yet
  w.add_domain(d);
  w.area(20, 20, 40);
  w.member(40, alice, 6);
  build_domain_search_index(search_index(), own_id, 1000, false);
  EXPECT_TRUE(search_index().entries.empty()) << "no landing position: not in the index";
  uint8_t on[16] = {};
  store_u32(on, 20u << 24);
  store_u32(on + 4, 20u << 24);
  domain_requester r{alice, false, on};
  apply_put_domain_info(put_job(40, 0x10, zero, zero), r, own_id);
  ASSERT_EQ(search_index().entries.size(), 1u);
  EXPECT_EQ(search_index().entries[0].domain, 40u);
  std::vector<uint8_t> event = build_search_domains_event(
      std::vector<uint8_t>{0x34, 0x0A, 0x3D, 0, 1, 0, 's', 0, 'e', 0}, own_id);
  expect_reply(event.data(), event.size(),
               {{0, u32b(EVENT_TYPE_SEARCH_DOMAINS)},
                {4, u32b(1)},
                {8, std::vector<uint8_t>(own_id, own_id + 8)},
                {16, u32b(40)}},
               "search");
  // A server administrator blocks it: out of searches.
  domain_requester admin{bob, true, on};
  apply_put_domain_info(put_job(40, 0x40, zero, zero), admin, own_id);
  EXPECT_TRUE(search_index().entries.empty());
}

TEST(DomainInfoReplies, DomainsShortInfo) {
  land_domain_world w;
  std::vector<uint8_t> d = land_domain_world::domain_row(40, u"Own");
  domain5_table::set_score(d.data(), 8.0f);
  domain5_table::set_score_clock(d.data(), 0);
  w.add_domain(d);
  std::vector<uint8_t> e(ext2_dom_table::row_size, 0);
  std::memcpy(e.data(), far_id, 8);
  ext2_dom_table::set_did(e.data(), 7);
  put_utf16(e.data() + ext2_dom_table::name, u"Far");
  ext2_dom_table::set_traffic(e.data(), 2.5f);
  ASSERT_EQ(db_insert(server_tables[server_row::EXT2_DOM], e), 0);
  std::vector<uint8_t> job(12 + 36, 0);
  store_u32(job.data(), REQUEST_TYPE_GET_DOMAINS_SHORT_INFO);
  store_u32(job.data() + 4, 0x77);
  store_u32(job.data() + 8, 3);
  std::memcpy(job.data() + 12, own_id, 8);
  store_u32(job.data() + 20, 40);
  std::memcpy(job.data() + 24, far_id, 8);
  store_u32(job.data() + 32, 7);
  std::memcpy(job.data() + 36, own_id, 8);
  store_u32(job.data() + 44, 99);  // no such domain: zeros
  std::vector<uint8_t> out;
  ASSERT_TRUE(build_domains_short_info_event(job, own_id, 288, out));
  expect_reply(out.data(), out.size(),
               {{0, u32b(EVENT_TYPE_GET_DOMAINS_SHORT_INFO)}, {4, u32b(0x77)}, {8, u32b(3)},
                {12, std::vector<uint8_t>(own_id, own_id + 8)}, {20, u32b(40)},
                {24, text16(u"Own", 64)}, {88, f32b(4.0f)},
                {92, std::vector<uint8_t>(far_id, far_id + 8)}, {100, u32b(7)},
                {104, text16(u"Far", 64)}, {168, f32b(2.5f)},
                {172, std::vector<uint8_t>(own_id, own_id + 8)}, {180, u32b(99)}},
               "short info");
  ASSERT_EQ(out.size(), 12u + 240u);
  // 128 entries in a 12-byte job: 128 entries of kerova id 0, domain 0.
  std::vector<uint8_t> bare(12, 0);
  store_u32(bare.data() + 8, 128);
  ASSERT_TRUE(build_domains_short_info_event(bare, own_id, 0, out));
  ASSERT_EQ(out.size(), 12u + 80u * 128u);
  EXPECT_EQ(load_u32(out.data() + 8), 128u);
  EXPECT_TRUE(std::all_of(out.begin() + 12, out.end(), [](uint8_t b) { return b == 0; }));
  store_u32(bare.data() + 8, 129);
  EXPECT_FALSE(build_domains_short_info_event(bare, own_id, 0, out)) << "more than 128";
}

std::vector<uint8_t> information_job(uint32_t purpose, const uint8_t kerova[8], uint32_t domain) {
  std::vector<uint8_t> j(20, 0);
  store_u32(j.data(), REQUEST_TYPE_GET_DOMAIN_INFORMATION);
  store_u32(j.data() + 4, purpose);
  std::memcpy(j.data() + 8, kerova, 8);
  store_u32(j.data() + 16, domain);
  return j;
}

std::vector<uint8_t> position_in(uint8_t ax, uint8_t ay, uint32_t low) {
  std::vector<uint8_t> p(14, 0);
  store_u32(p.data(), uint32_t(ax) << 24 | low);
  store_u32(p.data() + 4, uint32_t(ay) << 24 | low);
  store_u32(p.data() + 8, 0x00FD0000 | low);
  return p;
}

TEST(DomainInfoReplies, DomainInformation) {
  land_domain_world w;
  const uint8_t photo[16] = {0x51}, paper[16] = {0x52};
  std::vector<uint8_t> d = land_domain_world::domain_row(40, u"Visit");
  put_utf16(d.data() + domain5_table::text, u"come");
  domain5_table::set_listed(d.data(), 1);
  domain5_table::set_has_landing(d.data(), 1);
  std::vector<uint8_t> landing = position_in(8, 9, 0x111);
  std::memcpy(d.data() + domain5_table::landing, landing.data(), 14);
  domain5_table::set_score(d.data(), 2.0f);
  domain5_table::set_score_clock(d.data(), 0);
  d[domain5_table::settings.offset + 6] = 4;
  std::memcpy(d.data() + domain5_table::photo, photo, 16);
  std::memcpy(d.data() + domain5_table::wallpaper, paper, 16);
  w.add_domain(d);
  w.area(8, 9, 40);
  w.area(3, 200, 40);  // the first area in (x, y) order
  w.member(40, bob, -1);
  std::vector<uint8_t> m(members2_table::row_size, 0);
  members2_table::set_domain_id(m.data(), 40);
  std::memcpy(m.data() + members2_table::signature, alice, 16);
  members2_table::set_rank(m.data(), 3);
  members2_table::set_has_arrival(m.data(), 1);
  std::vector<uint8_t> personal = position_in(3, 200, 0x222);
  std::memcpy(m.data() + members2_table::arrival, personal.data(), 14);
  ASSERT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);

  std::vector<at_bytes> common = {{0, u32b(EVENT_TYPE_GET_DOMAIN_INFORMATION)},
                                  {8, std::vector<uint8_t>(own_id, own_id + 8)},
                                  {16, u32b(40)},
                                  {20, text16(u"Visit", 64)},
                                  {84, text16(u"come", 256)},
                                  {356, f32b(1.0f)},
                                  {360, bytes({4})},
                                  {364, std::vector<uint8_t>(photo, photo + 16)},
                                  {380, std::vector<uint8_t>(paper, paper + 16)}};
  uint8_t out[DOMAIN_INFORMATION_EVENT_SIZE];
  auto ask = [&](uint32_t purpose, const uint8_t* who, std::vector<at_bytes> extra,
                 const char* what) {
    ASSERT_TRUE(build_domain_information_event(information_job(purpose, own_id, 40), who,
                                               own_id, 288, out))
        << what;
    std::vector<at_bytes> want = common;
    want.push_back({4, u32b(purpose)});
    want.insert(want.end(), extra.begin(), extra.end());
    expect_reply(out, sizeof out, want, what);
  };
  ask(1, carol, {{341, bytes({1})}, {342, landing}}, "a visitor to visit");
  ask(1, bob, {{340, bytes({0xFF, 0})}, {342, landing}}, "a banned member may not");
  ask(2, alice, {{340, bytes({3, 1})}, {342, personal}}, "a member's own position");
  ask(2, carol, {{341, bytes({1})}, {342, landing}}, "others land on the landing position");
  // A landing position off the domain's land: the middle of its first area.
  std::vector<uint8_t> off = position_in(100, 100, 0);
  std::memcpy(d.data() + domain5_table::landing, off.data(), 14);
  ASSERT_EQ(db_update(server_tables[server_row::DOMAIN5], d, "primary"), 0);
  std::vector<uint8_t> middle(14, 0);
  store_u32(middle.data(), 3u << 24 | 0x800000);
  store_u32(middle.data() + 4, 200u << 24 | 0x800000);
  store_u32(middle.data() + 8, 0x00FD8400);
  ask(2, carol, {{341, bytes({1})}, {342, middle}}, "the first area's middle");
  // Blocked by an administrator: no pictures.
  d[domain5_table::blocked.offset] = 1;
  ASSERT_EQ(db_update(server_tables[server_row::DOMAIN5], d, "primary"), 0);
  common.pop_back();
  common.pop_back();
  ask(1, carol, {{341, bytes({1})}, {342, off}}, "blocked");
  EXPECT_FALSE(build_domain_information_event(information_job(1, own_id, 41), carol, own_id, 0,
                                              out));
  // Another server's domain.
  std::vector<uint8_t> e(ext2_dom_table::row_size, 0);
  std::memcpy(e.data(), far_id, 8);
  ext2_dom_table::set_did(e.data(), 7);
  put_utf16(e.data() + ext2_dom_table::name, u"Far");
  put_utf16(e.data() + ext2_dom_table::text, u"away");
  ext2_dom_table::set_traffic(e.data(), 2.5f);
  e[ext2_dom_table::access.offset] = 5;
  std::memcpy(e.data() + ext2_dom_table::photo, photo, 16);
  ASSERT_EQ(db_insert(server_tables[server_row::EXT2_DOM], e), 0);
  for (uint32_t purpose : {1u, 2u}) {
    ASSERT_TRUE(build_domain_information_event(information_job(purpose, far_id, 7), alice, own_id,
                                               0, out));
    expect_reply(out, sizeof out,
                 {{0, u32b(EVENT_TYPE_GET_DOMAIN_INFORMATION)}, {4, u32b(purpose)},
                  {8, std::vector<uint8_t>(far_id, far_id + 8)}, {16, u32b(7)},
                  {20, text16(u"Far", 64)}, {84, text16(u"away", 256)},
                  {341, bytes({uint8_t(purpose == 1 ? 0 : 1)})}, {356, f32b(2.5f)},
                  {360, bytes({5})}, {364, std::vector<uint8_t>(photo, photo + 16)}},
                 "another server's domain");
  }
  EXPECT_FALSE(
      build_domain_information_event(information_job(1, far_id, 8), alice, own_id, 0, out));
}

TEST(DomainInfoReplies, ExternActionAndTeleportPosition) {
  land_domain_world w;
  auto url = [&](uint8_t checksum, const char* host, uint16_t port) {
    std::vector<uint8_t> u(server_url2_table::row_size, 0);
    u[0] = checksum;
    std::memcpy(u.data() + server_url2_table::id, far_id, 8);
    std::memcpy(u.data() + server_url2_table::host, host, std::strlen(host));
    store_u16(u.data() + server_url2_table::port, port);
    ASSERT_EQ(db_insert(server_tables[server_row::SERVER_URL2], u), 0);
  };
  url(1, "[2001:db8::5]", 13001);
  url(2, "far.example", 13000);
  std::vector<uint8_t> job(20, 0);
  store_u32(job.data(), REQUEST_TYPE_EXTERN_ACTION);
  store_u32(job.data() + 4, 0xA);
  std::memcpy(job.data() + 8, far_id, 8);
  store_u32(job.data() + 16, 0xB);
  uint8_t out[EXTERN_ACTION_EVENT_SIZE];
  for (bool v4 : {true, false}) {
    ASSERT_TRUE(build_extern_action_event(job, v4, out));
    std::vector<uint8_t> host(256, 0);
    const char* h = v4 ? "far.example" : "[2001:db8::5]";
    std::memcpy(host.data(), h, std::strlen(h));
    std::vector<uint8_t> port(2);
    store_u16(port.data(), v4 ? 13000 : 13001);
    expect_reply(out, sizeof out,
                 {{0, u32b(EVENT_TYPE_EXTERN_ACTION)}, {4, u32b(0xA)},
                  {8, std::vector<uint8_t>(far_id, far_id + 8)}, {16, u32b(0xB)}, {20, host},
                  {276, port}},
                 v4 ? "IPv4" : "IPv6");
  }
  std::memcpy(job.data() + 8, own_id, 8);
  EXPECT_FALSE(build_extern_action_event(job, true, out)) << "an unknown server";

  w.area(5, 5, 40);
  w.member(40, alice, 1);
  w.member(40, bob, -1);
  std::vector<uint8_t> on = position_in(5, 5, 0x42), off = position_in(6, 5, 0x42);
  on.resize(16);
  off.resize(16);
  EXPECT_FALSE(set_teleport_position(40, alice, off.data()));
  EXPECT_FALSE(set_teleport_position(40, bob, on.data())) << "banned";
  EXPECT_FALSE(set_teleport_position(40, carol, on.data())) << "no member";
  EXPECT_TRUE(set_teleport_position(40, alice, on.data()));
  std::vector<uint8_t> m(members2_table::row_size, 0);
  members2_table::set_domain_id(m.data(), 40);
  std::memcpy(m.data() + members2_table::signature, alice, 16);
  ASSERT_EQ(db_retrieve(server_tables[server_row::MEMBERS2], m, db_equal, "primary"), 0);
  EXPECT_EQ(m[25], 1);
  EXPECT_EQ(std::memcmp(m.data() + 26, on.data(), 14), 0);
}

TEST(DomainMembership, RanksEnterInfoAndEnteredDomains) {
  land_domain_world w;
  std::vector<uint8_t> d = land_domain_world::domain_row(40, u"Club");
  for (int i = 0; i < 11; i++) d[domain5_table::settings.offset + i] = uint8_t(i + 1);
  for (int i = 0; i < 167; i++) d[domain5_table::environment.offset + i] = uint8_t(200 - i);
  d[domain5_table::blocked.offset] = 0;
  w.add_domain(d);
  w.area(5, 5, 40);
  w.member(40, bob, -1);
  w.member(40, alice, 5);
  EXPECT_EQ(get_member_rank(alice, 40), 5);
  EXPECT_EQ(get_member_rank(carol, 40), 0);
  EXPECT_EQ(get_member_rank(alice, 0), 0);
  EXPECT_EQ(get_member_rank_at_position(bob, 5, 5), -1);
  EXPECT_EQ(get_member_rank_at_position(alice, 6, 5), 0) << "free land or sea";
  EXPECT_EQ(get_area_domain(5, 5), 40u);
  EXPECT_EQ(get_area_domain(6, 5), 0u);
  EXPECT_FALSE(domain_is_blocked(40));
  EXPECT_FALSE(domain_is_blocked(41));
  int minimum[7] = {127, 6, 4, 3, 1, 0, -1};
  for (uint8_t level = 0; level < 7; level++)
    EXPECT_EQ(access_level_minimum_rank(level), minimum[level]);

  uint8_t info[DOMAIN_ENTER_INFO_SIZE];
  build_domain_enter_info(info, 40, bob);
  std::vector<uint8_t> settings(11), environment(167);
  for (int i = 0; i < 11; i++) settings[size_t(i)] = uint8_t(i + 1);
  settings[9] = 0;  // not blocked
  for (int i = 0; i < 167; i++) environment[size_t(i)] = uint8_t(200 - i);
  expect_reply(info, sizeof info,
               {{0, u32b(40)}, {4, bytes({0xFF})}, {5, settings}, {16, environment},
                {183, text16(u"Club", 64)}},
               "a banned member sees -1");
  build_domain_enter_info(info, 41, bob);
  expect_reply(info, sizeof info, {{0, u32b(41)}}, "no record: zeros after the id");

  record_domain_entered(40, 7);
  record_domain_entered(40, 7);  // twice: one row
  record_domain_entered(40, 3);
  record_domain_entered(41, 5);
  EXPECT_EQ(sessions_in_domain(40), (std::vector<int32_t>{3, 7}));
  forget_domain_entered(40, 7);
  forget_domain_entered(40, 9);  // never entered: accepted
  EXPECT_EQ(sessions_in_domain(40), (std::vector<int32_t>{3}));
  EXPECT_EQ(sessions_in_domain(41), (std::vector<int32_t>{5}));
}

TEST(DomainMembership, LastQueuedEventKind) {
  land_domain_world w;
  auto queue = [&](uint64_t id, uint64_t seq, uint32_t kind) {
    std::vector<uint8_t> r(script_queue3_table::row_size, 0);
    script_queue3_table::set_id(r.data(), id);
    script_queue3_table::set_seq_nr(r.data(), seq);
    store_u32(r.data() + script_queue3_table::data, kind);
    ASSERT_EQ(db_insert(server_tables[server_row::SCRIPT_QUEUE3], r), 0);
  };
  queue(5, 1, 11);
  queue(5, 2, 12);
  queue(9, 1, 30);
  EXPECT_EQ(get_last_queued_event_kind(5), 12);
  EXPECT_EQ(get_last_queued_event_kind(9), 30);
  EXPECT_EQ(get_last_queued_event_kind(6), -1) << "only another script's events below";
  EXPECT_EQ(get_last_queued_event_kind(1), -1);
}

uint32_t removed_forum = 0;

TEST(DomainForum, GoesThroughTheInstalledRemover) {
  set_domain_forum_remover(nullptr);
  EXPECT_FALSE(delete_domain_forum(40)) << "no remover: the rows stay";
  set_domain_forum_remover([](uint32_t domain) { removed_forum = domain; });
  EXPECT_TRUE(delete_domain_forum(40));
  EXPECT_EQ(removed_forum, 40u);
  set_domain_forum_remover(nullptr);
}

}  // namespace
