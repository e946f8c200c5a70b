// Stream helpers: move a whole block of bytes over a Socket, one send or receive at a time.
// Each returns 0 at once for an invalid socket, a null buffer or a length of 0, and stops at the
// first call that moves nothing (error, close or time-out).
#pragma once

#include <cstdint>

#include "runtime/socket.h"

namespace corvane {

// 1 when every byte was sent.
uint32_t SendAll(Socket* socket, const void* buffer, uint32_t length);
// 1 when exactly `length` bytes arrived.
uint32_t ReceiveAll(Socket* socket, void* buffer, uint32_t length);
// As ReceiveAll, each single receive waiting at most `seconds` (the limit is per receive, not
// for the whole block).
uint32_t ReceiveAllTimed(Socket* socket, void* buffer, uint32_t length, uint32_t seconds);

}  // namespace corvane
