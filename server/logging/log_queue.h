// LogQueue: the activity log's FIFO of formatted lines waiting for the LogWriter, with its own
// lock. Each line carries the log file that was current when it was logged, so a file switch
// never moves a line that was logged before it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/string.h"

namespace corvane {

class LogQueue {
 public:
  struct Entry {
    std::shared_ptr<const String> path;
    String line;
  };

  explicit LogQueue(size_t capacity) : capacity_(capacity) {}

  // Appends the entry and returns the queue's new length; 0 when full (nothing is queued).
  size_t Push(Entry entry);
  std::optional<Entry> Pop();
  // Discards every entry; returns how many there were.
  size_t Clear();
  size_t Size() const;

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // guarded by mutex_
};

}  // namespace corvane
