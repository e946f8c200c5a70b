// Clock: the two date and time texts of the activity log, log file names and client replies.
// Reads TimeBase::Now(), so tests can set the time.
#pragma once

#include <ctime>

#include "runtime/string.h"

namespace corvane {

class Clock {
 public:
  // "Monday 15:04:05 PM PST 1998/11/09": weekday, 24-hour time with AM/PM, zone abbreviation
  // (at most 3 letters, empty when none), date; joined by single blanks.
  static String Now();
  // "19981109"
  static String Today();
  // The same texts for a given broken-down local time (for tests and callers holding a time).
  static String NowText(const std::tm& local);
  static String TodayText(const std::tm& local);
};

}  // namespace corvane
