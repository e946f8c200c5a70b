// Payload: a request's payload read whole into one zero-filled buffer, and the length-prefixed
// fields inside it. Nothing is ever read beyond the bytes received: length words that add up to
// more than the payload make the read fail, and handlers answer such a request with status 0.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/socket.h"
#include "runtime/string.h"

namespace corvane {

struct FrameHeader;

class Payload {
 public:
  enum class Outcome { kReceived, kReceiveFailed, kNoMemory };

  Payload() = default;
  explicit Payload(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // Receives exactly `length` bytes (blocking, no time limit). kNoMemory when no buffer could be
  // had (the handler answers kMemoryText); kReceiveFailed when the connection broke.
  Outcome Receive(Socket* connection, uint32_t length);

  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
  const uint8_t* Data() const { return bytes_.data(); }

  // The little-endian word at `offset`; false when it does not lie wholly inside the payload.
  bool Word(uint32_t offset, uint32_t* value) const;
  // `length` bytes at `offset` as a String; false when they do not lie inside the payload.
  bool Bytes(uint32_t offset, uint32_t length, String* out) const;
  // `count` leading length words, then as many fields, each right after the previous one.
  // False, with `fields` untouched, when the words announce more than the payload holds.
  bool Fields(uint32_t count, std::vector<String>* fields) const;

 private:
  std::vector<uint8_t> bytes_;
};

// Receives the payload of a request that cannot do without one (the proxy requests); true when it
// arrived. A request without a payload, or one no buffer could be had for, is refused here with
// status 0 (and kMemoryText for the latter), and the connection is held until the client closes
// it. A receive that broke off gives false with nothing sent.
bool ReceiveRequiredPayload(Socket* connection, const FrameHeader& header, Payload* payload);

}  // namespace corvane
