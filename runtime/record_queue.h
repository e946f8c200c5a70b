// RecordQueue: a locked first-in first-out queue of record copies.
#pragma once

#include <cstdint>
#include <deque>

#include "runtime/byte_block.h"
#include "runtime/semaphore.h"

namespace corvane {

class RecordQueue {
 public:
  uint32_t Push(const Record& record);  // 1, or 0 out of memory
  uint32_t Pop(Record& out);            // 1 with the oldest record, 0 when empty (out untouched)
  void Clear();
  uint32_t Count();
  // Lock/Unlock let a caller clear and refill the queue as one step with the *Locked calls.
  void Lock();
  void Unlock();
  uint32_t PushLocked(const Record& record);
  void ClearLocked();

 private:
  Semaphore lock_{1, 1};
  std::deque<Record> records_;  // guarded by lock_
};

}  // namespace corvane
