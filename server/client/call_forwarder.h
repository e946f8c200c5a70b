// CallForwarder: tells a directly reachable callee's client of a call. A task of its own
// connects to the client port of the callee's address (up to 5 tries), sends the call notice
// {server stamp, 1011, 4} + call token as an outbound exchange, and logs PROXYCALLFORWARDING.
//
// The task works on its own copies of the address and token. It never outlives its CallForwarder:
// the PROXYCALL task that started it waits for it at its own end, and stops it first when nobody
// waits for the answer any more (a connect in progress gives up, a blocked exchange fails).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/semaphore.h"
#include "runtime/socket.h"
#include "runtime/string.h"

namespace corvane {

class ActivityLog;

// Connect attempts, and the pause between two of them (nominal TimeBase milliseconds).
inline constexpr uint32_t kForwardTries = 5;
inline constexpr uint64_t kForwardRetryPauseMs = 100;

class CallForwarder {
 public:
  // `log` may be null; it must outlive the forwarder. `port`: the callee's client port.
  CallForwarder(ActivityLog* log, uint16_t port);
  // Stops the task (if one runs) and waits for it.
  ~CallForwarder();
  CallForwarder(const CallForwarder&) = delete;
  CallForwarder& operator=(const CallForwarder&) = delete;

  // Starts the task for one notice. 1 when it runs; 0 when no task could be made (or one was
  // started already).
  uint32_t Start(const String& address, uint32_t token);
  // Waits for the task to end. Without `stop` it may finish its exchange for up to
  // kAcknowledgementSeconds (nominal) first; then, or at once with `stop`, it is stopped.
  // Returns the task's result (1 notice delivered), 0 when none ran.
  uint32_t Finish(bool stop);

 private:
  struct Task {
    String address;
    uint32_t token = 0;
    uint16_t port = 0;
    ActivityLog* log = nullptr;
    std::atomic<bool> stopped{false};
    Semaphore abort{0, 1};  // released by a stop: ConnectOut gives up
    Socket socket;          // shut down by a stop: a blocked exchange fails
  };

  static uint32_t ForwardFunc(void* argument);
  static uint32_t Forward(Task& task);

  ActivityLog* const log_;
  const uint16_t port_;
  // Owner's thread only. The task holds its own reference to task_.
  std::shared_ptr<Task> task_;
  uint32_t thread_ = 0;
};

}  // namespace corvane
