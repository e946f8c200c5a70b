/*
 * A bounded FIFO under one mutex; the length that Push returns is read under the same lock as its
 * append.
 */
#include "server/logging/log_queue.h"

#include <utility>

namespace corvane {

size_t LogQueue::Push(Entry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.size() >= capacity_) return 0;
  entries_.push_back(std::move(entry));
  return entries_.size();
}

std::optional<LogQueue::Entry> LogQueue::Pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  Entry entry = std::move(entries_.front());
  entries_.pop_front();
  return entry;
}

size_t LogQueue::Clear() {
  // It is declared before the lock, so the swapped-out entries are destroyed after the lock is
  // released.
  std::deque<Entry> discarded;
  std::lock_guard<std::mutex> lock(mutex_);
  discarded.swap(entries_);
  return discarded.size();
}

size_t LogQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace corvane
