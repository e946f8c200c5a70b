// The activity log: line form, dated files and their switching on a fast test clock, options
// reloaded while running, bad options, lost lines, and many writers at once.
#include "server/logging/activity_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "server/logging/scheduler.h"
#include "tests/server/logging/logging_test_support.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using test::LocalTime;
using test::ReadLines;
using test::WaitFor;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::LoggingEnvironment);

// A clock that stands still (for exact time texts).
constexpr double kFrozen = 1e-9;

struct Schedule {
  uint32_t day, hour, minute;
};

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetOptions(1, {7, 0, 0}, dir_.Path() + "/"); }
  void TearDown() override {
    // The server's order: the scheduler stops before the log.
    scheduler_.Stop();
    if (log_) log_->Stop();
    log_.reset();
    TimeBase::Reset();
  }

  void SetOptions(uint32_t enabled, Schedule schedule, const std::string& directory) {
    OptionValues values = options_.Get();
    values.logging_enabled = enabled;
    values.log_file_creation_day_of_week = schedule.day;
    values.log_file_creation_hour = schedule.hour;
    values.log_file_creation_minute = schedule.minute;
    values.log_directory = String(directory);
    options_.Set(values);
  }

  // Starts the scheduler and the log at `start`, the clock running `speed` times fast.
  void StartAt(TimeBase::WallClock::time_point start, double speed, ActivityLog::LineWriter writer = {}) {
    TimeBase::SetForTest(start, speed);
    if (!scheduler_.Started()) {
      ASSERT_EQ(scheduler_.Start(), 1u);
    }
    log_ = std::make_unique<ActivityLog>(
        options_, &scheduler_,
        [this](const String& text, uint32_t kind) {
          std::lock_guard<std::mutex> lock(events_mutex_);
          EXPECT_EQ(kind, kEventError);
          events_.push_back(text.Std());
        },
        std::move(writer));
    ASSERT_EQ(log_->Start(), 1u);
  }

  std::string File(const std::string& date) const { return dir_ / ("CVSV" + date + ".log"); }

  // Waits until the file holds `count` lines.
  bool WaitForLines(const std::string& path, size_t count) {
    return WaitFor([&] { return ReadLines(path).size() >= count; });
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(events_mutex_);
    return events_;
  }

  test::ScopedMachineRoot root_;
  test::TempDir dir_;
  ServiceOptions options_;
  Scheduler scheduler_;
  std::unique_ptr<ActivityLog> log_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;  // guarded by events_mutex_

  // A writer that holds the LogWriter inside its first line (alive until after TearDown).
  Semaphore entered_, release_;
  std::mutex written_mutex_;
  std::vector<std::string> written_;  // guarded by written_mutex_
};

// Text of a line's event part (after the time text).
std::string EventPart(const std::string& line) {
  size_t comma = line.find(", ");
  return comma == std::string::npos ? std::string() : line.substr(comma + 2);
}

TEST_F(ActivityLogTest, LineFormEventNamesAndFileName) {
  StartAt(LocalTime(2024, 1, 8, 14, 5, 9), kFrozen);
  EXPECT_EQ(log_->Path().Std(), File("20240108"));
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "alice, 127.0.0.2, Success"), 1u);
  EXPECT_EQ(log_->Log(25, "no name"), 1u);
  EXPECT_EQ(log_->Log(LogEvent::CANCELPREVIOUSCONNECTION, ""), 1u);
  EXPECT_EQ(log_->Log(LogEvent::TOTALONLINEUSER,
                      "Total Online User is 3, Total User Behind Proxy/Firewall is 1"), 1u);
  ASSERT_TRUE(WaitForLines(File("20240108"), 4));

  EXPECT_EQ(test::ReadFile(File("20240108")),
            "Monday 14:05:09 PM UTC 2024/01/08, CONNECT, alice, 127.0.0.2, Success\r\n"
            "Monday 14:05:09 PM UTC 2024/01/08, , no name\r\n"
            "Monday 14:05:09 PM UTC 2024/01/08, CANCELPREVIOUSCONNECTION, \r\n"
            "Monday 14:05:09 PM UTC 2024/01/08, TOTALONLINEUSER, "
            "Total Online User is 3, Total User Behind Proxy/Firewall is 1\r\n");
  EXPECT_STREQ(LogEventName(0), "STARTUP");
  EXPECT_STREQ(LogEventName(19), "CANCELPREVIOUSCONNECTION");
  EXPECT_STREQ(LogEventName(20), "");
}

// Every day at 00:00: the line before midnight stays in Sunday's file, the one after the switch
// goes to Monday's.
TEST_F(ActivityLogTest, DailySwitchAtMidnight) {
  StartAt(LocalTime(2024, 1, 7, 23, 59, 45), 15);  // midnight in one real second
  EXPECT_EQ(log_->Path().Std(), File("20240107"));
  EXPECT_EQ(log_->Log(LogEvent::IPQUERY, "before"), 1u);
  ASSERT_TRUE(WaitFor([&] { return log_->Path().Std() == File("20240108"); }));
  EXPECT_EQ(log_->Log(LogEvent::IPQUERY, "after"), 1u);
  ASSERT_TRUE(WaitForLines(File("20240108"), 1));

  auto sunday = ReadLines(File("20240107"));
  auto monday = ReadLines(File("20240108"));
  ASSERT_EQ(sunday.size(), 1u);
  ASSERT_EQ(monday.size(), 1u);
  EXPECT_EQ(EventPart(sunday[0]), "IPQUERY, before");
  EXPECT_EQ(EventPart(monday[0]), "IPQUERY, after");
  EXPECT_NE(monday[0].find("2024/01/08"), std::string::npos);
  EXPECT_EQ(scheduler_.PendingJobs(), 1u);
}

// Weekly on Monday 06:30: nothing happens at midnight (lines of early Monday still go to the
// file opened on Sunday), the switch comes at 06:30, and not again on Tuesday.
TEST_F(ActivityLogTest, WeeklySwitchOnMondayAt0630) {
  SetOptions(1, {1, 6, 30}, dir_.Path() + "/");
  StartAt(LocalTime(2024, 1, 7, 23, 59, 50), 120);  // 1 nominal minute = half a real second
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "sunday"), 1u);
  ASSERT_TRUE(WaitFor([] { return TimeBase::Now() >= LocalTime(2024, 1, 8, 0, 1, 5); }));
  EXPECT_EQ(log_->Path().Std(), File("20240107"));
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "monday early"), 1u);

  TimeBase::SetForTest(LocalTime(2024, 1, 8, 6, 29, 50), 120);
  ASSERT_TRUE(WaitFor([&] { return log_->Path().Std() == File("20240108"); }));
  EXPECT_GE(TimeBase::Now(), LocalTime(2024, 1, 8, 6, 30, 0));
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "monday 06:30"), 1u);

  TimeBase::SetForTest(LocalTime(2024, 1, 9, 6, 29, 50), 120);
  ASSERT_TRUE(WaitFor([] { return TimeBase::Now() >= LocalTime(2024, 1, 9, 6, 31, 5); }));
  EXPECT_EQ(log_->Path().Std(), File("20240108"));
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "tuesday"), 1u);
  ASSERT_TRUE(WaitForLines(File("20240108"), 2));

  auto sunday = ReadLines(File("20240107"));
  auto monday = ReadLines(File("20240108"));
  ASSERT_EQ(sunday.size(), 2u);
  ASSERT_EQ(monday.size(), 2u);
  EXPECT_EQ(EventPart(sunday[0]), "CONNECT, sunday");
  EXPECT_EQ(EventPart(sunday[1]), "CONNECT, monday early");
  EXPECT_EQ(EventPart(monday[0]), "CONNECT, monday 06:30");
  EXPECT_EQ(EventPart(monday[1]), "CONNECT, tuesday");
  EXPECT_FALSE(std::filesystem::exists(File("20240109")));
}

TEST_F(ActivityLogTest, LoggingSwitchedOffAndOnAgain) {
  StartAt(LocalTime(2024, 1, 8, 10, 0, 0), kFrozen);
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "one"), 1u);
  EXPECT_EQ(scheduler_.PendingJobs(), 1u);

  SetOptions(0, {7, 0, 0}, dir_.Path() + "/");
  EXPECT_EQ(log_->ReloadOptions(), 1u);
  EXPECT_EQ(scheduler_.PendingJobs(), 0u);
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "two"), 0u);

  TimeBase::SetForTest(LocalTime(2024, 1, 9, 10, 0, 0), kFrozen);
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "three"), 0u);
  SetOptions(1, {7, 0, 0}, dir_.Path() + "/");
  EXPECT_EQ(log_->ReloadOptions(), 1u);
  EXPECT_EQ(scheduler_.PendingJobs(), 1u);
  EXPECT_EQ(log_->Path().Std(), File("20240109"));
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "four"), 1u);
  ASSERT_TRUE(WaitForLines(File("20240109"), 1));

  auto first = ReadLines(File("20240108"));
  auto second = ReadLines(File("20240109"));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(EventPart(first[0]), "CONNECT, one");
  EXPECT_EQ(EventPart(second[0]), "CONNECT, four");
}

// A schedule out of range: no switch job and one clear event-log entry; the log goes on writing.
TEST_F(ActivityLogTest, OutOfRangeScheduleLeavesNoSwitchJobAndKeepsLogging) {
  StartAt(LocalTime(2024, 1, 8, 10, 0, 0), kFrozen);
  const Schedule bad[] = {{8, 0, 0}, {7, 24, 0}, {1, 6, 60}, {4294967295u, 0, 0}};
  for (const Schedule& schedule : bad) {
    SCOPED_TRACE(::testing::Message() << schedule.day << " " << schedule.hour << ":" << schedule.minute);
    size_t events_before = Events().size();
    SetOptions(1, schedule, dir_.Path() + "/");
    EXPECT_EQ(log_->ReloadOptions(), 1u);
    EXPECT_EQ(scheduler_.PendingJobs(), 0u);
    auto events = Events();
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_NE(events.back().find("out of range"), std::string::npos) << events.back();
    EXPECT_EQ(log_->Log(LogEvent::CONNECT, "still logging"), 1u);
  }
  ASSERT_TRUE(WaitForLines(File("20240108"), 4));

  // A bad schedule at start: the start succeeds all the same.
  log_->Stop();
  log_.reset();
  SetOptions(1, {9, 30, 99}, dir_.Path() + "/");
  StartAt(LocalTime(2024, 1, 8, 10, 0, 0), kFrozen);
  EXPECT_EQ(scheduler_.PendingJobs(), 0u);
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "after a bad start"), 1u);
  ASSERT_TRUE(WaitForLines(File("20240108"), 5));

  // Corrected: the switch job is back.
  SetOptions(1, {7, 23, 59}, dir_.Path() + "/");
  EXPECT_EQ(log_->ReloadOptions(), 1u);
  EXPECT_EQ(scheduler_.PendingJobs(), 1u);
}

TEST_F(ActivityLogTest, SchedulerNotRunning) {
  TimeBase::SetForTest(LocalTime(2024, 1, 8, 10, 0, 0), kFrozen);
  ActivityLog log(options_, &scheduler_, [](const String&, uint32_t) {});
  EXPECT_EQ(log.Start(), 0u) << "logging on needs the scheduler";
  EXPECT_EQ(log.Stop(), 1u);

  SetOptions(0, {7, 0, 0}, dir_.Path() + "/");
  EXPECT_EQ(log.Start(), 1u) << "logging off does not";
  SetOptions(1, {7, 0, 0}, dir_.Path() + "/other/");
  EXPECT_EQ(log.ReloadOptions(), 0u);
  EXPECT_EQ(log.Path().Std(), File("20240108")) << "nothing changed";
  EXPECT_EQ(log.Stop(), 1u);
}

// A missing log directory: lines are lost without a trace, nothing is created, the log runs on
// and resumes once the directory option points somewhere usable.
TEST_F(ActivityLogTest, MissingDirectoryLosesLinesAndKeepsRunning) {
  std::string missing = dir_ / "missing/";
  SetOptions(1, {7, 0, 0}, missing);
  StartAt(LocalTime(2024, 1, 8, 10, 0, 0), kFrozen);
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "lost"), 1u);
  SetOptions(1, {7, 0, 0}, dir_.Path() + "/");
  EXPECT_EQ(log_->ReloadOptions(), 1u);
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "kept"), 1u);
  ASSERT_TRUE(WaitForLines(File("20240108"), 1));
  auto lines = ReadLines(File("20240108"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(EventPart(lines[0]), "CONNECT, kept");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(Events().empty());
}

// The writer is held inside its first line while more lines queue up; the stop discards those,
// does not wait for them, and the writer writes nothing after the stop began.
TEST_F(ActivityLogTest, StopWithLinesQueuedLosesThemAndDoesNotHang) {
  StartAt(LocalTime(2024, 1, 8, 10, 0, 0), kFrozen, [this](const String&, const String& line) {
    {
      std::lock_guard<std::mutex> lock(written_mutex_);
      written_.push_back(line.Std());
    }
    entered_.Release();
    release_.WaitTimed(10000);
  });
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "first"), 1u);
  ASSERT_TRUE(entered_.WaitTimed(10000));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(log_->Log(LogEvent::CONNECT, "queued"), 1u);

  std::atomic<uint32_t> stop_result{0};
  ASSERT_TRUE(test::RunOnLibraryThreads(2, [&](int i) {
    if (i == 0) {
      stop_result = log_->Stop();
    } else {
      EXPECT_TRUE(WaitFor([&] { return log_->Stopping(); }));
      release_.Release();
    }
  }, std::chrono::seconds(20)));
  EXPECT_EQ(stop_result, 1u);
  std::lock_guard<std::mutex> lock(written_mutex_);
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_NE(written_[0].find("first"), std::string::npos);
  EXPECT_EQ(log_->Log(LogEvent::CONNECT, "after stop"), 0u);
}

// Eight threads log at once while the directory option flips between two directories: every
// line arrives whole, exactly once, in its thread's order, in one of the two files.
TEST_F(ActivityLogTest, ManyThreadsAndPathSwitchesGiveWholeLinesOnly) {
  test::TempDir other;
  StartAt(LocalTime(2024, 1, 8, 10, 0, 0), 1.0);
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  const std::string padding(120, 'x');
  std::atomic<int> refused{0};

  ASSERT_TRUE(test::RunOnLibraryThreads(kThreads + 1, [&](int t) {
    if (t == kThreads) {  // the console changing the directory again and again
      for (int i = 0; i < 40; ++i) {
        SetOptions(1, {7, 0, 0}, (i % 2 ? dir_.Path() : other.Path()) + "/");
        if (!log_->ReloadOptions()) ++refused;
      }
      return;
    }
    for (int n = 0; n < kLines; ++n) {
      String text("thread " + std::to_string(t) + " line " + std::to_string(n) + " " + padding);
      if (!log_->Log(LogEvent::PROXYCALL, text))
        ++refused;
    }
  }));
  EXPECT_EQ(refused, 0);

  std::string first = File("20240108"), second = other / "CVSV20240108.log";
  ASSERT_TRUE(WaitFor([&] { return ReadLines(first).size() + ReadLines(second).size() >= kThreads * kLines; },
                      std::chrono::seconds(30)));
  const std::regex form("[A-Za-z]+ \\d\\d:\\d\\d:\\d\\d [AP]M [A-Z]{0,3} \\d{4}/\\d\\d/\\d\\d, PROXYCALL, thread (\\d+) line (\\d+) x{120}");
  std::map<int, std::vector<int>> seen;
  for (const std::string& path : {first, second}) {
    std::map<int, int> last;
    for (const std::string& line : ReadLines(path)) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, form)) << "torn line: " << line;
      int t = std::stoi(match[1]), n = std::stoi(match[2]);
      seen[t].push_back(n);
      if (last.count(t)) {
        EXPECT_LT(last[t], n) << "order within a thread";
      }
      last[t] = n;
    }
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads));
  for (auto& [t, numbers] : seen) {
    std::sort(numbers.begin(), numbers.end());
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kLines)) << "thread " << t;
    for (int n = 0; n < kLines; ++n) EXPECT_EQ(numbers[n], n);
  }
}

}  // namespace
}  // namespace corvane
