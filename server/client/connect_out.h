// ConnectOut: the server's connection to another peer (a client's port, another server), with
// a time limit and an abort signal.
#pragma once

#include <cstdint>

#include "runtime/semaphore.h"
#include "runtime/socket.h"

namespace corvane {

// Polls for completion every 100 ms, up to 600 times (60 s, nominal TimeBase time).
inline constexpr uint32_t kConnectPollMs = 100;
inline constexpr uint32_t kConnectPolls = 600;

// Connects `socket` to host:port without blocking on the connect itself. Between polls it waits
// on `abort` (may be null); when that is signalled it releases it again, so the next waiter sees
// it too, and fails. A connect that the peer refuses fails at once. The socket is left blocking.
// 1 when connected.
uint32_t ConnectOut(const char* host, uint16_t port, Socket* socket, Semaphore* abort);

}  // namespace corvane
