// NamedMutex: a machine-wide single-instance lock. Mutex "X" is a non-blocking exclusive flock on
// <machine root>/locks/X.lock, held until Close or destruction; the kernel drops it when the
// holder dies, so a crashed copy never blocks the next start.
#pragma once

#include <string>

namespace corvane::platform {

class NamedMutex {
 public:
  enum class Result { Created, AlreadyExists, Failed };

  NamedMutex() = default;
  ~NamedMutex() { Close(); }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the mutex for this object. AlreadyExists when another holder (another process, or
  // another NamedMutex of this one) has it; Failed when the lock file cannot be opened.
  // "/" in the name becomes "_" so a name never leaves locks/.
  Result Create(const std::string& name);
  bool Held() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;  // the locked file while held; owner thread only
};

}  // namespace corvane::platform
