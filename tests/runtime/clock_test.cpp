/*
 * Checks the clock texts. NowText formats a broken-down local time as weekday, 24-hour time with
 * AM or PM, zone name and year/month/day, and TodayText formats it as eight digits. ClockZoneTest
 * sets TZ and freezes the time base at a UTC moment, so Now and Today can be checked against the C
 * library's local conversion. It restores both afterwards.
 */
#include "runtime/clock.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "runtime/time_base.h"

namespace corvane {
namespace {

// Builds a local time by hand with the offsets struct tm expects: years count from 1900 and months
// from 0.
std::tm Local(int year, int month, int day, int hour, int minute, int second, int weekday, const char* zone) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_wday = weekday;
  t.tm_zone = zone;
  return t;
}

// Zone names longer than three characters are cut to three, and an empty or null zone leaves an
// empty field between two spaces. A weekday outside 0 to 6 gives the UNKNONW text. Hour 12 and
// later read PM, earlier hours AM.
TEST(ClockTextTest, NowTextPartsAndJoins) {
  struct Case {
    std::tm local;
    const char* text;
  } cases[] = {
      {Local(1998, 11, 9, 15, 4, 5, 1, "PST"), "Monday 15:04:05 PM PST 1998/11/09"},
      {Local(2026, 1, 4, 0, 0, 0, 0, "UTC"), "Sunday 00:00:00 AM UTC 2026/01/04"},
      {Local(2026, 1, 3, 11, 59, 59, 6, "CET"), "Saturday 11:59:59 AM CET 2026/01/03"},
      {Local(2026, 1, 7, 12, 0, 0, 3, "CEST"), "Wednesday 12:00:00 PM CES 2026/01/07"},
      {Local(2026, 1, 8, 23, 5, 9, 4, "+0330"), "Thursday 23:05:09 PM +03 2026/01/08"},
      {Local(2026, 1, 9, 9, 0, 0, 5, "Z"), "Friday 09:00:00 AM Z 2026/01/09"},
      {Local(2026, 1, 6, 9, 0, 0, 2, ""), "Tuesday 09:00:00 AM  2026/01/06"},
      {Local(2026, 1, 6, 9, 0, 0, 2, nullptr), "Tuesday 09:00:00 AM  2026/01/06"},
      {Local(2026, 1, 6, 9, 0, 0, 7, "UTC"), "UNKNONW 09:00:00 AM UTC 2026/01/06"},
      {Local(2026, 1, 6, 9, 0, 0, -1, "UTC"), "UNKNONW 09:00:00 AM UTC 2026/01/06"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(Clock::NowText(c.local).Text()), c.text);
}

TEST(ClockTextTest, TodayTextPadsFields) {
  // Month and day are padded to two digits: January 2 gives 0102.
  EXPECT_EQ(Clock::TodayText(Local(1998, 11, 9, 15, 4, 5, 1, "PST")), "19981109");
  EXPECT_EQ(Clock::TodayText(Local(2026, 1, 2, 0, 0, 0, 5, "UTC")), "20260102");
}

// The real texts through the test clock and the C library's local time.
class ClockZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
  }
  // Puts back the previous TZ, or removes it if there was none, and resets the time base, so later
  // tests see the real zone and clock.
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    TimeBase::Reset();
  }
  // Sets the zone and freezes the clock (a very slow test clock) at the given UTC time.
  void At(const char* zone, int year, int month, int day, int hour, int minute, int second) {
    // tzset makes the C library pick up the new TZ before any local conversion.
    setenv("TZ", zone, 1);
    tzset();
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm reads the fields as UTC, regardless of the zone just set.
    TimeBase::SetForTest(TimeBase::WallClock::from_time_t(timegm(&utc)), 1e-9);
  }

  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(ClockZoneTest, PacificStandardAndDaylight) {
  // The POSIX zone is eight hours behind UTC in standard time, with daylight time from the first
  // Sunday of April to the last Sunday of October. So 23:04:05 UTC in November is 15:04:05 local.
  At("PST8PDT,M4.1.0,M10.5.0", 1998, 11, 9, 23, 4, 5);  // 15:04:05 local, standard time
  EXPECT_EQ(Clock::Now(), "Monday 15:04:05 PM PST 1998/11/09");
  EXPECT_EQ(Clock::Today(), "19981109");

  // In July daylight time puts local time seven hours behind UTC, so 07:30 UTC is 00:30 local,
  // PDT.
  At("PST8PDT,M4.1.0,M10.5.0", 1998, 7, 6, 7, 30, 0);  // 00:30 local, daylight time
  EXPECT_EQ(Clock::Now(), "Monday 00:30:00 AM PDT 1998/07/06");
}

TEST_F(ClockZoneTest, DateFollowsLocalNotUtc) {
  // The zone is 3:30 ahead of UTC, so 21:00 UTC on December 31 is 00:30 on January 1 locally. Its
  // name +0330 prints as +03.
  At("<+0330>-3:30", 2026, 12, 31, 21, 0, 0);  // 00:30 on the next day locally
  EXPECT_EQ(Clock::Now(), "Friday 00:30:00 AM +03 2027/01/01");
  EXPECT_EQ(Clock::Today(), "20270101");
}

}  // namespace
}  // namespace corvane
