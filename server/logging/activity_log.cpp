/*
 * Turns event codes and texts into timestamped lines on the daemon's thread and passes them
 * through a bounded queue to a writer thread, which appends each line to the file its entry names.
 * SwitchLogFile replaces the shared current path at start, on a reload or from the Scheduler's
 * repeating job. Each entry keeps its own path, so a switch moves only later lines. A stop raises
 * stop_writer_ first, so queued lines are dropped.
 */
#include "server/logging/activity_log.h"

#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "platform/event_log.h"
#include "runtime/clock.h"
#include "runtime/file.h"
#include "runtime/thread_lib.h"

namespace corvane {

namespace {

constexpr const char* kEventSource = "Corvane Service";
constexpr uint32_t kEveryDayOption = 7;

void ReportToEventLog(const String& text, uint32_t kind) {
  platform::ReportEvent(kEventSource, kind == kEventError ? platform::EventType::Error : platform::EventType::Information,
                        text.Text());
}

}  // namespace

// An empty reporter falls back to the event log and an empty writer to AppendLine; the path stays
// empty until OnStart switches it.
ActivityLog::ActivityLog(ServiceOptions& options, Scheduler* scheduler, EventReporter report, LineWriter write)
    : options_(options),
      scheduler_(scheduler),
      report_(report ? std::move(report) : EventReporter(&ReportToEventLog)),
      write_(write ? std::move(write) : LineWriter(&AppendLine)),
      path_(std::make_shared<const String>()) {}

ActivityLog::~ActivityLog() {
  if (writer_.joinable()) {  // not stopped: end the writer rather than leave it running
    stop_writer_ = true;
    wake_.Release();
    writer_.join();
  }
}

uint32_t ActivityLog::Stop() {
  // Before the stop message is even taken: the writer writes nothing more from here on.
  if (Started()) {
    stop_writer_ = true;
    wake_.Release();
  }
  return Daemon::Stop();
}

uint32_t ActivityLog::Log(uint32_t code, const String& text) {
  // The text lives in the caller's frame; the daemon copies it into the line before replying.
  return static_cast<uint32_t>(Send({kLog, code, reinterpret_cast<Word>(&text)}));
}

uint32_t ActivityLog::ReloadOptions() { return static_cast<uint32_t>(Send({kReloadOptions})); }

String ActivityLog::Path() const {
  std::lock_guard<std::mutex> lock(path_mutex_);
  return *path_;
}

String ActivityLog::FileName(const String& directory, const String& date) {
  return directory + "CVSV" + date + ".log";
}

Word ActivityLog::Handle(uint32_t /*sender*/, uint32_t count, const Word* words) {
  // Only allocation failure is caught, turned into a 0 reply so the sender is still answered.
  try {
    return Dispatch(count, words);
  } catch (const std::bad_alloc&) {
    return 0;  // out of memory: the line is not queued
  }
}

Word ActivityLog::Dispatch(uint32_t count, const Word* words) {
  switch (words[0]) {
    case kLog:
      // A log request must carry exactly the code, the event code and the text address; anything
      // else is refused with 0.
      if (count != 3 || words[2] == 0) return 0;
      // words[2] is the address of the sender's String, valid while the sender waits.
      return DoLog(static_cast<uint32_t>(words[1]), *reinterpret_cast<const String*>(words[2]));
    case kReloadOptions:
      return DoReloadOptions();
    default:
      return 0;
  }
}

uint32_t ActivityLog::OnStart() {
  stop_writer_ = false;
  overflowing_ = false;
  // Switched before the job is registered and the writer starts, so every queued line carries a
  // real path.
  SwitchLogFile();
  if (!RegisterSwitch()) return 0;
  try {
    writer_ = std::thread([this] {
      ThreadGuarded([this] {
        LogWriterFunc();
        return 1u;
      });
    });
  } catch (const std::system_error&) {
    // A writer that could not be created leaves no switch job behind.
    CancelSwitch();
    return 0;
  }
  return 1;
}

uint32_t ActivityLog::OnStop() {
  CancelSwitch();  // the Scheduler has normally stopped already
  stop_writer_ = true;
  // Queued lines are discarded here; a line being written is finished before the join returns.
  queue_.Clear();
  wake_.Release();
  if (writer_.joinable()) writer_.join();
  return 1;
}

uint32_t ActivityLog::DoLog(uint32_t code, const String& text) {
  // Read at every line, so turning logging off takes effect without a reload.
  if (options_.LoggingEnabled() == 0) return 0;
  String now = Clock::Now();
  const char* name = LogEventName(code);
  std::string line;
  line.reserve(now.Length() + text.Length() + 32);
  line.append(now.View()).append(", ").append(name).append(", ").append(text.View()).append("\r\n");

  // The path is copied under the lock and travels with the entry, so a later switch does not move
  // a line already queued.
  std::shared_ptr<const String> path;
  {
    std::lock_guard<std::mutex> lock(path_mutex_);
    path = path_;
  }
  size_t length = queue_.Push(LogQueue::Entry{std::move(path), String(std::move(line))});
  // A length of 0 means the line was dropped; only the first drop after the queue drains is
  // reported.
  if (length == 0) {
    if (!overflowing_) {
      overflowing_ = true;
      report_("Activity log lines are being lost: too many lines are waiting to be written.", kEventError);
    }
    return 0;
  }
  // Only the push that makes the queue non-empty wakes the writer, which drains everything before
  // it waits again.
  if (length == 1) {
    overflowing_ = false;
    wake_.Release();
  }
  return 1;
}

uint32_t ActivityLog::DoReloadOptions() {
  // When the old job cannot be cancelled, the file and the job stay as they were and the reload
  // answers 0.
  if (!CancelSwitch()) return 0;
  SwitchLogFile();
  return RegisterSwitch();
}

void ActivityLog::SwitchLogFile() {
  // Built outside the lock, so only the pointer swap is guarded.
  auto path = std::make_shared<const String>(FileName(options_.LogDirectory(), Clock::Today()));
  std::lock_guard<std::mutex> lock(path_mutex_);
  path_ = std::move(path);
}

uint32_t ActivityLog::SwitchLogFileFunc(void* log) {
  static_cast<ActivityLog*>(log)->SwitchLogFile();
  return 0;
}

bool ActivityLog::SchedulerRunning() const { return scheduler_ != nullptr && scheduler_->Started(); }

uint32_t ActivityLog::RegisterSwitch() {
  OptionValues options = options_.Get();
  if (options.logging_enabled == 0) {
    job_ = 0;
    return 1;
  }
  if (!SchedulerRunning()) return 0;
  uint32_t day = options.log_file_creation_day_of_week;
  uint32_t hour = options.log_file_creation_hour;
  uint32_t minute = options.log_file_creation_minute;
  // For example, the defaults (day 7, hour 0, minute 0) register a daily job at 00:00, while day 8
  // is rejected; days 0 to 6 go to WeeklyTime unchanged.
  if (day > kEveryDayOption || hour > 23 || minute > 59) {
    // Logging goes on into the current file; only the switching waits for sane options.
    job_ = 0;
    char text[256];
    std::snprintf(text, sizeof text,
                  "The activity log file creation time is out of range (LogFileCreationDayOfWeek %u, "
                  "LogFileCreationHour %u, LogFileCreationMinute %u): the log file will not be "
                  "switched until it is corrected.",
                  day, hour, minute);
    report_(String(text), kEventError);
    return 1;
  }
  WeeklyTime time(day == kEveryDayOption ? WeeklyTime::kEveryDay : static_cast<int32_t>(day),
                  static_cast<int32_t>(hour), static_cast<int32_t>(minute));
  job_ = scheduler_->AddJob(time, ScheduledJob::kRepeatForever, &ActivityLog::SwitchLogFileFunc, this);
  return 1;
}

uint32_t ActivityLog::CancelSwitch() {
  // Without a running Scheduler nothing can be cancelled and callers treat that as failure; a job
  // id of 0 has nothing to cancel.
  if (!SchedulerRunning()) return 0;
  if (job_ == 0) return 1;
  uint32_t result = scheduler_->CancelJob(job_);
  if (result) job_ = 0;
  return result;
}

void ActivityLog::LogWriterFunc() {
  while (!stop_writer_) {
    if (std::optional<LogQueue::Entry> entry = queue_.Pop()) {
      write_(*entry->path, entry->line);
      continue;
    }
    if (!wake_.Wait()) break;  // closed
  }
}

void ActivityLog::AppendLine(const String& path, const String& line) {
  // Opened and closed for every line, so the file may be moved or read between lines. A line
  // whose file cannot be opened or written is lost.
  File file(path, File::kAppend);
  if (file.IsOpen()) file.Write(line.Text(), line.Length());
}

}  // namespace corvane
