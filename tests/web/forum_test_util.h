// What the forum tests share: web users and memberships put straight into
// the scratch database, and visitor records filled as the pre-handler
// would fill them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/transaction_guard.h"
#include "tables/schema_server.h"

struct test_web_user {
  int64_t user = 0;
  uint8_t cookie[16] = {};
  bool logged_in = false;
  uint8_t signature[16] = {};
  std::u16string name;
  uint32_t trust_level = 0;
  uint32_t language = 1;
};

// A GROUPUSER2 row for the user (expiring in 2099), cookie bytes
// 0x10 + user repeated; a logged-in user gets a signature of 'S' and the
// user's number. A member rank other than 0 adds a MEMBERS2 row.
test_web_user insert_forum_user(int64_t user, bool logged_in, const std::u16string& name,
                                uint32_t domain = 0, int8_t rank = 0, uint32_t trust_level = 0);
// The cookie header value "kerova=" and 32 hexadecimal digits.
std::string cookie_text(const test_web_user& u);
// Fills the visitor record of the handler from the user's stored row.
void become_visitor(uint32_t handler, const test_web_user& u);

// Runs f inside one transaction of the server database, committed.
template <typename F>
void in_forum_transaction(F f) {
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  f();
  ASSERT_EQ(t.commit(), 0);
}
