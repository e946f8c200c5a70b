// ScheduledJob: one job of the Scheduler, a Record of seven fields: the time (day, hour, minute,
// as in WeeklyTime), the caller's repeat count, the routine, its argument, and the repeat count
// tested after each run. Numbers are 4-byte fields; the routine and its argument are
// address-wide.
#pragma once

#include <cstdint>

#include "runtime/byte_block.h"
#include "runtime/thread_lib.h"
#include "server/logging/weekly_time.h"

namespace corvane {

class ScheduledJob : public Record {
 public:
  enum Field : uint32_t {
    kDay = 0,
    kHour = 1,
    kMinute = 2,
    kRepeat = 3,
    kRoutine = 4,
    kArgument = 5,
    kRepeatTested = 6,
  };
  // Repeat counts: 1 runs once; any other non-zero value repeats at every occurrence.
  static constexpr uint32_t kRepeatForever = 0xFFFFFFFFu;

  ScheduledJob(const WeeklyTime& time, uint32_t repeat, ThreadFunction routine, void* argument);

  WeeklyTime Time() const;
  uint32_t Repeat() const { return GetNumber(kRepeatTested); }
  bool RunsOnce() const { return Repeat() == 1; }
  ThreadFunction Routine() const { return Get(kRoutine).AsValue<ThreadFunction>(); }
  void* Argument() const { return Get(kArgument).AsValue<void*>(); }
};

}  // namespace corvane
