/*
 * Turns a one-shot Socket send or receive into a loop that moves a whole block. Each wrapper
 * passes its step as a lambda to MoveAll, which advances the pointer and lowers the remaining
 * count by what each step returns.
 */
#include "runtime/stream_helpers.h"

namespace corvane {

namespace {

template <typename Step>
uint32_t MoveAll(Socket* socket, uint8_t* bytes, uint32_t length, Step step) {
  if (socket == nullptr || !socket->IsValid() || bytes == nullptr || length == 0) return 0;
  uint32_t left = length;
  while (left > 0) {
    uint32_t moved = step(bytes, left);
    // A step that moves nothing ends the loop with bytes left: for 10 bytes, steps of 6 and then 0
    // leave 4, and the result is 0.
    if (moved == 0) break;
    bytes += moved;
    left -= moved;
  }
  return left == 0 ? 1 : 0;
}

}  // namespace

uint32_t SendAll(Socket* socket, const void* buffer, uint32_t length) {
  // The const is cast away only so that both directions share one byte-pointer type; Send only
  // reads through it.
  auto* bytes = static_cast<uint8_t*>(const_cast<void*>(buffer));
  return MoveAll(socket, bytes, length, [socket](uint8_t* at, uint32_t left) { return socket->Send(at, left); });
}

uint32_t ReceiveAll(Socket* socket, void* buffer, uint32_t length) {
  return MoveAll(socket, static_cast<uint8_t*>(buffer), length,
                 [socket](uint8_t* at, uint32_t left) { return socket->Receive(at, left); });
}

uint32_t ReceiveAllTimed(Socket* socket, void* buffer, uint32_t length, uint32_t seconds) {
  return MoveAll(socket, static_cast<uint8_t*>(buffer), length,
                 [socket, seconds](uint8_t* at, uint32_t left) { return socket->ReceiveTimed(at, left, seconds); });
}

}  // namespace corvane
