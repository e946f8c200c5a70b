/*
 * Reads a request payload into a zero-filled byte vector and takes bounds-checked words, byte
 * ranges and length-prefixed fields from it; the checks add in 64 bits so that offset plus length
 * cannot wrap.
 */
#include "server/client/payload.h"

#include <new>

#include "runtime/stream_helpers.h"
#include "server/client/frame_header.h"
#include "server/client/wire_texts.h"

namespace corvane {

Payload::Outcome Payload::Receive(Socket* connection, uint32_t length) {
  try {
    // assign can throw bad_alloc for a large announced length; the buffer is then emptied, so
    // Size() is 0 after kNoMemory.
    bytes_.assign(length, 0);
  } catch (const std::bad_alloc&) {
    bytes_.clear();
    return Outcome::kNoMemory;
  }
  if (length == 0) return Outcome::kReceived;
  return ReceiveAll(connection, bytes_.data(), length) ? Outcome::kReceived : Outcome::kReceiveFailed;
}

bool Payload::Word(uint32_t offset, uint32_t* value) const {
  if (static_cast<uint64_t>(offset) + 4 > bytes_.size()) return false;
  *value = FrameHeader::GetWord(bytes_.data() + offset);
  return true;
}

bool Payload::Bytes(uint32_t offset, uint32_t length, String* out) const {
  if (static_cast<uint64_t>(offset) + length > bytes_.size()) return false;
  *out = String(reinterpret_cast<const char*>(bytes_.data()) + offset, length);
  return true;
}

bool Payload::Fields(uint32_t count, std::vector<String>* fields) const {
  std::vector<uint32_t> lengths(count);
  // The fields start after the count length words: for count 2 with lengths 3 and 5, end is
  // 8+3+5=16, which must not exceed the payload size.
  uint64_t end = static_cast<uint64_t>(count) * 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (!Word(i * 4, &lengths[i])) return false;
    end += lengths[i];
  }
  if (end > bytes_.size()) return false;
  std::vector<String> taken;
  taken.reserve(count);
  uint32_t offset = count * 4;
  for (uint32_t length : lengths) {
    taken.emplace_back(reinterpret_cast<const char*>(bytes_.data()) + offset, length);
    offset += length;
  }
  *fields = std::move(taken);
  return true;
}

bool ReceiveRequiredPayload(Socket* connection, const FrameHeader& header, Payload* payload) {
  const Payload::Outcome outcome =
      header.length == 0 ? Payload::Outcome::kReceived : payload->Receive(connection, header.length);
  // A zero length is refused with an empty text and a failed allocation with kMemoryText, each
  // waiting for the client to close; a broken receive returns false without a reply.
  if (header.length == 0 || outcome == Payload::Outcome::kNoMemory) {
    SendReply(connection, header.stamp, kStatusFailure, header.length == 0 ? String() : String(kMemoryText));
    connection->WaitClose();
    return false;
  }
  return outcome == Payload::Outcome::kReceived;
}

}  // namespace corvane
