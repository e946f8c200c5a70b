/*
 * Tests TimeBase, a process clock with an optional start time and speed factor. Now follows the
 * real clock until SetForTest or SetSpeedForTest changes it, RealMs converts nominal milliseconds
 * to real ones, and MonotonicMs never decreases across changes. ConfigureFromEnvironment reads
 * CORVANE_TIME_START and CORVANE_TIME_SPEED and ignores malformed values. TearDown clears both
 * variables and resets the clock, so no test leaks its settings into the next.
 */
#include "runtime/time_base.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

using std::chrono::seconds;
using Wall = TimeBase::WallClock;

class TimeBaseTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("CORVANE_TIME_SPEED");
    unsetenv("CORVANE_TIME_START");
    TimeBase::Reset();
  }
};

TEST_F(TimeBaseTest, RealClockByDefault) {
  auto before = Wall::now();
  auto now = TimeBase::Now();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, seconds(60));
  EXPECT_EQ(TimeBase::Speed(), 1.0);
}

TEST_F(TimeBaseTest, TestClockStartsAtChosenTimeAndRunsFaster) {
  // A fixed start in Unix seconds; the test only checks offsets from it.
  const auto start = Wall::from_time_t(910652645);
  TimeBase::SetForTest(start, 1000);
  EXPECT_EQ(TimeBase::Speed(), 1000);
  auto first = TimeBase::Now();
  EXPECT_GE(first, start);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // At least 20 s of nominal time have passed; the upper bound only rules out nonsense.
  EXPECT_GE(TimeBase::Now() - start, seconds(20));
  EXPECT_LT(TimeBase::Now() - start, seconds(100000));
  EXPECT_GE(TimeBase::NowTime(), 910652645 + 20);

  TimeBase::Reset();
  // After Reset the clock is back within a minute of real time at speed 1.
  EXPECT_LT(Wall::now() - TimeBase::Now(), seconds(60));
  EXPECT_EQ(TimeBase::Speed(), 1.0);
}

TEST_F(TimeBaseTest, SpeedOnlyKeepsRealWallTime) {
  auto before = Wall::now();
  TimeBase::SetSpeedForTest(50);
  EXPECT_GE(TimeBase::Now(), before);
  EXPECT_LT(TimeBase::Now() - before, seconds(3600));
  EXPECT_EQ(TimeBase::Speed(), 50);
}

TEST_F(TimeBaseTest, RealMsRoundsUpAndKeepsAtLeastOne) {
  struct Case {
    double speed;
    uint64_t nominal;
    uint32_t real;
  } cases[] = {
      {1, 0, 0},          {1, 1, 1},        {1, 120000, 120000}, {1000, 0, 0},
      {1000, 1, 1},       {1000, 60000, 60}, {1000, 1500, 2},     {1000, 999, 1},
      {0.5, 10, 20},      {1, uint64_t(1) << 40, std::numeric_limits<uint32_t>::max()},
  };
  // Real time is nominal divided by speed, rounded up, and any nonzero nominal gives at least 1:
  // 1500 at 1000 gives 2, 999 gives 1, 10 at 0.5 gives 20, and 2^40 at speed 1 saturates at the
  // uint32_t maximum.
  for (const Case& c : cases) {
    TimeBase::SetSpeedForTest(c.speed);
    EXPECT_EQ(TimeBase::RealMs(c.nominal), c.real) << c.speed << " " << c.nominal;
  }
}

TEST_F(TimeBaseTest, InvalidSpeedFallsBackToOne) {
  for (double speed : {0.0, -3.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    TimeBase::SetSpeedForTest(speed);
    EXPECT_EQ(TimeBase::Speed(), 1.0);
  }
}

TEST_F(TimeBaseTest, MonotonicNeverGoesBackAcrossChanges) {
  uint64_t last = TimeBase::MonotonicMs();
  auto check = [&] {
    uint64_t now = TimeBase::MonotonicMs();
    EXPECT_GE(now, last);
    last = now;
  };
  TimeBase::SetForTest(Wall::from_time_t(0), 1000);
  check();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  uint64_t sped = TimeBase::MonotonicMs();
  // At speed 1000, 5 ms of real sleep adds at least 5000 ms of monotonic time.
  EXPECT_GE(sped, last + 5000);
  last = sped;
  TimeBase::SetForTest(Wall::from_time_t(100), 1);  // wall time jumps back; monotonic does not
  check();
  TimeBase::Reset();
  check();
}

TEST_F(TimeBaseTest, ConfigureFromEnvironment) {
  TimeBase::ConfigureFromEnvironment();  // nothing set: real clock
  EXPECT_EQ(TimeBase::Speed(), 1.0);

  setenv("CORVANE_TIME_START", "910652645", 1);
  setenv("CORVANE_TIME_SPEED", "60", 1);
  TimeBase::ConfigureFromEnvironment();
  EXPECT_EQ(TimeBase::Speed(), 60);
  EXPECT_GE(TimeBase::NowTime(), 910652645);
  EXPECT_LT(TimeBase::NowTime(), 910652645 + 100000);

  TimeBase::Reset();
  unsetenv("CORVANE_TIME_START");
  setenv("CORVANE_TIME_SPEED", "fast", 1);  // malformed values are ignored
  TimeBase::ConfigureFromEnvironment();
  EXPECT_EQ(TimeBase::Speed(), 1.0);
  setenv("CORVANE_TIME_SPEED", "8", 1);
  // An unparsable START is ignored while the valid speed 8 still applies, so wall time stays near
  // the real clock.
  setenv("CORVANE_TIME_START", "soon", 1);
  TimeBase::ConfigureFromEnvironment();
  EXPECT_EQ(TimeBase::Speed(), 8);
  EXPECT_LT(Wall::now() - TimeBase::Now(), seconds(60));
}

// Readers racing with changes always see a consistent clock: monotonic time never decreases and
// wall time stays inside one of the configured ranges.
TEST_F(TimeBaseTest, ReadersSeeConsistentStateDuringChanges) {
  const auto start = Wall::from_time_t(1000000000);
  TimeBase::SetForTest(start, 10);
  std::atomic<bool> stop{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      uint64_t last = 0;
      while (!stop.load()) {
        uint64_t mono = TimeBase::MonotonicMs();
        auto wall = TimeBase::Now();
        // Wall time must stay between start and a generous span after it, and monotonic time must
        // not drop; either breach counts as a fault.
        if (mono < last || wall < start || wall > start + seconds(100000)) faults.fetch_add(1);
        last = mono;
      }
    });
  }
  // Switches between speeds 10 and 1000 at the same start 2000 times while both readers run.
  for (int i = 0; i < 2000; ++i) TimeBase::SetForTest(start, i % 2 ? 10 : 1000);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
}  // namespace corvane
