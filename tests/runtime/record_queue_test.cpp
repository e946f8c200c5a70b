/*
 * Checks RecordQueue, a first-in first-out queue of Record copies. Push and Pop return 1 or 0, and
 * Pop on an empty queue leaves its output alone. Lock, the Locked variants and Unlock let a caller
 * clear and refill the queue as one step. The last test runs two producer and two consumer threads
 * on one queue.
 */
#include "runtime/record_queue.h"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// A one-field record holding n, so the order can be read back.
Record Numbered(uint32_t n) {
  Record r(1);
  r.SetNumber(0, n);
  return r;
}

TEST(RecordQueueTest, FirstInFirstOut) {
  RecordQueue queue;
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(queue.Push(Numbered(n)), 1u);
  EXPECT_EQ(queue.Count(), 3u);
  Record out;
  for (uint32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(queue.Pop(out), 1u);
    EXPECT_EQ(out.GetNumber(0), n);
  }
  EXPECT_EQ(queue.Count(), 0u);
}

TEST(RecordQueueTest, PopOnEmptyLeavesOutUnchanged) {
  RecordQueue queue;
  Record out = Numbered(42);
  EXPECT_EQ(queue.Pop(out), 0u);
  // The failed Pop keeps the previous contents of out.
  EXPECT_EQ(out.GetNumber(0), 42u);
}

TEST(RecordQueueTest, PushStoresACopy) {
  RecordQueue queue;
  Record r = Numbered(1);
  queue.Push(r);
  // Changing the original after Push does not alter the queued record.
  r.SetNumber(0, 2);
  Record out;
  ASSERT_EQ(queue.Pop(out), 1u);
  EXPECT_EQ(out.GetNumber(0), 1u);
}

TEST(RecordQueueTest, ClearThenPushCountsOne) {
  RecordQueue queue;
  queue.Push(Numbered(1));
  queue.Push(Numbered(2));
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0u);
  queue.Push(Numbered(3));
  EXPECT_EQ(queue.Count(), 1u);
}

TEST(RecordQueueTest, LockedRefillIsOneStep) {
  RecordQueue queue;
  queue.Push(Numbered(1));
  // Between Lock and Unlock only the Locked variants are called. The old record 1 is gone, and 7
  // comes out first, with 8 still queued.
  queue.Lock();
  queue.ClearLocked();
  EXPECT_EQ(queue.PushLocked(Numbered(7)), 1u);
  EXPECT_EQ(queue.PushLocked(Numbered(8)), 1u);
  queue.Unlock();
  Record out;
  ASSERT_EQ(queue.Pop(out), 1u);
  EXPECT_EQ(out.GetNumber(0), 7u);
  EXPECT_EQ(queue.Count(), 1u);
}

// Two producers and two consumers: every record arrives exactly once, each producer's in order.
TEST(RecordQueueTest, ConcurrentProducersAndConsumers) {
  RecordQueue queue;
  constexpr uint32_t kPerProducer = 5000;
  std::vector<std::vector<uint32_t>> taken(2);
  std::atomic<uint32_t> total{0};
  std::vector<std::thread> threads;
  for (uint32_t p = 0; p < 2; ++p) {
    threads.emplace_back([&, p] {
      // Each value packs the producer into the high 16 bits and its sequence number into the low
      // ones; the sequence stays below 5000, so it fits. Producer 1's item 3 is 65539.
      for (uint32_t i = 0; i < kPerProducer; ++i) queue.Push(Numbered(p << 16 | i));
    });
  }
  for (uint32_t c = 0; c < 2; ++c) {
    threads.emplace_back([&, c] {
      Record out;
      // Bounded: stops once everything was taken by the two consumers together.
      for (uint32_t spins = 0; spins < 50'000'000; ++spins) {
        if (queue.Pop(out)) {
          taken[c].push_back(out.GetNumber(0));
          ++total;
        } else if (total.load() >= 2 * kPerProducer) {
          break;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (const auto& list : taken) {
    uint32_t last[2] = {0, 0};
    bool first[2] = {true, true};
    for (uint32_t v : list) {
      // Within one consumer, each producer's numbers must rise, since the queue keeps each
      // producer's push order. The set then shows no value was lost or taken twice.
      uint32_t p = v >> 16, i = v & 0xFFFF;
      if (!first[p]) {
        EXPECT_GT(i, last[p]);
      }
      first[p] = false;
      last[p] = i;
      all.insert(v);
    }
  }
  EXPECT_EQ(all.size(), 2 * kPerProducer);
  EXPECT_EQ(queue.Count(), 0u);
}

}  // namespace
}  // namespace corvane
