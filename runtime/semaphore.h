// Semaphore: a counting semaphore with a maximum, the one blocking primitive of the thread library.
// Default: count 0, maximum 1 (a one-shot signal). Used as a mutex when created 1 of 1.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace corvane {

class Semaphore {
 public:
  Semaphore() : Semaphore(0, 1) {}
  Semaphore(uint32_t initial, uint32_t maximum);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore() = default;

  // 1 when taken; waits without limit. 0 once the semaphore is closed.
  uint32_t Wait();
  // 1 when taken within `milliseconds`, 0 on time-out or when closed.
  uint32_t WaitTimed(uint32_t milliseconds);
  // 1 when the count was raised by one, 0 when it was already at its maximum or closed.
  uint32_t Release();
  // Closes the semaphore: waiters return 0, later waits fail.
  void Close();

  uint32_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t count_;          // guarded by mutex_
  const uint32_t maximum_;
  bool closed_ = false;     // guarded by mutex_
};

}  // namespace corvane
