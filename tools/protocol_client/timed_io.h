// Time-limited reads for simulated clients (real time, not the server's TimeBase), so a test
// never hangs on a silent peer.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/socket.h"
#include "server/client/frame_header.h"

namespace corvane {

struct Frame {
  FrameHeader header;
  std::string payload;
};

// Exactly `length` bytes within `timeout_ms`.
bool ReadExactly(Socket& socket, uint32_t length, std::string* out, int timeout_ms);
bool ReadHeaderWithin(Socket& socket, FrameHeader* header, int timeout_ms);
// A header and the payload its length announces (payloads beyond 16 MiB are refused).
bool ReadFrameWithin(Socket& socket, Frame* frame, int timeout_ms);
// True when the peer closes (or resets) the connection within `timeout_ms`; bytes that come
// first are discarded and counted in *extra_bytes when given.
bool WaitPeerClose(Socket& socket, int timeout_ms, uint32_t* extra_bytes = nullptr);

}  // namespace corvane
