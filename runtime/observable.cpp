// Observable: a plain-locked list of observers, told of a change in the order they were added.
#include "runtime/observable.h"

#include <algorithm>
#include <new>

#include "runtime/semaphore_lock.h"

namespace corvane {

uint32_t Observer::Update(Observable*, uintptr_t) { return 1; }

uint32_t Observable::AddObserver(Observer* observer) {
  SemaphoreLock hold(lock_);
  try {
    observers_.push_back(observer);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

uint32_t Observable::RemoveObserver(Observer* observer) {
  SemaphoreLock hold(lock_);
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it == observers_.end()) return 0;
  observers_.erase(it);
  return 1;
}

uint32_t Observable::SetChanged() {
  SemaphoreLock hold(lock_);
  uint32_t previous = changed_;
  changed_ = 1;
  return previous;
}

// The observers run under the lock (see the header): none may call back into this observable.
uint32_t Observable::NotifyObservers(uintptr_t argument) {
  SemaphoreLock hold(lock_);
  if (changed_) {
    for (Observer* observer : observers_) observer->Update(this, argument);
    changed_ = 0;
  }
  return 1;
}

}  // namespace corvane
