#include "forum_test_util.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "core/little_endian.h"
#include "db/db.h"
#include "tables/groupuser2_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "web/visitor.h"

namespace row = web_user_row;

test_web_user insert_forum_user(int64_t user, bool logged_in, const std::u16string& name,
                                uint32_t domain, int8_t rank, uint32_t trust_level) {
  test_web_user u;
  u.user = user;
  std::memset(u.cookie, int(0x10 + user), 16);
  u.logged_in = logged_in;
  u.name = name;
  u.trust_level = trust_level;
  std::memset(u.signature, ' ', 16);
  if (logged_in) {
    std::memset(u.signature, 'S', 16);
    store_u64(u.signature + 8, uint64_t(user));
  }
  uint8_t r[groupuser2_table::row_size] = {};
  groupuser2_table::set_user(r, user);
  std::memcpy(r + groupuser2_table::cookie.offset, u.cookie, 16);
  std::memcpy(r + groupuser2_table::expire.offset, "20991231", 8);
  r[row::logged_in] = logged_in;
  r[row::has_avatar] = 1;
  r[row::gender] = 0;
  r[row::adult_ok] = 1;
  store_u32(r + row::language, u.language);
  std::memcpy(r + row::signature, u.signature, 16);
  for (size_t i = 0; i < name.size() && i < 34; i++) store_u16(r + row::display_name + 2 * i, name[i]);
  store_u32(r + row::trust_level, trust_level);
  EXPECT_EQ(db_insert(server_tables[server_row::GROUPUSER2], {r, sizeof r}), 0);
  if (rank != 0) {
    uint8_t m[members2_table::row_size] = {};
    store_u32(m, domain);
    std::memcpy(m + members2_table::signature.offset, u.signature, 16);
    m[members2_table::rank.offset] = uint8_t(rank);
    EXPECT_EQ(db_insert(server_tables[server_row::MEMBERS2], {m, sizeof m}), 0);
  }
  return u;
}

std::string cookie_text(const test_web_user& u) {
  std::string s = "kerova=";
  char hex[3];
  for (uint8_t b : u.cookie) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    s += hex;
  }
  return s;
}

void become_visitor(uint32_t handler, const test_web_user& u) {
  clear_web_visitor(handler);
  web_visitor& v = visitor_of(handler);
  v.group_user = u.user;
  v.language = u.language;
  v.logged_in = u.logged_in;
  std::memcpy(v.signature, u.signature, 16);
  v.trust_level = u.trust_level;
  v.adult_ok = 1;
  v.has_avatar = 1;
  v.gender = 0;
  for (size_t i = 0; i < u.name.size() && i < 34; i++) v.display_name[i] = u.name[i];
  std::memcpy(v.cookie, u.cookie, 16);
  v.address[10] = v.address[11] = 0xFF;
  v.address[12] = 127;
  v.address[15] = 1;
  v.port = 5000;
}
