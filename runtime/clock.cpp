// Clock: formats the local time of TimeBase::Now() as the activity log's two texts.
#include "runtime/clock.h"

#include <cstdio>

#include "runtime/time_base.h"

namespace corvane {
namespace {

const char* WeekdayName(int day) {
  static const char* const kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
  if (day < 0 || day > 6) return "UNKNONW";  // the system's own spelling
  return kNames[day];
}

std::tm LocalNow() {
  std::time_t now = TimeBase::NowTime();
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

String Clock::NowText(const std::tm& local) {
  // The C library's zone abbreviation, at most 3 characters; empty when it has none.
  char zone[4] = {};
  if (local.tm_zone != nullptr) {
    for (int i = 0; i < 3 && local.tm_zone[i] != '\0'; ++i) zone[i] = local.tm_zone[i];
  }
  char text[160];
  int n = std::snprintf(text, sizeof text, "%s %02d:%02d:%02d %s %s %04d/%02d/%02d", WeekdayName(local.tm_wday),
                        local.tm_hour, local.tm_min, local.tm_sec, local.tm_hour < 12 ? "AM" : "PM", zone,
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  if (n < 0) return String();
  return String(text, static_cast<uint32_t>(n < static_cast<int>(sizeof text) ? n : sizeof text - 1));
}

String Clock::TodayText(const std::tm& local) {
  char text[48];
  int n = std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  if (n < 0) return String();
  return String(text, static_cast<uint32_t>(n < static_cast<int>(sizeof text) ? n : sizeof text - 1));
}

String Clock::Now() { return NowText(LocalNow()); }

String Clock::Today() { return TodayText(LocalNow()); }

}  // namespace corvane
