// The forum's quick paths give what the plain ones gave: stored dates read
// field by field as the scan reads them, and web users read once per page
// as they are read each time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/time.h"
#include "db/transaction_guard.h"
#include "forum_test_util.h"
#include "tables/groupuser2_table.h"
#include "web/forum.h"
#include "world/world.h"
#include "web_test_util.h"

namespace {

// The scan the dates were read with before, and the same checks.
bool scanned(const char* dtf, int f[6]) {
  char text[FORUM_DATE_SIZE + 1] = {};
  std::memcpy(text, dtf, FORUM_DATE_SIZE);
  for (int i = 0; i < 6; i++) f[i] = 0;
  if (std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) < 3)
    return false;
  return f[0] >= 1901 && f[0] <= 9999 && is_valid_date(f[2], f[1], f[0]);
}

TEST(ForumReads, StoredDatesReadAsTheScanReadsThem) {
  const char* dates[] = {
      "20261227100000", "19010101000000", "99991231235959", "19000101000000", "20260229120000",
      "20240229120000", "20261301000000", "20261200000000", "00000000000000", "20261227996161",
      "2026122710000 ", " 2026122710000", "2026-12-27 10:", "20261227\0\0\0\0\0\0", "+0261227100000",
      "-2026122710000", "abcdefghijklmn", "2026 12 27 1 2", "20261227xx0000", "202612271000x0"};
  for (const char* d : dates) {
    char dtf[FORUM_DATE_SIZE] = {};
    std::memcpy(dtf, d, FORUM_DATE_SIZE);  // every text above has 14 characters
    int want[6], got[6];
    const bool expected = scanned(dtf, want);
    EXPECT_EQ(scan_forum_date(dtf, got[0], got[1], got[2], got[3], got[4], got[5]), expected) << d;
    if (expected) {
      for (int i = 0; i < 6; i++) EXPECT_EQ(got[i], want[i]) << d << " field " << i;
    }
  }
}

TEST(ForumReads, RememberedWebUsersAreTheStoredRows) {
  scratch_web_database db;
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  const test_web_user ann = insert_forum_user(7, true, u"Ann", 5, 4);
  const test_web_user bob = insert_forum_user(8, false, u"Guest_Bob");
  for (const test_web_user* u : {&ann, &bob, &ann})
    for (uint32_t domain : {5u, 6u, 0u, 5u}) {
      const int8_t plain = get_member_rank(u->signature, domain);
      const web_user_reads reads;
      EXPECT_EQ(member_rank_read(u->signature, domain), plain) << u->user << " " << domain;
      EXPECT_EQ(member_rank_read(u->signature, domain), plain) << u->user << " " << domain;
    }
  for (int64_t user : {7, 8, 9, 7, 9, 8}) {
    uint8_t plain[groupuser2_table::row_size], remembered[groupuser2_table::row_size],
        again[groupuser2_table::row_size];
    const bool found = read_web_user(user, plain);
    const web_user_reads reads;
    EXPECT_EQ(read_web_user(user, remembered), found) << user;
    EXPECT_EQ(read_web_user(user, again), found) << user;
    EXPECT_EQ(std::memcmp(plain, remembered, sizeof plain), 0) << user;
    EXPECT_EQ(std::memcmp(plain, again, sizeof plain), 0) << user;
  }
  ASSERT_EQ(t.commit(), 0);
}

}  // namespace
