// Daemon: an active object. It owns one thread-library thread and is driven only by numbered
// synchronous messages; codes 0 (start) and 1 (stop) belong to the framework, components number
// theirs from 100. A request is a word array in the sender's frame: word 0 the code, then the
// arguments (often addresses of the sender's objects, which stay valid while the sender waits).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "runtime/thread_lib.h"

namespace corvane {

using Word = uintptr_t;

class Daemon {
 public:
  Daemon() = default;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  // Does not stop the thread: stop the daemon before destroying it.
  virtual ~Daemon() = default;

  // 0 if already started; else the OnStart result.
  virtual uint32_t Start();
  // 1 if not started; else the OnStop result. Returns after OnStop has finished.
  virtual uint32_t Stop();
  // Synchronous request; 0 when refused (stopping, count 0) or when the send failed.
  Word Send(uint32_t count, const Word* words);
  Word Send(std::initializer_list<Word> words) { return Send(static_cast<uint32_t>(words.size()), words.begin()); }

  uint32_t Thread() const { return thread_; }
  bool Started() const { return started_ != 0; }

 protected:
  // Hooks in this order: Handle, OnStart, OnStop.
  virtual Word Handle(uint32_t sender, uint32_t count, const Word* words);
  virtual uint32_t OnStart() { return 1; }
  virtual uint32_t OnStop() { return 1; }

  // Starts the daemon's thread running `loop` and sends it the start message; the result is
  // stored in started_. A failed start leaves no thread behind.
  uint32_t StartThread(ThreadFunction loop);
  // Sends the stop message and waits until the daemon's thread has ended; clears the flags.
  Word StopThread();
  // One framework request (code 0 or 1) to the daemon's thread, bypassing the stopping check.
  // *delivered tells whether the thread took it and replied.
  Word SendFramework(Word code, bool* delivered);

  // Set by Start/Stop on the caller's thread; `stopping_` is also set by the daemon's thread
  // when it takes the stop message. `started_` is atomic because other components' threads ask
  // Started() while the main thread stops this daemon.
  std::atomic<uint32_t> started_{0};
  uint32_t thread_ = 0;
  std::atomic<uint32_t> stopping_{0};

 private:
  static uint32_t DaemonFunc(void* daemon);
};

}  // namespace corvane
