/*
 * Table-driven and threaded checks of Semaphore: immediate waits succeed only while the count is
 * positive, and releases stop at the maximum. The default is a count of zero with a maximum of
 * one, and Close fails both a blocked waiter and every later call. Calls return 1 for success and
 * 0 for failure.
 */
#include "runtime/semaphore.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane {
namespace {

TEST(SemaphoreTest, CountStaysWithinMaximum) {
  struct Case {
    uint32_t initial, maximum;
    uint32_t takes;     // waits that succeed at once
    uint32_t releases;  // releases that succeed afterwards
  };
  const Case cases[] = {
      {0, 1, 0, 1},  // one-shot signal
      {1, 1, 1, 1},  // mutex, free
      {2, 3, 2, 3},
      {5, 3, 3, 3},  // initial above the maximum is clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.initial << " of " << c.maximum);
    Semaphore s(c.initial, c.maximum);
    // WaitTimed(0) does not block; in the {5, 3} case only three takes succeed because the initial
    // count was clamped to 3.
    for (uint32_t i = 0; i < c.takes; ++i) EXPECT_EQ(s.WaitTimed(0), 1u);
    EXPECT_EQ(s.WaitTimed(0), 0u);
    for (uint32_t i = 0; i < c.releases; ++i) EXPECT_EQ(s.Release(), 1u);
    EXPECT_EQ(s.Release(), 0u) << "release beyond the maximum";
    // After the releases the count sits exactly at the maximum; for {2, 3}, two takes leave 0 and
    // three releases bring it back to 3.
    EXPECT_EQ(s.Count(), c.maximum);
  }
}

TEST(SemaphoreTest, DefaultIsZeroOfOne) {
  Semaphore s;
  EXPECT_EQ(s.Count(), 0u);
  EXPECT_EQ(s.Release(), 1u);
  EXPECT_EQ(s.Release(), 0u);
  EXPECT_EQ(s.Wait(), 1u);
}

TEST(SemaphoreTest, WaitTimedRunsOutWhenNotReleased) {
  Semaphore s;
  EXPECT_EQ(s.WaitTimed(20), 0u);
  EXPECT_EQ(s.Count(), 0u);
}

TEST(SemaphoreTest, ReleaseWakesBlockedWaiter) {
  Semaphore s;
  uint32_t result = 0;
  std::thread waiter([&] { result = s.Wait(); });
  EXPECT_EQ(s.Release(), 1u);
  waiter.join();
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(s.Count(), 0u);
}

TEST(SemaphoreTest, CloseFailsWaitersAndLaterCalls) {
  Semaphore s;
  uint32_t result = 7;
  std::thread waiter([&] { result = s.Wait(); });
  s.Close();
  waiter.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(s.WaitTimed(0), 0u);
  EXPECT_EQ(s.Release(), 0u);
}

}  // namespace
}  // namespace corvane
