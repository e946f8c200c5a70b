/*
 * Reads and judges the 12-byte header that opens each request, in parts. The stamp comes first, so
 * an invalid stamp ends the connection with nothing sent. Then the code and length are read, and
 * an acknowledgement carries the verdict's text. JudgeRequest decides, RefusalText picks the text,
 * and InboundHandshake does the I/O.
 */
#include "server/client/handshake.h"

#include "server/client/wire_texts.h"

namespace corvane {

HandshakeVerdict JudgeRequest(VersionStamp stamp, uint32_t length) {
  // Checks run in this order, so a stamp of the wrong kind is refused for its kind even when its
  // version and length are also out of range.
  if (stamp.Kind() != 1) return HandshakeVerdict::kKindRefused;
  if (stamp.Major() != 3 || stamp.Sub() != 0) return HandshakeVerdict::kVersionRefused;
  if (length > kMaxRequestLength) return HandshakeVerdict::kTooLarge;
  return HandshakeVerdict::kAccept;
}

String RefusalText(HandshakeVerdict verdict) {
  switch (verdict) {
    case HandshakeVerdict::kKindRefused:
      return String(kKindRefusalText);
    case HandshakeVerdict::kVersionRefused:
      return String(kVersionRefusalPrefix) + kProductWebAddress;
    case HandshakeVerdict::kTooLarge:
      return String(kMemoryText);
    case HandshakeVerdict::kAccept:
      break;
  }
  return String();
}

uint32_t InboundHandshake(Socket* connection, FrameHeader* header) {
  uint8_t word[4];
  if (!ReceiveAll(connection, word, sizeof(word))) return 0;
  VersionStamp stamp(FrameHeader::GetWord(word));
  if (!stamp.Valid()) return 0;

  // Code and length are read whatever the verdict, so the acknowledgement always follows them.
  uint8_t rest[8];
  if (!ReceiveAll(connection, rest, sizeof(rest))) return 0;
  header->stamp = stamp.Word();
  header->code = FrameHeader::GetWord(rest);
  header->length = FrameHeader::GetWord(rest + 4);

  HandshakeVerdict verdict = JudgeRequest(stamp, header->length);
  bool accepted = verdict == HandshakeVerdict::kAccept;
  // A refusal still gets a full reply with status 0 and its text; when the send itself fails the
  // caller just closes.
  if (!SendReply(connection, header->stamp, accepted ? kStatusSuccess : kStatusFailure, RefusalText(verdict)))
    return 0;
  if (accepted) return 1;
  // Holds the refused connection open until the client acts, rather than closing it right after
  // the reply.
  connection->WaitClose();
  return 0;
}

}  // namespace corvane
