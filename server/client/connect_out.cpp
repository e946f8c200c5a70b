/*
 * Connects a socket without blocking and polls for completion, so the wait is bounded and can be
 * interrupted through a semaphore.
 */
#include "server/client/connect_out.h"

#include <thread>

#include "runtime/time_base.h"

namespace corvane {

namespace {

// The connect has ended without a connection (refused, unreachable, no such host).
bool ConnectFailed(const Socket& socket) {
  uint32_t error = socket.LastError();
  // A pending connect reports its own code; only another nonzero error means the attempt is over.
  return error != 0 && error != kSocketConnectPending;
}

}  // namespace

uint32_t ConnectOut(const char* host, uint16_t port, Socket* socket, Semaphore* abort) {
  if (socket == nullptr) return 0;
  socket->SetNonBlocking(1);
  socket->Connect(host, port);
  for (uint32_t poll = 0; poll < kConnectPolls && !socket->IsConnected(); ++poll) {
    if (ConnectFailed(*socket)) break;
    // The nominal poll period is converted to real milliseconds by TimeBase on every poll.
    uint32_t wait_ms = TimeBase::RealMs(kConnectPollMs);
    if (abort == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    } else if (abort->WaitTimed(wait_ms)) {
      abort->Release();
      socket->SetNonBlocking(0);
      return 0;
    }
  }
  socket->SetNonBlocking(0);
  return socket->IsConnected();
}

}  // namespace corvane
