// FrameHeader: the 12 bytes before every payload: stamp, request code (or reply status) and the
// payload length, each a little-endian 32-bit word. Also the frame I/O shared by the server and
// the protocol client: a header and its payload always leave in one send.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/socket.h"
#include "runtime/stream_helpers.h"
#include "runtime/string.h"
#include "server/client/version_stamp.h"

namespace corvane {

// Reply status words.
inline constexpr uint32_t kStatusFailure = 0;
inline constexpr uint32_t kStatusSuccess = 1;

struct FrameHeader {
  static constexpr uint32_t kSize = 12;

  uint32_t stamp = 0;
  uint32_t code = 0;    // request code, or the status of a reply
  uint32_t length = 0;  // payload bytes that follow

  void Encode(uint8_t out[kSize]) const {
    PutWord(out, stamp);
    PutWord(out + 4, code);
    PutWord(out + 8, length);
  }
  static FrameHeader Decode(const uint8_t in[kSize]) { return {GetWord(in), GetWord(in + 4), GetWord(in + 8)}; }

  static void PutWord(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  static uint32_t GetWord(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
  }
};

// Sends a header and `length` payload bytes as one block. 1 when all was sent.
inline uint32_t SendFrame(Socket* socket, const FrameHeader& header, const void* payload, uint32_t length) {
  std::string block(FrameHeader::kSize + length, '\0');
  header.Encode(reinterpret_cast<uint8_t*>(block.data()));
  if (length != 0) std::memcpy(block.data() + FrameHeader::kSize, payload, length);
  return SendAll(socket, block.data(), static_cast<uint32_t>(block.size()));
}

// A reply: the request's stamp echoed, a status, and a text (or any bytes) as its payload.
inline uint32_t SendReply(Socket* socket, uint32_t stamp, uint32_t status, const String& text) {
  return SendFrame(socket, FrameHeader{stamp, status, text.Length()}, text.Text(), text.Length());
}

// Receives a whole 12-byte header (blocking). 1/0.
inline uint32_t ReceiveFrameHeader(Socket* socket, FrameHeader* header) {
  uint8_t bytes[FrameHeader::kSize];
  if (!ReceiveAll(socket, bytes, sizeof(bytes))) return 0;
  *header = FrameHeader::Decode(bytes);
  return 1;
}

}  // namespace corvane
