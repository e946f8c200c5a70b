#include "server/client/call_pairing.h"

#include <chrono>
#include <new>

namespace corvane {

void CallPairing::EndBoth() {
  caller_->Shutdown();
  answerer_->Shutdown();
}

void CallPairing::Abandon() {
  EndBoth();
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = true;
  changed_.notify_all();
}

bool CallPairing::Meet(bool ready, uint32_t real_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!ready) {
    failed_ = true;
  } else if (++ready_ == 2 && !failed_) {
    met_ = true;
  }
  changed_.notify_all();
  changed_.wait_for(lock, std::chrono::milliseconds(real_ms), [this] { return met_ || failed_; });
  return met_;
}

void CallPairing::Leave() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++left_;
  failed_ = true;  // a side still waiting to meet will not meet this one any more
  changed_.notify_all();
  // The other side is bounded: with both connections ended its relay returns at once, and its
  // meeting ends at the latest when this side leaves.
  changed_.wait(lock, [this] { return left_ >= 2; });
}

uintptr_t CallPairing::HandOff(const std::shared_ptr<CallPairing>& pairing) {
  auto* copy = new (std::nothrow) std::shared_ptr<CallPairing>(pairing);
  return reinterpret_cast<uintptr_t>(copy);
}

std::shared_ptr<CallPairing> CallPairing::TakeHandOff(uintptr_t word) {
  if (word == 0) return nullptr;
  std::unique_ptr<std::shared_ptr<CallPairing>> copy(reinterpret_cast<std::shared_ptr<CallPairing>*>(word));
  return *copy;
}

}  // namespace corvane
