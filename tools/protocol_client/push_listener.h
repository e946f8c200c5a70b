// PushListener: the client port of a simulated client program. It listens at the client's own
// 127.0.0.N on the client port and takes the frames a server pushes (system messages, status
// notices, call notices) as a client program does: it acknowledges the header {stamp, 1, 0},
// reads the payload, answers {stamp, final status, 0}, waits for the server to close, and keeps
// the frame for the test to collect. Connections are served one at a time on its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/socket.h"
#include "server/client/network_ports.h"
#include "tools/protocol_client/timed_io.h"

namespace corvane {

struct PushedFrame {
  Frame frame;
  std::string from;  // the server's address as seen here
};

class PushListener {
 public:
  explicit PushListener(std::string local_address, uint16_t port = ClientPort());
  ~PushListener();
  PushListener(const PushListener&) = delete;
  PushListener& operator=(const PushListener&) = delete;

  // Binds local_address:port and starts taking frames. False when the port cannot be had.
  bool Start();
  void Stop();
  uint16_t Port() const { return listening_.LocalPort(); }

  // The next pushed frame, waiting up to `timeout_ms`.
  bool WaitFrame(PushedFrame* out, int timeout_ms = 10000);
  size_t Pending() const;
  // The status word of the final reply (default 1); 0 makes every delivery fail at its end.
  void SetFinalStatus(uint32_t status) { final_status_.store(status); }

 private:
  void Run();
  void Take(Socket* connection);

  const std::string local_address_;
  const uint16_t port_;
  std::atomic<uint32_t> final_status_{1};
  std::atomic<bool> stopping_{false};
  Socket listening_;  // accepted on by thread_ only; closed by Stop to end it
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<PushedFrame> frames_;  // guarded by mutex_
};

}  // namespace corvane
