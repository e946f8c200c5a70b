/*
 * Counting semaphore built from a mutex, a condition variable and a closed flag. Wait and
 * WaitTimed block until the count is positive or Close is called, then take one. Release raises
 * the count by one, up to the maximum, and wakes one waiter. After Close, every wait returns 0
 * even if the count is still positive.
 */
#include "runtime/semaphore.h"

#include <chrono>

namespace corvane {

Semaphore::Semaphore(uint32_t initial, uint32_t maximum)
    : count_(initial < maximum ? initial : maximum), maximum_(maximum) {}

uint32_t Semaphore::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || count_ > 0; });
  if (closed_) return 0;
  --count_;
  return 1;
}

uint32_t Semaphore::WaitTimed(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (!changed_.wait_until(lock, deadline, [this] { return closed_ || count_ > 0; })) return 0;
  if (closed_) return 0;
  --count_;
  return 1;
}

uint32_t Semaphore::Release() {
  // Notified under the lock: a waiter may destroy the semaphore as soon as it has taken it.
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || count_ >= maximum_) return 0;
  ++count_;
  changed_.notify_one();
  return 1;
}

void Semaphore::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

uint32_t Semaphore::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace corvane
