// OutboundExchange: one request from the server, as a client, to another peer over a socket
// that ConnectOut has connected.
#pragma once

#include <cstdint>

#include "runtime/socket.h"
#include "runtime/string.h"
#include "server/client/frame_header.h"

namespace corvane {

// The peer's acknowledgement stamp must come within 30 s (nominal).
inline constexpr uint32_t kAcknowledgementSeconds = 30;
// The largest answer text taken after the final header (a remote address query's answer).
inline constexpr uint32_t kMaxAnswerLength = 65536;

// Sends {server stamp, code, length}, waits for the acknowledgement (a current stamp and status
// 1; a text it announces is not read), sends the payload, and receives the final header into
// `reply` (may be null). When `answer` is given, the final header's length of bytes follows and
// is taken as the answer text. 1 when the final status is 1 (and the answer arrived).
uint32_t OutboundExchange(Socket* socket, uint32_t code, const void* payload, uint32_t length,
                          FrameHeader* reply = nullptr, String* answer = nullptr);

}  // namespace corvane
