/*
 * Carries out one outbound request in three steps: a header-only frame with the server stamp, code
 * and payload length; a timed 12-byte acknowledgement whose stamp must be current and whose first
 * remaining word must be success; then the payload, a final header and, if asked for, the answer
 * text. Any failed step returns 0 and stops the exchange.
 */
#include "server/client/outbound_exchange.h"

#include <string>

#include "runtime/stream_helpers.h"
#include "server/client/version_stamp.h"

namespace corvane {

uint32_t OutboundExchange(Socket* socket, uint32_t code, const void* payload, uint32_t length, FrameHeader* reply,
                          String* answer) {
  if (!SendFrame(socket, FrameHeader{kServerStamp.Word(), code, length}, nullptr, 0)) return 0;

  uint8_t word[4];
  if (!ReceiveAllTimed(socket, word, sizeof(word), kAcknowledgementSeconds)) return 0;
  uint8_t rest[8];
  if (!ReceiveAll(socket, rest, sizeof(rest))) return 0;
  if (!VersionStamp(FrameHeader::GetWord(word)).IsCurrent()) return 0;
  if (FrameHeader::GetWord(rest) != kStatusSuccess) return 0;

  if (length != 0 && !SendAll(socket, payload, length)) return 0;

  FrameHeader final_header;
  if (!ReceiveFrameHeader(socket, &final_header)) return 0;
  if (reply != nullptr) *reply = final_header;
  if (!VersionStamp(final_header.stamp).Valid() || final_header.code != kStatusSuccess) return 0;

  if (answer != nullptr) {
    // The length is checked before the buffer is made, so a header announcing more than
    // kMaxAnswerLength allocates nothing.
    if (final_header.length > kMaxAnswerLength) return 0;
    std::string text(final_header.length, '\0');
    if (final_header.length != 0 && !ReceiveAll(socket, text.data(), final_header.length)) return 0;
    *answer = String(std::move(text));
  }
  return 1;
}

}  // namespace corvane
