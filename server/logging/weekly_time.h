// WeeklyTime: the day, hour and minute at which a scheduled job runs, every week or every day.
// A Record of three 4-byte signed fields; a field never set reads as -1.
#pragma once

#include <cstdint>
#include <ctime>

#include "runtime/byte_block.h"

namespace corvane {

class WeeklyTime : public Record {
 public:
  static constexpr int32_t kEveryDay = -1;
  static constexpr int32_t kUnset = -1;
  static constexpr uint32_t kMinutesPerWeek = 7 * 24 * 60;

  enum Field : uint32_t { kDay = 0, kHour = 1, kMinute = 2 };

  WeeklyTime();  // every field unset
  // day: kEveryDay, or 0 (Sunday) to 6 (Saturday); hour 0-23; minute 0-59.
  WeeklyTime(int32_t day, int32_t hour, int32_t minute);

  int32_t Day() const { return Field32(kDay); }
  int32_t Hour() const { return Field32(kHour); }
  int32_t Minute() const { return Field32(kMinute); }

  // True when every field is in range (day -1 to 6, hour 0-23, minute 0-59).
  bool Valid() const;

 private:
  int32_t Field32(uint32_t field) const;
};

// Minutes since Sunday 00:00 of a local time; seconds are ignored.
uint32_t MinuteOfWeek(const std::tm& local);

// Minutes from `now` (local) until the next occurrence of `time`, 1 to 10080: a time equal to the
// current minute is a full week away (a day for a daily job), never 0. `time` must be Valid().
uint32_t MinutesUntil(const WeeklyTime& time, const std::tm& now);

}  // namespace corvane
