// The inbound handshake that opens every request: the stamp, the verdict on it, the code and
// length words, and the acknowledgement. Used by the Listener on each accepted connection.
#pragma once

#include <cstdint>

#include "runtime/socket.h"
#include "runtime/string.h"
#include "server/client/frame_header.h"
#include "server/client/version_stamp.h"

namespace corvane {

// The largest payload a request may announce. Every request's payload is a few names, texts or
// words; a larger announcement is refused at the handshake with status 0 and kMemoryText, as a
// payload that cannot be allocated would be.
inline constexpr uint32_t kMaxRequestLength = 65536;

enum class HandshakeVerdict {
  kAccept,
  kKindRefused,     // the stamp's kind is not 1
  kVersionRefused,  // kind 1, but not version 3.0
  kTooLarge,        // the length word is beyond kMaxRequestLength
};

// The verdict on a valid stamp and the announced payload length.
HandshakeVerdict JudgeRequest(VersionStamp stamp, uint32_t length);
// The text the acknowledgement carries for a verdict ("" for kAccept).
String RefusalText(HandshakeVerdict verdict);

// Steps 1 to 5 on a fresh connection: receives the stamp (an invalid one, or a broken
// connection, ends it without a byte sent), then the code and length words whatever the verdict,
// then sends the acknowledgement {stamp echoed, 1 or 0, text length} + text. After a refusal it
// waits until the client sends or closes. 1 when the request was accepted and `header` holds it;
// 0 when the caller is to close the connection.
uint32_t InboundHandshake(Socket* connection, FrameHeader* header);

}  // namespace corvane
