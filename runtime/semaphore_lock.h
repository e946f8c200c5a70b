// SemaphoreLock: holds a Semaphore used as a lock (created 1 of 1) for one scope.
#pragma once

#include "runtime/semaphore.h"

namespace corvane {

class SemaphoreLock {
 public:
  explicit SemaphoreLock(Semaphore& lock) : lock_(lock) { lock_.Wait(); }
  ~SemaphoreLock() { lock_.Release(); }
  SemaphoreLock(const SemaphoreLock&) = delete;
  SemaphoreLock& operator=(const SemaphoreLock&) = delete;

 private:
  Semaphore& lock_;
};

}  // namespace corvane
