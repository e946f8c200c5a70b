// SignalRelay: hands asynchronous signals to a normal thread. The signal handler only writes the
// signal number to a pipe (async-signal-safe); the relay's own thread reads it and calls the
// callback, which may then lock, print and release semaphores freely. One relay per process at a
// time per signal; Uninstall restores the previous handlers.
#pragma once

#include <signal.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::platform {

class SignalRelay {
 public:
  SignalRelay() = default;
  ~SignalRelay() { Uninstall(); }
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  // Routes `signals` to callback(signal number) on the relay thread. False when already installed
  // or the pipe or a handler cannot be set up (nothing is left installed then).
  bool Install(const std::vector<int>& signals, std::function<void(int)> callback);
  // Restores the previous handlers and ends the relay thread; waits for a running callback.
  // Must not be called from the callback.
  void Uninstall();

 private:
  void Run();

  std::mutex mutex_;                   // serialises Install and Uninstall
  std::vector<int> signals_;           // guarded by mutex_
  std::vector<struct sigaction> previous_;  // guarded by mutex_, one per signal
  // Set under mutex_ before the relay thread starts and cleared after it has ended; the thread
  // itself only reads them.
  std::function<void(int)> callback_;
  int read_fd_ = -1;
  int write_fd_ = -1;   // also read by the signal handler, through relay_fds
  std::thread thread_;  // guarded by mutex_
};

}  // namespace corvane::platform
