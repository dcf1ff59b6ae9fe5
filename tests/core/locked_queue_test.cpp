#include "core/locked_queue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

struct full_case {
  queue_full when_full;
  bool last_push_kept;
  std::vector<int> left;
};

TEST(LockedQueue, BoundedQueueRefusesOrDropsAndCounts) {
  for (const full_case& c : {full_case{queue_full::refuse_new, false, {1, 2, 3}},
                             full_case{queue_full::drop_oldest, true, {3, 4, 5}}}) {
    locked_queue<int> q({3, c.when_full});
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(q.push(i));
    EXPECT_EQ(q.dropped(), 0u);
    EXPECT_EQ(q.push(4), c.last_push_kept);
    EXPECT_EQ(q.push(5), c.last_push_kept);
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q.dropped(), 2u);
    EXPECT_EQ(q.take_all(), c.left);
    // Space again once taken; the count stays.
    EXPECT_TRUE(q.push(6));
    EXPECT_EQ(q.dropped(), 2u);
  }
}

TEST(LockedQueue, UnboundedQueueTakesAllInOrderAndSome) {
  locked_queue<std::unique_ptr<std::string>> q;
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(q.push(std::make_unique<std::string>(std::to_string(i))));
  EXPECT_EQ(q.dropped(), 0u);
  std::vector<std::unique_ptr<std::string>> first = q.take_up_to(3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(*first[2], "2");
  q.push_front(std::move(first[2]));
  std::vector<std::unique_ptr<std::string>> rest = q.take_all();
  ASSERT_EQ(rest.size(), 9998u);
  for (size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(*rest[i], std::to_string(i + 2));
  EXPECT_TRUE(q.take_all().empty());
  EXPECT_FALSE(q.try_take().has_value());
}

TEST(LockedQueue, FrontDropAndUseFirst) {
  locked_queue<std::pair<int, int>> q;
  for (int i = 0; i < 6; ++i) q.push({i, 0});
  EXPECT_EQ(q.drop_front_while([](const auto& p) { return p.first < 2; }), 2u);
  EXPECT_TRUE(q.use_first([](const auto& p) { return p.first == 4; },
                          [](auto& p) { return ++p.second == 1; }));
  EXPECT_FALSE(q.use_first([](const auto& p) { return p.first == 9; }, [](auto&) { return true; }));
  ASSERT_NE(q.front_in_place(), nullptr);
  EXPECT_EQ(q.front_in_place()->first, 2);
  q.pop_front();
  std::vector<std::pair<int, int>> left = q.take_all();
  EXPECT_EQ(left, (std::vector<std::pair<int, int>>{{3, 0}, {4, 1}, {5, 0}}));
}

TEST(LockedQueue, TakeUntilReturnsAtTheDeadlineWhenNothingComes) {
  for (queue_wake wake : {queue_wake::condition, queue_wake::descriptor}) {
    locked_queue<int> q({0, queue_full::refuse_new, wake});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.take_until(start + 30ms).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_FALSE(q.wait_until_ready(std::chrono::steady_clock::now() + 10ms));
    q.push(7);
    EXPECT_TRUE(q.wait_until_ready(std::chrono::steady_clock::now()));
    EXPECT_EQ(q.take_until(std::chrono::steady_clock::now() - 1s), 7);
  }
}

// A taker waiting with a long deadline gets every record another thread
// pushes, in order, well before the deadline.
TEST(LockedQueue, WaitingTakerGetsRecordsOfAnotherThread) {
  for (queue_wake wake : {queue_wake::condition, queue_wake::descriptor}) {
    locked_queue<int> q({0, queue_full::refuse_new, wake});
    constexpr int count = 2000;
    std::thread producer([&] {
      for (int i = 0; i < count; ++i) q.push(i);
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; i < count; ++i) {
      std::optional<int> r = q.take_until(deadline);
      ASSERT_TRUE(r.has_value()) << i;
      ASSERT_EQ(*r, i);
    }
    producer.join();
    EXPECT_LT(std::chrono::steady_clock::now(), deadline);
  }
}

TEST(LockedQueue, DescriptorIsReadableAfterAPushUntilCleared) {
  locked_queue<int> q({2, queue_full::drop_oldest, queue_wake::descriptor});
  const int fd = q.wake_descriptor();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(readable(fd));
  q.push(1);
  q.push(2);
  EXPECT_TRUE(readable(fd));
  q.clear_wake();
  EXPECT_FALSE(readable(fd));
  EXPECT_EQ(q.try_take(), 1);
  q.wake();  // no record: the taker wakes and finds what is left
  EXPECT_TRUE(readable(fd));
  q.clear_wake();

  // A push from another thread wakes a poll on the descriptor.
  std::atomic<bool> polled{false};
  std::thread producer([&] {
    while (!polled) std::this_thread::yield();
    q.push(3);
  });
  polled = true;
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 60000), 1);
  producer.join();
  q.clear_wake();
  EXPECT_EQ(q.take_all(), (std::vector<int>{2, 3}));
  EXPECT_EQ(locked_queue<int>().wake_descriptor(), -1);
}

// Several producers against a bounded queue that drops: what is taken plus
// what was dropped is everything pushed.
TEST(LockedQueue, ProducersAndTakerAccountForEveryRecord) {
  locked_queue<int> q({64, queue_full::drop_oldest});
  constexpr int producers = 4, each = 5000;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < producers; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < each; ++i) q.push(i);
      ++done;
    });
  size_t taken = 0;
  while (done < producers) taken += q.take_all().size();
  for (auto& t : threads) t.join();
  taken += q.take_all().size();
  EXPECT_EQ(taken + q.dropped(), size_t(producers) * each);
}

}  // namespace
