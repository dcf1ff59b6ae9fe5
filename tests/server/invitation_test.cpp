#include <gtest/gtest.h>

#include "platform/clock.h"
#include "server/invitations.h"

namespace {

TEST(Invitations, UseCountsAndDeadlines) {
  use_manual_clock(0, 0xFFFFF000u, 0);
  clear_invitations_for_tests();
  ASSERT_TRUE(add_invitation(7, 1, 2, 3, 0x4000, 10));
  ASSERT_TRUE(add_invitation(8, 4, 5, 6, 0, 60));
  invitation_entry e{};
  for (uint32_t i = 0; i < 4; i++) {
    ASSERT_TRUE(use_invitation(7, e));
    EXPECT_EQ(e.use_count, i);
    EXPECT_EQ(e.x, 1u);
    EXPECT_EQ(e.heading, 0x4000);
  }
  EXPECT_FALSE(use_invitation(9, e));
  manual_clock_advance_ms(10000);  // across the wrap: 7 has expired
  EXPECT_FALSE(use_invitation(7, e));
  EXPECT_EQ(invitation_count(), 1u) << "dropped from the front";
  EXPECT_TRUE(use_invitation(8, e));
  manual_clock_advance_ms(50000);
  EXPECT_FALSE(use_invitation(8, e));
  EXPECT_EQ(invitation_count(), 0u);
  set_clock_source(nullptr);
}

TEST(Invitations, TableIsBounded) {
  use_manual_clock(0, 0, 0);
  clear_invitations_for_tests();
  for (size_t i = 0; i < INVITATION_TABLE_CAPACITY; i++)
    ASSERT_TRUE(add_invitation(uint32_t(i), 0, 0, 0, 0, 5));
  EXPECT_FALSE(add_invitation(5000, 0, 0, 0, 0, 5));
  manual_clock_advance_ms(5000);
  EXPECT_TRUE(add_invitation(5000, 0, 0, 0, 0, 5));
  EXPECT_EQ(invitation_count(), 1u);
  clear_invitations_for_tests();
  set_clock_source(nullptr);
}

}  // namespace
