// The pages built from stored rows: portal ranking and escaping, the domain
// and minichat pages, the statistics, and the login page of a linked
// visitor. Builders are called directly for the visitor of handler 0.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/little_endian.h"
#include "core/settings.h"
#include "core/time.h"
#include "tables/domain5_table.h"
#include "db/db.h"
#include "tables/parameter_table.h"
#include "tables/schema_server.h"
#include "tables/server_url2_table.h"
#include "tables/topic_table.h"
#include "web/pages.h"
#include "web/reply.h"
#include "web/visitor.h"
#include "web/web.h"
#include "web/web_text.h"
#include "web_test_util.h"

namespace {

namespace su = server_url2_table;

void insert_topic(uint32_t domain, uint32_t topic, uint32_t messages) {
  uint8_t r[topic_table::row_size] = {};
  store_u32(r, domain);
  store_u32(r + 4, topic);
  store_u32(r + 8, topic);
  store_u32(r + 172, messages);
  ASSERT_EQ(db_insert(server_tables[server_row::TOPIC], {r, sizeof r}), 0);
}

void insert_server(uint8_t key, uint8_t id, const char* host, uint16_t port, const std::u16string& name,
                   float traffic, uint32_t days_back, uint8_t hidden = 0) {
  uint8_t r[su::row_size] = {};
  r[0] = key;
  r[su::id.offset] = id;
  std::memcpy(r + su::host.offset, host, std::strlen(host));
  store_u16(r + su::port.offset, port);
  store_wide_text(r + su::domain_name.offset, 32, name);
  store_f32(r + su::traffic.offset, traffic);
  uint32_t now = uint32_t(get_unique_time_stamp() / 3000000000LL);
  store_u32(r + su::information_time.offset, now - 288 * days_back);
  r[su::own_address.offset] = hidden;
  ASSERT_EQ(db_insert(server_tables[server_row::SERVER_URL2], {r, sizeof r}), 0);
}

class WebPages : public ::testing::Test {
 protected:
  scratch_web_database db;
  web_visitor& v = visitor_of(0);
  void SetUp() override {
    clear_web_visitor(0);
    v.language = 1;
    v.address[10] = v.address[11] = 0xFF;
    v.address[12] = 127;
    v.address[15] = 1;
    web_server_hooks hooks;
    hooks.udp_port = 13000;
    set_web_server_hooks(hooks);
  }
};

TEST_F(WebPages, PortalRanksGroupsByMessages) {
  std::string page;
  build_portal_page(0, page);
  EXPECT_EQ(page.find("portal-b"), std::string::npos) << "no topics, no group heading";
  insert_test_domain(3, u"Small");
  insert_test_domain(9, u"Big <one>");
  insert_test_domain(11, u"Hidden", 1);
  insert_test_domain(12, u"Adult", 0, 6, 1);
  insert_topic(3, 1, 3);
  insert_topic(9, 1, 5);
  insert_topic(9, 2, 0);
  insert_topic(9, 3, 2);
  insert_topic(11, 1, 50);
  insert_topic(12, 1, 1);
  page.clear();
  build_portal_page(0, page);
  size_t big = page.find("<a href=domain9/group.html>Big &lt;one&gt;<br>");
  size_t small = page.find("<a href=domain3/group.html>Small<br>");
  ASSERT_NE(big, std::string::npos);
  ASSERT_NE(small, std::string::npos);
  EXPECT_LT(big, small) << "7 messages above 3";
  EXPECT_EQ(page.find("domain11"), std::string::npos) << "hidden";
  EXPECT_EQ(page.find("domain12"), std::string::npos) << "an adult domain is closed to a visitor without adult_ok";
  v.adult_ok = 1;
  page.clear();
  build_portal_page(0, page);
  EXPECT_NE(page.find("domain12/group.html"), std::string::npos);
}

TEST_F(WebPages, PortalListsServersByDecayedTrafficAndEscapesHosts) {
  insert_server(1, 1, "a.example", 13000, u"A", 100.0f, 1);        // 50 today
  insert_server(2, 2, "b.example\"><script>", 13005, u"B", 60.0f, 0);  // 60
  insert_server(3, 3, "c.example", 12999, u"C", 999.0f, 0);
  insert_server(4, 4, "d.example", 14000, u"D", 999.0f, 0);
  insert_server(5, 5, "e.example", 13000, u"E", 999.0f, 0, 1);
  std::string page;
  build_portal_page(0, page);
  size_t a = page.find("<a href='http://a.example/' target='_blank'>A<br>");
  size_t b = page.find("<a href='http://b.example&#34;&gt;&lt;script&gt;:13005/' target='_blank'>B<br>");
  ASSERT_NE(a, std::string::npos) << page;
  ASSERT_NE(b, std::string::npos) << page;
  EXPECT_LT(b, a) << "a day-old score of 100 counts 50";
  for (const char* host : {"c.example", "d.example", "e.example"}) EXPECT_EQ(page.find(host), std::string::npos) << host;
}

TEST_F(WebPages, DomainPageInvitationLink) {
  uint8_t row[domain5_table::row_size] = {};
  domain5_table::set_domain_id(row, 12);
  store_wide_text(row + domain5_table::name.offset, 32, u"Twelve");
  row[328] = row[329] = 1;
  ASSERT_EQ(db_insert(server_tables[server_row::DOMAIN5], {row, sizeof row}), 0);
  web_server_hooks hooks;
  hooks.udp_port = 13000;
  hooks.own_host_name = [](bool ipv6) { return std::string(ipv6 ? "[2001:db8::5]" : "world.example"); };
  set_web_server_hooks(hooks);
  std::string page;
  build_domain_page(12, 0, page);
  EXPECT_NE(page.find("<a href='kerova://world.example/domain12'>kerova://world.example/domain12</a>"), std::string::npos);
  hooks.udp_port = 13001;
  set_web_server_hooks(hooks);
  std::memset(v.address, 0, 16);
  v.address[0] = 0x20;
  v.address[15] = 5;
  page.clear();
  build_domain_page(12, 0, page);
  EXPECT_NE(page.find("kerova://[2001:db8::5]:13001/domain12"), std::string::npos);
}

TEST_F(WebPages, MinichatPageWithAndWithoutCabin) {
  insert_test_domain(4, u"Four");
  insert_test_domain(5, u"Five", 1);
  std::string page;
  build_minichat_page(false, 4, 0, page);
  EXPECT_NE(page.find("To create a Mini-Chat, place a phone booth on your land."), std::string::npos);
  EXPECT_EQ(page.find("<script>const queryString"), std::string::npos);
  page.clear();
  build_minichat_page(true, 4, 0, page);
  EXPECT_NE(page.find("<script>const queryString = window.location.search;"), std::string::npos);
  EXPECT_NE(page.find("add (\"Welcome to the Mini-Chat !\");add ('Enter a nickname"), std::string::npos);
  EXPECT_NE(page.find("<section class='container'>"), std::string::npos);
  page.clear();
  build_minichat_page(true, 5, 0, page);
  EXPECT_EQ(page.find("<section class='container'>"), std::string::npos) << "hidden: no columns";
  EXPECT_NE(page.find("<a href='/'>Groups</a></div><div class=bar-link><a href='/'>Groups</a>"), std::string::npos);
  v.forum_banned = 1;
  page.clear();
  build_minichat_page(true, 4, 0, page);
  EXPECT_EQ(page.find("chat-div"), std::string::npos) << "a banned guest gets no chat";
}

TEST_F(WebPages, StatisticsFigures) {
  web_server_hooks hooks;
  hooks.udp_port = 13000;
  hooks.area_counts = [](uint32_t& occupied, uint32_t& free) { occupied = 300, free = 700; };
  hooks.settings_file = "pages_test_settings.ini";
  std::ofstream("pages_test_settings.ini") << "[settings]\nadmin=Alice\nadmin_2=Bob <b>\nadmin_4=Nobody\n";
  set_web_server_hooks(hooks);
  // Two recorded months with one missing between them.
  for (uint32_t kind : {1000000000u + 12 * 120, 1000000000u + 12 * 120 + 2}) {
    uint8_t r[parameter_table::row_size] = {};
    store_u32(r, kind);
    for (int d = 0; d < 31; d++) r[32 + 4 * d] = uint8_t(d < 10 ? 24 : d < 20 ? 23 : 5);
    ASSERT_EQ(db_insert(server_tables[server_row::PARAMETER], {r, sizeof r}), 0);
  }
  std::string page;
  build_statistics_page(0, page);
  EXPECT_NE(page.find("&nbsp;   4.3 km<sup>2</sup>"), std::string::npos) << page;
  EXPECT_NE(page.find("     1.3 km<sup>2</sup> (30.0%)"), std::string::npos);
  EXPECT_NE(page.find("     3.0 km<sup>2</sup> (70.0%)"), std::string::npos);
  EXPECT_NE(page.find(" 277.2 km<sup>2</sup>"), std::string::npos);
  EXPECT_NE(page.find("<br>2021<br>01 "), std::string::npos);
  size_t feb = page.find("02 ");
  ASSERT_NE(feb, std::string::npos);
  std::string white_line = "<font color=#ffffff>";
  for (int i = 0; i < 31; i++) white_line += "&#x2588; ";
  white_line += "</font><br>";
  EXPECT_EQ(page.compare(feb + 3, white_line.size(), white_line), 0) << "the missing month is white";
  EXPECT_NE(page.find("This server is managed by Alice, Bob &lt;b&gt;</div>"), std::string::npos);
  hooks.udp_port = 12000;
  set_web_server_hooks(hooks);
  page.clear();
  build_statistics_page(0, page);
  EXPECT_EQ(page.find("availability"), std::string::npos);
  std::remove("pages_test_settings.ini");
}

// The script block shows what the server core's hook gives, bytes in whole
// Kbytes rounded down.
TEST_F(WebPages, StatisticsScriptFiguresFromTheHook) {
  web_server_hooks hooks;
  hooks.udp_port = 12000;
  hooks.settings_file = "pages_test_no_settings.ini";
  hooks.script_figures = [](uint32_t& loaded, uint32_t& running, uint64_t& shared, uint64_t& own) {
    loaded = 3, running = 7, shared = 10 * 1024 + 1023, own = 5ull * 1024 * 1024 * 1024;
  };
  set_web_server_hooks(hooks);
  std::string page;
  build_statistics_page(0, page);
  EXPECT_NE(page.find("Number of different scripts loaded<td>3<tr>"), std::string::npos) << page;
  EXPECT_NE(page.find("Number of running scripts<td>7<tr>"), std::string::npos);
  EXPECT_NE(page.find("(Shared between scripts)<td>10 Kbytes"), std::string::npos);
  EXPECT_NE(page.find("Bss Memory (non-shared)<td>5242880 Kbytes"), std::string::npos);
}

TEST_F(WebPages, LoginPageOfALinkedVisitorShowsItsCode) {
  clear_login_codes_for_tests();
  v.logged_in = 1;
  v.signature[0] = 9;
  std::string page;
  build_login_page(0, page);
  size_t at = page.find("<h2>");
  ASSERT_NE(at, std::string::npos);
  std::string code = page.substr(at + 4, 6);
  uint8_t sig[16];
  EXPECT_TRUE(redeem_login_code(code.c_str(), sig));
  EXPECT_EQ(sig[0], 9);
  EXPECT_NE(page.find("to login via Android is : "), std::string::npos);
}

TEST_F(WebPages, SkeletonPieces) {
  std::string page;
  begin_page(page);
  EXPECT_EQ(page.size(), 188u);
  v.filled = 1;
  end_page(0, page);
  EXPECT_EQ(page.size(), 188u + 87u + 14u) << "the time-zone script once a day";
  std::memcpy(v.tz_date, utc_date_text().data(), 8);
  page.clear();
  end_page(0, page);
  EXPECT_EQ(page, "</body></html>");
  EXPECT_EQ(home_redirect_page().size(), 98u);
  v.has_avatar = 1;
  v.gender = 0;
  page.clear();
  append_top_bar(page, 0, 0, "a", "/x", "b", "/y");
  EXPECT_NE(page.find("<div class=bar-title0>Server 127.0.0.1</div>"), std::string::npos);
  EXPECT_NE(page.find("/icon54.gif"), std::string::npos);
  web_server_hooks hooks;
  hooks.udp_port = 14000;
  set_web_server_hooks(hooks);
  page.clear();
  append_top_bar(page, 0, 0, "a", "/x", "b", "/y");
  EXPECT_NE(page.find("Server 127.0.0.1:14000"), std::string::npos);
}

}  // namespace
