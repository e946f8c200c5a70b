// RecordQueue: a deque of record copies under one plain lock.
#include "runtime/record_queue.h"

#include <new>
#include <utility>

namespace corvane {
namespace {

// Holds a semaphore used as a lock for one scope.
class Hold {
 public:
  explicit Hold(Semaphore& lock) : lock_(lock) { lock_.Wait(); }
  ~Hold() { lock_.Release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Semaphore& lock_;
};

}  // namespace

uint32_t RecordQueue::Push(const Record& record) {
  Hold hold(lock_);
  return PushLocked(record);
}

uint32_t RecordQueue::Pop(Record& out) {
  Hold hold(lock_);
  if (records_.empty()) return 0;
  out = std::move(records_.front());
  records_.pop_front();
  return 1;
}

void RecordQueue::Clear() {
  Hold hold(lock_);
  ClearLocked();
}

uint32_t RecordQueue::Count() {
  Hold hold(lock_);
  return static_cast<uint32_t>(records_.size());
}

void RecordQueue::Lock() { lock_.Wait(); }

void RecordQueue::Unlock() { lock_.Release(); }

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
