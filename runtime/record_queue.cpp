// RecordQueue: a deque of record copies under one plain lock.
#include "runtime/record_queue.h"

#include <new>
#include <utility>

#include "runtime/semaphore_lock.h"

namespace corvane {

uint32_t RecordQueue::Push(const Record& record) {
  SemaphoreLock hold(lock_);
  return PushLocked(record);
}

uint32_t RecordQueue::Pop(Record& out) {
  SemaphoreLock hold(lock_);
  if (records_.empty()) return 0;
  // Moved rather than copied, because the front element is dropped next.
  out = std::move(records_.front());
  records_.pop_front();
  return 1;
}

void RecordQueue::Clear() {
  SemaphoreLock hold(lock_);
  ClearLocked();
}

uint32_t RecordQueue::Count() {
  SemaphoreLock hold(lock_);
  return static_cast<uint32_t>(records_.size());
}

// Takes the same lock as Push, Pop, Clear and Count, so between Lock and Unlock the caller uses
// only PushLocked and ClearLocked.
void RecordQueue::Lock() { lock_.Wait(); }

void RecordQueue::Unlock() { lock_.Release(); }

// The caller must hold the lock. A failed allocation leaves the queue as it was.
uint32_t RecordQueue::PushLocked(const Record& record) {
  try {
    records_.push_back(record);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void RecordQueue::ClearLocked() { records_.clear(); }

}  // namespace corvane
