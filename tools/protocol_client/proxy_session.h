// The client side of proxy links and relayed calls, as client programs (and the server's own
// deliveries, seen from the callee) use them:
//  - ProxyLink: a client behind a proxy or firewall opens its proxy link (PROXYLINK) with the link
//    token of its sign-on and keeps it open; calls to it then arrive on it as call notices
//    {link stamp, 1011, 4} + call token.
//  - RelayedCall: one side of a relayed call: the caller's PROXYCALL with the callee's name, or
//    the callee's PROXYANSWER with the call token of a notice. On success the connection carries
//    frames to and from the other side, unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "server/client/frame_header.h"
#include "server/client/version_stamp.h"
#include "tools/protocol_client/address_requests.h"
#include "tools/protocol_client/client_connection.h"
#include "tools/protocol_client/request_outcome.h"

namespace corvane {

class ProxyLink {
 public:
  explicit ProxyLink(const ServerEndpoint& server);

  // Sends PROXYLINK with `token` (a 4-byte payload). Success: the text is the welcome text and
  // the link stays open. `stamp` is the request's stamp, which call notices echo.
  RequestOutcome Open(uint32_t token, uint32_t stamp = kServerStamp.Word());
  // Sends PROXYLINK with any payload bytes (malformed input).
  RequestOutcome OpenWithPayload(const std::string& payload, uint32_t stamp = kServerStamp.Word());

  // The next call notice within `timeout_ms`: true with its token (and its whole header). False
  // on time-out, on a close, or for a frame that is not a call notice.
  bool WaitCallNotice(uint32_t* token, int timeout_ms, FrameHeader* header = nullptr);
  // True when the server closes the link within `timeout_ms`.
  bool WaitServerClose(int timeout_ms) { return connection_.WaitServerClose(timeout_ms); }

  void Close() { connection_.Close(); }
  ClientConnection& connection() { return connection_; }

 private:
  ServerEndpoint server_;
  ClientConnection connection_;
};

class RelayedCall {
 public:
  explicit RelayedCall(const ServerEndpoint& server);

  // PROXYCALL for `callee`. The reply waits up to `reply_wait_ms` (the server waits up to 120 s
  // for the callee's answer). Success (status 1, empty text): the connection is relayed.
  RequestOutcome Call(const std::string& callee, int reply_wait_ms = 130000);
  // PROXYANSWER with the call token of a notice.
  RequestOutcome Answer(uint32_t token, int reply_wait_ms = 130000);
  // Either request with raw payload bytes (malformed input; an empty payload sends length 0).
  RequestOutcome Request(uint32_t code, const std::string& payload, int reply_wait_ms = 130000);

  // Frames over the relayed connection.
  bool SendFrame(const FrameHeader& header, const std::string& payload);
  bool SendBytes(const std::string& bytes) { return connection_.SendBytes(bytes); }
  bool ReadFrame(Frame* frame, int timeout_ms = ClientConnection::kDefaultTimeoutMs);
  bool ReadBytes(uint32_t length, std::string* out, int timeout_ms = ClientConnection::kDefaultTimeoutMs);
  bool WaitServerClose(int timeout_ms) { return connection_.WaitServerClose(timeout_ms); }

  void Close() { connection_.Close(); }
  ClientConnection& connection() { return connection_; }

 private:
  ServerEndpoint server_;
  ClientConnection connection_;
};

}  // namespace corvane
