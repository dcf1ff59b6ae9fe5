// The checks of record ownership: a checked mutex knows its holder, an
// owning thread passes only its owner once claimed.
#include "core/thread_owner.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CheckedMutex, KnowsWhichThreadHoldsIt) {
  checked_mutex m;
  EXPECT_FALSE(m.held_here());
  {
    checked_lock g(m);
    EXPECT_TRUE(m.held_here());
    bool elsewhere = true;
    std::thread([&] { elsewhere = m.held_here(); }).join();
    EXPECT_FALSE(elsewhere) << "held by the test's thread, not by this one";
  }
  EXPECT_FALSE(m.held_here());
  EXPECT_TRUE(m.try_lock());
  EXPECT_TRUE(m.held_here());
  bool taken = true;
  std::thread([&] { taken = m.try_lock(); }).join();
  EXPECT_FALSE(taken);
  m.unlock();
  EXPECT_FALSE(m.held_here());
}

TEST(OwningThread, OnlyTheOwnerPassesOnceClaimed) {
  owning_thread o;
  bool before = false, claimed_here = false, released = false;
  EXPECT_TRUE(o.held_here()) << "nobody claimed it yet";
  std::thread([&] { before = o.held_here(); }).join();
  EXPECT_TRUE(before);
  std::thread([&] {
    o.claim();
    claimed_here = o.held_here();
  }).join();
  EXPECT_TRUE(claimed_here);
  EXPECT_FALSE(o.held_here()) << "claimed by the other thread";
  o.release();
  std::thread([&] { released = o.held_here(); }).join();
  EXPECT_TRUE(released);
  EXPECT_TRUE(o.held_here());
}

// The tsan build runs the owner checks too, not only the debug build.
#if defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
static_assert(KEROVA_OWNER_CHECKS, "owner checks off in a debug or tsan build");
#endif

#if KEROVA_OWNER_CHECKS
TEST(OwnerChecks, AssertingALockNotHeldStops) {
  checked_mutex m;
  EXPECT_DEATH(m.assert_held(), "owner check failed: held_here\\(\\)");
  {
    checked_lock g(m);
    m.assert_held();  // held: passes
    EXPECT_DEATH(std::thread([&] { m.assert_held(); }).join(), "owner check failed");
  }
}

TEST(OwnerChecks, AssertingTheOwnerOnAnotherThreadStops) {
  owning_thread o;
  o.assert_held();  // nobody claimed it: passes
  std::thread([&] { o.claim(); }).join();
  EXPECT_DEATH(o.assert_held(), "owner check failed: held_here\\(\\)");
  o.release();
  o.assert_held();
}
#endif

}  // namespace
