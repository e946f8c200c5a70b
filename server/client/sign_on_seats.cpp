/*
 * Hands out one SignOnSeats per directory key from a process-wide map and counts seats under each
 * object's own mutex: TakeSeat weighs listed users, held seats and completions since Opening
 * against the limit, and ReleaseSeat turns a released seat into a completion when its user was
 * added.
 */
#include "server/client/sign_on_seats.h"

#include <map>
#include <memory>

namespace corvane {

SignOnSeats& SignOnSeats::For(const void* directory) {
  // One entry per server instance of the process (in practice one, a few in tests).
  static std::mutex registry_mutex;
  static std::map<const void*, std::unique_ptr<SignOnSeats>> registry;  // guarded by registry_mutex
  std::lock_guard<std::mutex> lock(registry_mutex);
  std::unique_ptr<SignOnSeats>& seats = registry[directory];
  if (!seats) seats = std::make_unique<SignOnSeats>();
  return *seats;
}

uint64_t SignOnSeats::Opening() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return completed_;
}

bool SignOnSeats::TakeSeat(uint64_t opening, uint32_t online, uint32_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With online 8, held 1, two completions since the opening and limit 10, taken is 11 >= 10, so
  // the seat is refused.
  const uint64_t taken = static_cast<uint64_t>(online) + held_ + (completed_ - opening);
  if (taken >= limit) return false;
  ++held_;
  return true;
}

void SignOnSeats::ReleaseSeat(bool added) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_ > 0) --held_;
  if (added) ++completed_;
}

uint32_t SignOnSeats::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

}  // namespace corvane
