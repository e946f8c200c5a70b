/*
 * Holds a job time in three signed Record fields and measures gaps by converting times to minutes
 * since Sunday 00:00.
 */
#include "server/logging/weekly_time.h"

namespace corvane {

WeeklyTime::WeeklyTime() : WeeklyTime(kUnset, kUnset, kUnset) {}

WeeklyTime::WeeklyTime(int32_t day, int32_t hour, int32_t minute) : Record(3) {
  SetNumber(kDay, static_cast<uint32_t>(day));
  SetNumber(kHour, static_cast<uint32_t>(hour));
  SetNumber(kMinute, static_cast<uint32_t>(minute));
}

int32_t WeeklyTime::Field32(uint32_t field) const {
  if (field >= FieldCount() || Ref(field).Empty()) return kUnset;
  return static_cast<int32_t>(GetNumber(field));
}

bool WeeklyTime::Valid() const {
  // An unset day reads as -1, equal to kEveryDay, so a time with no day set passes as daily.
  return Day() >= kEveryDay && Day() <= 6 && Hour() >= 0 && Hour() <= 23 && Minute() >= 0 &&
         Minute() <= 59;
}

uint32_t MinuteOfWeek(const std::tm& local) {
  return static_cast<uint32_t>((local.tm_wday * 24 + local.tm_hour) * 60 + local.tm_min);
}

uint32_t MinutesUntil(const WeeklyTime& time, const std::tm& now) {
  int32_t day = time.Day();
  if (day == WeeklyTime::kEveryDay) {
    bool later_today = time.Hour() > now.tm_hour || (time.Hour() == now.tm_hour && time.Minute() > now.tm_min);
    // Example: a daily 08:00 job checked at Tuesday 09:30 is not later today, so it targets
    // Wednesday.
    day = later_today ? now.tm_wday : (now.tm_wday + 1) % 7;
  }
  uint32_t target = static_cast<uint32_t>((day * 24 + time.Hour()) * 60 + time.Minute());
  uint32_t current = MinuteOfWeek(now);
  // Equal minutes fall to the second branch: target + 10080 - target = 10080.
  return target > current ? target - current : target + WeeklyTime::kMinutesPerWeek - current;
}

}  // namespace corvane
