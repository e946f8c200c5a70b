// ActivityLog: the server's activity log. Components send it an event code and a text; its
// thread turns them into one line ("<Clock::Now>, <event name>, <text>" CR LF) and queues it, and
// the LogWriter thread appends queued lines to LogDirectory + "CVSV" + date + ".log". The file
// switches at the configured weekly or daily time through a Scheduler job. Started second and
// stopped last of all components, so everyone can log while stopping.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/semaphore.h"
#include "runtime/string.h"
#include "server/core/daemon.h"
#include "server/core/event_reporter.h"
#include "server/core/service_options.h"
#include "server/logging/log_event.h"
#include "server/logging/log_queue.h"
#include "server/logging/scheduler.h"

namespace corvane {

class ActivityLog : public Daemon {
 public:
  enum Code : Word {
    kLog = 100,            // event code, address of the event text (String) -> 1 queued, else 0
    kReloadOptions = 101,  // -> 1, or 0 when the switch job could not be replaced
  };

  // Appends one line to a file; the default opens, writes and closes the file for every line.
  using LineWriter = std::function<void(const String& path, const String& line)>;

  // Lines beyond this many waiting for the disk are dropped (Log answers 0) and reported once.
  static constexpr size_t kMaxQueuedLines = 65536;

  // `options` and `scheduler` must outlive the log; `scheduler` may be null (logging then cannot
  // be enabled). `report` receives errors of the log's configuration; when empty they go to the
  // event log as "Corvane Service".
  ActivityLog(ServiceOptions& options, Scheduler* scheduler, EventReporter report = {}, LineWriter write = {});
  ~ActivityLog() override;

  // Lines still queued when the stop arrives are lost; a line being written is finished.
  uint32_t Stop() override;

  // Any thread. Returns as soon as the line is queued, never waiting for the disk: 1 when
  // queued; 0 when logging is off, the queue is full or the log is not running.
  uint32_t Log(uint32_t code, const String& text);
  uint32_t Log(LogEvent event, const String& text) { return Log(static_cast<uint32_t>(event), text); }
  // Sent after any logging option changed: the next line goes to a file named from the current
  // LogDirectory and date, and the switch job follows the new time.
  uint32_t ReloadOptions();

  // The current log file.
  String Path() const;
  // True from the moment a stop begins until the next start: nothing more reaches the file.
  bool Stopping() const { return stop_writer_; }

  // "<directory>CVSV<date>.log" for the directory option and a date "yyyymmdd".
  static String FileName(const String& directory, const String& date);
  // The default LineWriter: opens the file (append), writes the line, closes it. A line whose
  // file cannot be opened or written is lost.
  static void AppendLine(const String& path, const String& line);

 protected:
  Word Handle(uint32_t sender, uint32_t count, const Word* words) override;
  uint32_t OnStart() override;
  uint32_t OnStop() override;

 private:
  Word Dispatch(uint32_t count, const Word* words);
  uint32_t DoLog(uint32_t code, const String& text);
  uint32_t DoReloadOptions();
  // Points the log at today's file in LogDirectory. Daemon's thread or a Scheduler thread.
  void SwitchLogFile();
  static uint32_t SwitchLogFileFunc(void* log);
  uint32_t RegisterSwitch();
  uint32_t CancelSwitch();
  bool SchedulerRunning() const;
  void LogWriterFunc();

  ServiceOptions& options_;
  Scheduler* const scheduler_;  // not owned
  const EventReporter report_;
  const LineWriter write_;

  mutable std::mutex path_mutex_;
  std::shared_ptr<const String> path_;  // guarded by path_mutex_

  // Daemon's thread only.
  JobId job_ = 0;            // the registered switch job, 0 when none
  bool overflowing_ = false;  // the queue was full and has not drained since
  std::thread writer_;

  LogQueue queue_{kMaxQueuedLines};
  Semaphore wake_;                       // released when the queue goes from empty to one line, and at stop
  std::atomic<bool> stop_writer_{false};  // set as a stop begins; the writer writes nothing after it
};

}  // namespace corvane
