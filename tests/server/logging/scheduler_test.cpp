// The weekly job scheduler: delay arithmetic, the delta list, and the daemon on a fast test clock.
#include "server/logging/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "server/logging/delta_list.h"
#include "server/logging/weekly_time.h"
#include "tests/server/logging/logging_test_support.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::LocalTime;
using test::LocalTm;
using test::WaitFor;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::LoggingEnvironment);

// 2024-01-06 is a Saturday, 2024-01-07 a Sunday, 2024-01-08 a Monday.
std::tm At(int day, int hour, int minute, int second) {
  return LocalTm(TimeBase::WallClock::to_time_t(LocalTime(2024, 1, day, hour, minute, second)));
}

TEST(WeeklyTimeTest, UnsetFieldsReadMinusOneAndRangesAreChecked) {
  WeeklyTime unset;
  EXPECT_EQ(unset.Day(), -1);
  EXPECT_EQ(unset.Hour(), -1);
  EXPECT_EQ(unset.Minute(), -1);
  EXPECT_FALSE(unset.Valid());
  EXPECT_EQ(WeeklyTime(WeeklyTime::kEveryDay, 23, 59).Hour(), 23);
  EXPECT_TRUE(WeeklyTime(WeeklyTime::kEveryDay, 23, 59).Valid());
  EXPECT_TRUE(WeeklyTime(6, 0, 0).Valid());
  EXPECT_FALSE(WeeklyTime(7, 0, 0).Valid());
  EXPECT_FALSE(WeeklyTime(1, 24, 0).Valid());
  EXPECT_FALSE(WeeklyTime(1, 6, 60).Valid());
  EXPECT_FALSE(WeeklyTime(1, 6, -1).Valid());
}

TEST(WeeklyTimeTest, MinutesUntilNextOccurrence) {
  struct Case {
    WeeklyTime time;
    std::tm now;
    uint32_t minutes;
  } cases[] = {
      {WeeklyTime(-1, 0, 0), At(6, 23, 59, 30), 1},        // daily midnight, half a minute before
      {WeeklyTime(-1, 0, 0), At(7, 0, 0, 10), 1440},       // just after: one day later
      {WeeklyTime(-1, 6, 30), At(8, 6, 29, 59), 1},
      {WeeklyTime(-1, 12, 0), At(6, 13, 0, 0), 1380},      // Saturday past noon: Sunday noon
      {WeeklyTime(1, 6, 30), At(8, 6, 30, 0), 10080},      // this very minute: a full week
      {WeeklyTime(1, 6, 30), At(8, 6, 29, 0), 1},
      {WeeklyTime(1, 6, 30), At(9, 0, 0, 0), 9030},        // Tuesday: next Monday
      {WeeklyTime(0, 0, 0), At(6, 23, 59, 0), 1},          // across the end of the week
      {WeeklyTime(6, 23, 59), At(7, 0, 0, 0), 10079},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MinutesUntil(c.time, c.now), c.minutes)
        << "day " << c.time.Day() << " " << c.time.Hour() << ":" << c.time.Minute() << " from wday "
        << c.now.tm_wday << " " << c.now.tm_hour << ":" << c.now.tm_min;
  }
}

ScheduledJob Job() { return ScheduledJob(WeeklyTime(-1, 0, 0), 1, nullptr, nullptr); }

TEST(DeltaListTest, InsertKeepsTimeOrderAndEqualTimesPutTheLatestFirst) {
  DeltaList list;
  list.Insert(1, Job(), 5);
  list.Insert(2, Job(), 3);
  list.Insert(3, Job(), 5);  // same time as job 1, inserted later: stands before it
  list.Insert(4, Job(), 9);
  EXPECT_EQ(list.MinutesUntil(1), 5u);
  EXPECT_EQ(list.MinutesUntil(2), 3u);
  EXPECT_EQ(list.MinutesUntil(3), 5u);
  EXPECT_EQ(list.MinutesUntil(4), 9u);

  for (int i = 0; i < 3; ++i) list.Tick();
  auto due = list.PopDue();
  ASSERT_TRUE(due);
  EXPECT_EQ(due->id, 2u);
  EXPECT_FALSE(list.PopDue());
  list.Tick();
  list.Tick();
  std::vector<JobId> order;
  while (auto next = list.PopDue()) order.push_back(next->id);
  EXPECT_EQ(order, (std::vector<JobId>{3, 1}));
  EXPECT_EQ(list.MinutesUntil(4), 4u);
}

TEST(DeltaListTest, RemoveHandsTheDelayOnSoOthersKeepTheirTimes) {
  DeltaList list;
  list.Insert(1, Job(), 4);
  list.Insert(2, Job(), 4);
  list.Insert(3, Job(), 10);
  ASSERT_TRUE(list.Remove(2));  // the first node
  EXPECT_EQ(list.MinutesUntil(1), 4u);
  EXPECT_EQ(list.MinutesUntil(3), 10u);
  ASSERT_TRUE(list.Remove(1));
  EXPECT_EQ(list.MinutesUntil(3), 10u);
  EXPECT_FALSE(list.Remove(1));
  EXPECT_FALSE(list.Remove(77));
  EXPECT_EQ(list.Count(), 1u);
}

// What a test routine records; the routine runs on a scheduler thread.
struct Probe {
  std::atomic<int> runs{0};
  std::atomic<uint32_t> thread{0};
  std::atomic<std::time_t> when{0};
  Semaphore ran{0, 1000};
  Semaphore* wait_for = nullptr;   // blocks on this (bounded) before finishing
  Semaphore* release = nullptr;    // releases this when run
  std::atomic<bool> saw_release{false};

  static uint32_t Func(void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    probe->thread = ThreadSelf();
    probe->when = TimeBase::NowTime();
    ++probe->runs;
    if (probe->release) probe->release->Release();
    if (probe->wait_for) probe->saw_release = probe->wait_for->WaitTimed(10000) != 0;
    probe->ran.Release();
    return 0;
  }
};

class SchedulerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    scheduler_.Stop();
    TimeBase::Reset();
  }
  void StartAt(TimeBase::WallClock::time_point start, double speed) {
    TimeBase::SetForTest(start, speed);
    ASSERT_EQ(scheduler_.Start(), 1u);
  }

  // Declared before the scheduler, so they outlive every routine it started: its destructor
  // waits for them.
  Probe probes_[2];
  Semaphore fast_ran_;
  Scheduler scheduler_;
};

TEST_F(SchedulerTest, AddJobAndCancelJobResults) {
  Probe& probe = probes_[0];
  EXPECT_EQ(scheduler_.AddJob(WeeklyTime(-1, 1, 0), 1, &Probe::Func, &probe), 0u) << "not running";
  StartAt(LocalTime(2024, 1, 8, 10, 0, 0), 1.0);

  EXPECT_EQ(scheduler_.AddJob(WeeklyTime(-1, 1, 0), 0, &Probe::Func, &probe), 0u) << "repeat 0";
  EXPECT_EQ(scheduler_.AddJob(WeeklyTime(), 1, &Probe::Func, &probe), 0u) << "time unset";
  EXPECT_EQ(scheduler_.AddJob(WeeklyTime(-1, 1, -1), 1, &Probe::Func, &probe), 0u) << "minute unset";
  EXPECT_EQ(scheduler_.AddJob(WeeklyTime(9, 1, 0), 1, &Probe::Func, &probe), 0u) << "day out of range";
  EXPECT_EQ(scheduler_.PendingJobs(), 0u);

  JobId a = scheduler_.AddJob(WeeklyTime(-1, 1, 0), 1, &Probe::Func, &probe);
  JobId b = scheduler_.AddJob(WeeklyTime(2, 1, 0), ScheduledJob::kRepeatForever, &Probe::Func, &probe);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(scheduler_.PendingJobs(), 2u);
  EXPECT_EQ(scheduler_.CancelJob(a), 1u);
  EXPECT_EQ(scheduler_.CancelJob(a), 0u);
  EXPECT_EQ(scheduler_.CancelJob(b + 1000), 0u);
  EXPECT_EQ(scheduler_.Send({999, 1}), 0u) << "unknown code";
  EXPECT_EQ(scheduler_.PendingJobs(), 1u);
  JobId c = scheduler_.AddJob(WeeklyTime(-1, 1, 0), 1, &Probe::Func, &probe);
  EXPECT_NE(c, a) << "ids are not reused";
  EXPECT_EQ(probe.runs, 0);
}

// 1 nominal minute = 100 ms. A job for once and one for ever, both daily at 10:01; then the
// clock jumps to the next morning and only the repeating job runs again.
TEST_F(SchedulerTest, RepeatCountsOnceAndForever) {
  StartAt(LocalTime(2024, 1, 8, 10, 0, 50), 600);
  Probe& once = probes_[0];
  Probe& forever = probes_[1];
  JobId once_id = scheduler_.AddJob(WeeklyTime(-1, 10, 1), 1, &Probe::Func, &once);
  JobId forever_id = scheduler_.AddJob(WeeklyTime(-1, 10, 1), ScheduledJob::kRepeatForever, &Probe::Func, &forever);
  ASSERT_NE(once_id, 0u);
  ASSERT_NE(forever_id, 0u);

  ASSERT_TRUE(once.ran.WaitTimed(10000));
  ASSERT_TRUE(forever.ran.WaitTimed(10000));
  std::tm ran_at = LocalTm(once.when);
  EXPECT_EQ(ran_at.tm_hour, 10);
  EXPECT_EQ(ran_at.tm_min, 1);
  EXPECT_NE(once.thread, 0u);
  EXPECT_NE(once.thread, forever.thread) << "each routine on its own thread";
  EXPECT_NE(once.thread, scheduler_.Thread());
  EXPECT_EQ(scheduler_.CancelJob(once_id), 0u) << "ran for the last time";
  EXPECT_EQ(scheduler_.PendingJobs(), 1u);

  TimeBase::SetForTest(LocalTime(2024, 1, 9, 10, 0, 50), 600);
  ASSERT_TRUE(forever.ran.WaitTimed(10000));
  EXPECT_EQ(LocalTm(forever.when).tm_mday, 9);
  EXPECT_EQ(forever.runs, 2);
  EXPECT_EQ(once.runs, 1);
  EXPECT_EQ(scheduler_.CancelJob(forever_id), 1u);
}

// A daily midnight job added half a minute before midnight runs at the next full minute.
TEST_F(SchedulerTest, DailyMidnightJobAddedAtTheLastMinuteRunsAtMidnight) {
  StartAt(LocalTime(2024, 1, 7, 23, 59, 30), 60);
  Probe& probe = probes_[0];
  ASSERT_NE(scheduler_.AddJob(WeeklyTime(-1, 0, 0), 1, &Probe::Func, &probe), 0u);
  ASSERT_TRUE(probe.ran.WaitTimed(10000));
  std::tm ran_at = LocalTm(probe.when);
  EXPECT_EQ(ran_at.tm_mday, 8);
  EXPECT_EQ(ran_at.tm_hour, 0);
  EXPECT_EQ(ran_at.tm_min, 0);
}

// Two jobs in the same minute: the first started blocks until the second has run, which can
// only happen when each runs on a thread of its own.
TEST_F(SchedulerTest, SlowRoutineDoesNotDelayAJobOfTheSameMinute) {
  StartAt(LocalTime(2024, 1, 8, 10, 0, 50), 600);
  Probe& fast = probes_[0];
  Probe& slow = probes_[1];
  fast.release = &fast_ran_;
  slow.wait_for = &fast_ran_;
  ASSERT_NE(scheduler_.AddJob(WeeklyTime(-1, 10, 1), 1, &Probe::Func, &fast), 0u);
  ASSERT_NE(scheduler_.AddJob(WeeklyTime(-1, 10, 1), 1, &Probe::Func, &slow), 0u);  // stands first
  ASSERT_TRUE(slow.ran.WaitTimed(15000));
  EXPECT_TRUE(slow.saw_release);
  ASSERT_TRUE(fast.ran.WaitTimed(10000));
  EXPECT_EQ(fast.runs, 1);
}

TEST_F(SchedulerTest, StopReturnsPromptlyAndNoJobRunsAfterIt) {
  // Real clock: the ticking thread sleeps until the next full minute unless woken.
  StartAt(TimeBase::Now(), 1.0);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(scheduler_.Stop(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);

  // Fast clock: a job three nominal minutes away, stopped at once, never runs.
  StartAt(LocalTime(2024, 1, 8, 10, 0, 50), 600);
  Probe& probe = probes_[0];
  ASSERT_NE(scheduler_.AddJob(WeeklyTime(-1, 10, 3), 1, &Probe::Func, &probe), 0u);
  EXPECT_EQ(scheduler_.Stop(), 1u);
  EXPECT_FALSE(probe.ran.WaitTimed(500));  // five nominal minutes
  EXPECT_EQ(probe.runs, 0);
}

}  // namespace
}  // namespace corvane
