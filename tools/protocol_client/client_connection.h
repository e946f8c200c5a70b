// ClientConnection: one request connection as a client program makes it: from its own loopback
// address to a server, the handshake, the payload, and the replies. Every read has a time limit
// (real time), so a test never hangs on a silent server.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/socket.h"
#include "server/client/frame_header.h"
#include "server/client/version_stamp.h"
#include "tools/protocol_client/timed_io.h"

namespace corvane {

class ClientConnection {
 public:
  static constexpr int kDefaultTimeoutMs = 10000;

  // `local_address`: the 127.0.0.N this client binds before connecting ("" for any).
  explicit ClientConnection(std::string local_address = "127.0.0.1");

  bool Connect(const std::string& server_host, uint16_t server_port);
  void Close() { socket_.Close(); }
  Socket& socket() { return socket_; }
  const std::string& LocalAddress() const { return local_address_; }
  void SetTimeoutMs(int ms) { timeout_ms_ = ms; }

  // Raw bytes, for malformed input too.
  bool SendBytes(const void* bytes, uint32_t length);
  bool SendBytes(const std::string& bytes) { return SendBytes(bytes.data(), static_cast<uint32_t>(bytes.size())); }
  bool SendHeader(const FrameHeader& header);

  bool ReadBytes(uint32_t length, std::string* out) { return ReadExactly(socket_, length, out, timeout_ms_); }
  bool ReadHeader(FrameHeader* header) { return ReadHeaderWithin(socket_, header, timeout_ms_); }
  bool ReadFrame(Frame* frame) { return ReadFrameWithin(socket_, frame, timeout_ms_); }

  // The opening of a request: sends {stamp, code, length} and reads the acknowledgement and its
  // text. True when the acknowledgement arrived (whatever its status).
  bool Handshake(uint32_t code, uint32_t length, Frame* acknowledgement, uint32_t stamp = kServerStamp.Word());

  // A whole simple request: the handshake with the payload's length and, when the
  // acknowledgement says 1, the payload and one reply frame. True when every step completed.
  bool Request(uint32_t code, const std::string& payload, Frame* acknowledgement, Frame* reply,
               uint32_t stamp = kServerStamp.Word());

  // True when the server closes the connection within `timeout_ms`.
  bool WaitServerClose(int timeout_ms = kDefaultTimeoutMs, uint32_t* extra_bytes = nullptr) {
    return WaitPeerClose(socket_, timeout_ms, extra_bytes);
  }

 private:
  std::string local_address_;
  int timeout_ms_ = kDefaultTimeoutMs;
  Socket socket_;
};

}  // namespace corvane
