/*
 * Packs a job's time, repeat counts, routine and argument into seven Record fields, and rebuilds
 * the WeeklyTime from them.
 */
#include "server/logging/scheduled_job.h"

namespace corvane {

ScheduledJob::ScheduledJob(const WeeklyTime& time, uint32_t repeat, ThreadFunction routine, void* argument)
    : Record(7) {
  // kEveryDay (-1) survives the uint32 cast and comes back as -1 in Time().
  SetNumber(kDay, static_cast<uint32_t>(time.Day()));
  SetNumber(kHour, static_cast<uint32_t>(time.Hour()));
  SetNumber(kMinute, static_cast<uint32_t>(time.Minute()));
  SetNumber(kRepeat, repeat);
  Set(kRoutine, ByteBlock::FromValue(routine));
  Set(kArgument, ByteBlock::FromValue(argument));
  // Repeat() reads this copy, not kRepeat.
  SetNumber(kRepeatTested, repeat);
}

WeeklyTime ScheduledJob::Time() const {
  return WeeklyTime(static_cast<int32_t>(GetNumber(kDay)), static_cast<int32_t>(GetNumber(kHour)),
                    static_cast<int32_t>(GetNumber(kMinute)));
}

}  // namespace corvane
