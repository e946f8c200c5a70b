// Scheduler: runs jobs at a time of the week, or of every day, with a resolution of one minute.
// Pending jobs wait in a delta list; a ticking thread wakes at every full minute of TimeBase and
// ticks the list; each due routine is started on a thread-library thread of its own, so a slow
// routine never delays the next job. Started first and stopped sixth by the server.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "runtime/semaphore.h"
#include "runtime/thread_lib.h"
#include "server/core/daemon.h"
#include "server/logging/delta_list.h"
#include "server/logging/weekly_time.h"

namespace corvane {

class Scheduler : public Daemon {
 public:
  enum Code : Word {
    kAddJob = 100,     // address of a WeeklyTime, repeat count, routine, argument -> job id or 0
    kCancelJob = 101,  // job id -> 1 if it was pending and is now removed, else 0
  };

  Scheduler() = default;
  // Waits for routines still running (they may use the scheduler's bookkeeping to the end).
  ~Scheduler() override;

  // Any thread. The routine runs as routine(argument) on a new thread at every occurrence of
  // `time`; repeat 1 runs it once, any other non-zero count until it is cancelled. 0 when refused:
  // repeat 0, a field of `time` unset or out of range, or the scheduler not running. Job ids are
  // never reused.
  JobId AddJob(const WeeklyTime& time, uint32_t repeat, ThreadFunction routine, void* argument);
  uint32_t CancelJob(JobId job);

  uint32_t PendingJobs() const;

 protected:
  Word Handle(uint32_t sender, uint32_t count, const Word* words) override;
  uint32_t OnStart() override;
  uint32_t OnStop() override;

 private:
  Word Dispatch(uint32_t count, const Word* words);
  JobId DoAddJob(const WeeklyTime* time, uint32_t repeat, ThreadFunction routine, void* argument);
  uint32_t DoCancelJob(JobId job);

  void TickLoop();
  // Ticks the list once for every minute since the last tick up to `minute` (minutes since the
  // epoch); a clock that went back only moves the mark. Caller holds list_mutex_.
  void CatchUp(int64_t minute);
  // One tick at `minute`: decrements the first node and starts every job now due.
  void TickMinute(int64_t minute);
  void StartRoutine(const ScheduledJob& job);
  static uint32_t RoutineFunc(void* start);
  void RoutineEnded();
  // Waits for running routines: up to real_ms, or without limit when real_ms is 0.
  bool WaitForRoutines(uint32_t real_ms);

  mutable std::mutex list_mutex_;  // the list lock
  DeltaList list_;                 // guarded by list_mutex_
  int64_t last_tick_ = 0;          // guarded by list_mutex_: the minute the list was ticked to
  JobId next_id_ = 1;              // guarded by list_mutex_

  Semaphore tick_signal_;                 // released at stop to wake the ticking thread
  std::atomic<bool> stop_ticking_{false};
  std::thread ticker_;                    // started and joined on the daemon's thread only

  std::mutex routines_mutex_;
  std::condition_variable routines_done_;
  uint32_t running_routines_ = 0;  // guarded by routines_mutex_
};

}  // namespace corvane
