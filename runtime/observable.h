// Observable and Observer: a locked list of observers (not owned) told of changes.
#pragma once

#include <cstdint>
#include <deque>

#include "runtime/semaphore.h"

namespace corvane {

class Observable;

class Observer {
 public:
  virtual ~Observer() = default;
  virtual uint32_t Update(Observable* observable, uintptr_t argument);  // default returns 1
};

// NotifyObservers calls the observers while
// holding the lock, so an observer must not call back into the same observable.
class Observable {
 public:
  uint32_t AddObserver(Observer* observer);     // 1, or 0 out of memory
  uint32_t RemoveObserver(Observer* observer);  // 1 if it was there
  uint32_t SetChanged();                        // previous value of the flag
  uint32_t NotifyObservers(uintptr_t argument); // 1

 private:
  Semaphore lock_{1, 1};
  std::deque<Observer*> observers_;  // guarded by lock_
  uint32_t changed_ = 0;             // guarded by lock_
};

}  // namespace corvane
