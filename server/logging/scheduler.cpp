#include "server/logging/scheduler.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "runtime/time_base.h"

namespace corvane {

namespace {

constexpr int64_t kMsPerMinute = 60000;
// How long a stop waits for routines already started before it returns anyway.
constexpr uint32_t kStopRoutineWaitMs = 500;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TimeBase::Now().time_since_epoch()).count();
}

std::tm LocalTimeOfMinute(int64_t minute) {
  std::time_t t = static_cast<std::time_t>(minute * 60);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// What a routine thread needs; owned by that thread.
struct RoutineStart {
  Scheduler* scheduler;
  ThreadFunction routine;
  void* argument;
};

}  // namespace

Scheduler::~Scheduler() {
  if (ticker_.joinable()) {  // not stopped: end the ticker rather than leave it running
    stop_ticking_ = true;
    tick_signal_.Release();
    ticker_.join();
  }
  WaitForRoutines(0);
}

JobId Scheduler::AddJob(const WeeklyTime& time, uint32_t repeat, ThreadFunction routine, void* argument) {
  // The WeeklyTime lives in this frame; the daemon reads it while we wait for the reply.
  return Send({kAddJob, reinterpret_cast<Word>(&time), repeat, reinterpret_cast<Word>(routine),
               reinterpret_cast<Word>(argument)});
}

uint32_t Scheduler::CancelJob(JobId job) { return static_cast<uint32_t>(Send({kCancelJob, job})); }

uint32_t Scheduler::PendingJobs() const {
  std::lock_guard<std::mutex> lock(list_mutex_);
  return list_.Count();
}

Word Scheduler::Handle(uint32_t /*sender*/, uint32_t count, const Word* words) {
  try {
    return Dispatch(count, words);
  } catch (const std::bad_alloc&) {
    return 0;  // out of memory: nothing stored
  }
}

Word Scheduler::Dispatch(uint32_t count, const Word* words) {
  switch (words[0]) {
    case kAddJob:
      if (count != 5) return 0;
      // words[1] is the address of the sender's WeeklyTime, owned by the waiting sender.
      return DoAddJob(reinterpret_cast<const WeeklyTime*>(words[1]), static_cast<uint32_t>(words[2]),
                      reinterpret_cast<ThreadFunction>(words[3]), reinterpret_cast<void*>(words[4]));
    case kCancelJob:
      if (count != 2) return 0;
      return DoCancelJob(words[1]);
    default:
      return 0;
  }
}

JobId Scheduler::DoAddJob(const WeeklyTime* time, uint32_t repeat, ThreadFunction routine, void* argument) {
  if (time == nullptr || repeat == 0 || routine == nullptr || !time->Valid()) return 0;
  ScheduledJob job(*time, repeat, routine, argument);
  std::lock_guard<std::mutex> lock(list_mutex_);
  // Bring the list up to the current minute first, so the delay counts from now even when the
  // ticking thread has not yet woken for this minute.
  int64_t now_minute = FloorDiv(NowMs(), kMsPerMinute);
  CatchUp(now_minute);
  uint32_t delay = MinutesUntil(*time, LocalTimeOfMinute(now_minute));
  JobId id = next_id_++;
  list_.Insert(id, std::move(job), delay);
  return id;
}

uint32_t Scheduler::DoCancelJob(JobId job) {
  std::lock_guard<std::mutex> lock(list_mutex_);
  return list_.Remove(job) ? 1 : 0;
}

uint32_t Scheduler::OnStart() {
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    last_tick_ = FloorDiv(NowMs(), kMsPerMinute);
  }
  stop_ticking_ = false;
  try {
    ticker_ = std::thread([this] {
      ThreadGuarded([this] {
        TickLoop();
        return 1u;
      });
    });
  } catch (const std::system_error&) {
    return 0;
  }
  return 1;
}

uint32_t Scheduler::OnStop() {
  stop_ticking_ = true;
  tick_signal_.Release();
  if (ticker_.joinable()) ticker_.join();
  // Pending jobs stay in the list and never run; routines already started get a moment to end.
  WaitForRoutines(kStopRoutineWaitMs);
  return 1;
}

void Scheduler::TickLoop() {
  while (!stop_ticking_) {
    // Wait until the next full minute of TimeBase (a sped-up test clock ticks fast).
    int64_t into_minute = NowMs() % kMsPerMinute;
    if (into_minute < 0) into_minute += kMsPerMinute;
    tick_signal_.WaitTimed(TimeBase::RealMs(static_cast<uint64_t>(kMsPerMinute - into_minute)));
    if (stop_ticking_) break;
    std::lock_guard<std::mutex> lock(list_mutex_);
    // A wake a little before the full minute ticks nothing and simply waits the rest.
    CatchUp(FloorDiv(NowMs(), kMsPerMinute));
  }
}

void Scheduler::CatchUp(int64_t minute) {
  if (minute <= last_tick_) {
    last_tick_ = minute;  // unchanged, or the clock was set back
    return;
  }
  // A late wake (a busy machine, a suspended one) ticks every minute it missed, at most a week.
  int64_t ticks = minute - last_tick_;
  if (ticks > WeeklyTime::kMinutesPerWeek) ticks = WeeklyTime::kMinutesPerWeek;
  for (int64_t m = minute - ticks + 1; m <= minute; ++m) TickMinute(m);
  last_tick_ = minute;
}

void Scheduler::TickMinute(int64_t minute) {
  list_.Tick();
  while (std::optional<DeltaList::Node> due = list_.PopDue()) {
    StartRoutine(due->job);
    if (due->job.RunsOnce()) continue;
    uint32_t delay = MinutesUntil(due->job.Time(), LocalTimeOfMinute(minute));
    list_.Insert(due->id, std::move(due->job), delay);
  }
}

void Scheduler::StartRoutine(const ScheduledJob& job) {
  auto start = std::make_unique<RoutineStart>(RoutineStart{this, job.Routine(), job.Argument()});
  {
    std::lock_guard<std::mutex> lock(routines_mutex_);
    ++running_routines_;
  }
  uint32_t thread = ThreadCreate(&Scheduler::RoutineFunc, start.get());
  if (thread == 0) {  // skipped for this occurrence; a repeating job stays scheduled
    RoutineEnded();
    return;
  }
  start.release();  // the new thread owns it now
  ThreadResume(thread);
}

uint32_t Scheduler::RoutineFunc(void* argument) {
  std::unique_ptr<RoutineStart> start(static_cast<RoutineStart*>(argument));
  // The routine's own faults are reported and must not keep the count from dropping.
  ThreadGuarded([&start] {
    start->routine(start->argument);
    return 1u;
  });
  start->scheduler->RoutineEnded();
  return 0;
}

void Scheduler::RoutineEnded() {
  std::lock_guard<std::mutex> lock(routines_mutex_);
  --running_routines_;
  routines_done_.notify_all();
}

bool Scheduler::WaitForRoutines(uint32_t real_ms) {
  std::unique_lock<std::mutex> lock(routines_mutex_);
  auto none = [this] { return running_routines_ == 0; };
  if (real_ms == 0) {
    routines_done_.wait(lock, none);
    return true;
  }
  return routines_done_.wait_for(lock, std::chrono::milliseconds(real_ms), none);
}

}  // namespace corvane
