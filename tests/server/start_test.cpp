// The start passes of the server main on a scratch database: the tables
// that only make sense while sessions exist are emptied, the identifier and
// the texture parameter are made once, the own address texts come from
// SERVER_URL2, and a long-used file is defragmented.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>

#include "core/os_services.h"
#include "core/settings.h"
#include "server/db_util.h"
#include "server/server_main.h"
#include "server/server_state.h"
#include "server_test_util.h"
#include "world/world.h"

namespace {

size_t count_rows(int table, uint32_t size, const char* index) {
  std::vector<uint8_t> row(size, 0);
  size_t n = 0;
  for (int r = db_retrieve(table, row, db_first, index); r >= 0;
       r = db_retrieve(table, row, db_greater, index))
    n++;
  return n;
}

TEST(ServerStart, SessionTablesAreEmptied) {
  scratch_server_database db("start_clear");
  for (uint32_t i = 0; i < 5; i++) {
    std::vector<uint8_t> a(206, 0), d(202, 0), m(12, 0);
    a[0] = uint8_t(i);
    store_u32(a.data() + 2, i);
    store_u32(d.data(), i);
    store_u32(d.data() + 4, i);
    store_u32(m.data(), i);
    store_u32(m.data() + 8, i);
    ASSERT_EQ(db_insert(db.table(server_row::AREA_NOTIF), a), 0);
    ASSERT_EQ(db_insert(db.table(server_row::DOMAIN_NOTIF), d), 0);
    ASSERT_EQ(db_insert(db.table(server_row::LOCKED_MESHES), m), 0);
  }
  clear_area_subscriptions();
  clear_domain_subscriptions();
  clear_locked_meshes();
  EXPECT_EQ(count_rows(db.table(server_row::AREA_NOTIF), 206, "area"), 0u);
  EXPECT_EQ(count_rows(db.table(server_row::DOMAIN_NOTIF), 202, "domain"), 0u);
  EXPECT_EQ(count_rows(db.table(server_row::LOCKED_MESHES), 12, "id"), 0u);
}

TEST(ServerStart, IdentifierAndTextureParameterAreMadeOnce) {
  scratch_server_database db("start_ident");
  scratch_trace trace("start_ident");
  ensure_server_identifier();
  uint8_t first[8];
  std::memcpy(first, server_identifier, 8);
  std::memset(server_identifier, 0, 8);
  ensure_server_identifier();
  EXPECT_EQ(std::memcmp(first, server_identifier, 8), 0);
  EXPECT_EQ(count_rows(db.table(server_row::PARAMETER), 462, "PRIMARY"), 1u);

  ensure_texture_parameter();
  ensure_texture_parameter();  // the duplicate insert is ignored
  std::vector<uint8_t> p(462, 0);
  store_u32(p.data(), 5);
  ASSERT_EQ(db_retrieve(db.table(server_row::PARAMETER), p, db_equal, "PRIMARY"), 0);
  EXPECT_EQ(p[160], 0);
  EXPECT_EQ(trace.read().find("texture levels"), std::string::npos);
  // With its flag set the start builds the texture's levels; one that is
  // not stored is traced and the record cleared, so the next start is clean.
  p[160] = 1;
  p[161] = 2;
  std::memset(p.data() + 162, 0x44, 16);
  ASSERT_EQ(db_update(db.table(server_row::PARAMETER), p, "PRIMARY"), 0);
  ensure_texture_parameter();
  EXPECT_NE(trace.read().find("error: build_texture_lods() : texture 444444 lod 2 is not stored"),
            std::string::npos)
      << trace.read();
  ASSERT_EQ(db_retrieve(db.table(server_row::PARAMETER), p, db_equal, "PRIMARY"), 0);
  EXPECT_EQ(p[160], 0);
  EXPECT_EQ(p[162], 0);
}

std::vector<uint8_t> url_row(uint8_t tag, const uint8_t id[8], const char* host, uint8_t own) {
  std::vector<uint8_t> r(902, 0);
  std::memset(r.data(), tag, 16);
  std::memcpy(r.data() + 16, id, 8);
  std::memcpy(r.data() + 24, host, std::strlen(host));
  r[610] = own;
  return r;
}

TEST(ServerStart, OwnAddressTextsFromServerUrl2) {
  scratch_server_database db("start_url");
  const uint8_t own[8] = {1, 2, 3, 4, 5, 6, 7, 8}, other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  std::memcpy(server_identifier, own, 8);
  load_server_identity(13005);
  EXPECT_STREQ(own_ipv4_address_text, "127.0.0.1");
  EXPECT_STREQ(own_ipv6_address_text, "[::1]");
  EXPECT_EQ(server_udp_port.load(), 13005);
  int t = db.table(server_row::SERVER_URL2);
  ASSERT_EQ(db_insert(t, url_row(0x10, other, "other.example", 1)), 0);
  ASSERT_EQ(db_insert(t, url_row(0x20, own, "not-own-flag.example", 0)), 0);
  ASSERT_EQ(db_insert(t, url_row(0x30, own, "world.example.org", 1)), 0);
  ASSERT_EQ(db_insert(t, url_row(0x40, own, "[2001:db8::7]", 1)), 0);
  load_server_identity(13005);
  EXPECT_STREQ(own_ipv4_address_text, "world.example.org");
  EXPECT_STREQ(own_ipv6_address_text, "[2001:db8::7]");
}

TEST(ServerStart, DefragmentationAboveFiftyMillionTransactions) {
  private_folder here;
  scratch_trace trace("defrag");
  ASSERT_EQ(open_server_database(server_database_file_name), 0);
  ASSERT_EQ(close_server_database(), 0);
  defragment_when_due(50000000);
  EXPECT_EQ(trace.read().find("defrag "), std::string::npos);
  defragment_when_due(50000001);
  EXPECT_NE(trace.read().find("defrag kerova_server_database.db : 0\r\n"), std::string::npos)
      << trace.read();
  // Not on the computer the settings name.
  std::array<char, 32> computer{};
  get_computer_name(computer);
  std::ofstream(settings_keys::server_file)
      << "[settings]\nno_defrag_computer=" << computer.data() << "\n";
  drop_settings_cache();
  size_t before = trace.read().size();
  defragment_when_due(60000000);
  EXPECT_EQ(trace.read().find("defrag ", before), std::string::npos);
}

}  // namespace
