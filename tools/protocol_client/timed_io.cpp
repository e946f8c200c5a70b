/*
 * Reads from a socket under one deadline per call, using poll and non-blocking recv so no read
 * waits past it. ReadExactly fills a buffer of the requested size piece by piece, and
 * ReadHeaderWithin and ReadFrameWithin are built on it. WaitPeerClose drains and counts bytes
 * until the peer closes or the deadline passes.
 */
#include "tools/protocol_client/timed_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace corvane {

namespace {

using Steady = std::chrono::steady_clock;

constexpr ssize_t kTimedOut = -2;
constexpr uint32_t kMaxFrameLength = 16 << 20;

// The result is clamped to 0 because poll treats a negative timeout as waiting forever. With 0 it
// returns at once after the deadline.
int RemainingMs(Steady::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// One recv of at most `length` bytes before the deadline: >0 bytes, 0 closed, -1 error (a
// reset), kTimedOut.
ssize_t ReceiveSome(int handle, void* into, size_t length, Steady::time_point deadline) {
  for (;;) {
    pollfd entry{handle, POLLIN, 0};
    int ready = ::poll(&entry, 1, RemainingMs(deadline));
    if (ready == 0) return kTimedOut;
    // EINTR from poll retries with a recalculated remainder; any other poll error is reported as
    // -1.
    if (ready < 0 && errno != EINTR) return -1;
    if (ready < 0) continue;
    ssize_t got = ::recv(handle, into, length, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return got;
  }
}

}  // namespace

bool ReadExactly(Socket& socket, uint32_t length, std::string* out, int timeout_ms) {
  out->assign(length, '\0');
  // One deadline covers the whole read, not each recv. With a 5000 ms timeout and data trickling
  // in, the call still ends 5 s after it began.
  auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
  uint32_t have = 0;
  while (have < length) {
    ssize_t got = ReceiveSome(socket.Handle(), out->data() + have, length - have, deadline);
    // Close, error and timeout all return false, and *out keeps its zero fill past `have`.
    if (got <= 0) return false;
    have += static_cast<uint32_t>(got);
  }
  return true;
}

bool ReadHeaderWithin(Socket& socket, FrameHeader* header, int timeout_ms) {
  std::string bytes;
  if (!ReadExactly(socket, FrameHeader::kSize, &bytes, timeout_ms)) return false;
  *header = FrameHeader::Decode(reinterpret_cast<const uint8_t*>(bytes.data()));
  return true;
}

bool ReadFrameWithin(Socket& socket, Frame* frame, int timeout_ms) {
  if (!ReadHeaderWithin(socket, &frame->header, timeout_ms)) return false;
  // The length is checked before the payload buffer is sized, so a header announcing more than 16
  // MiB is refused without reading the payload.
  if (frame->header.length > kMaxFrameLength) return false;
  return ReadExactly(socket, frame->header.length, &frame->payload, timeout_ms);
}

bool WaitPeerClose(Socket& socket, int timeout_ms, uint32_t* extra_bytes) {
  auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
  uint32_t extra = 0;
  char sink[512];
  for (;;) {
    ssize_t got = ReceiveSome(socket.Handle(), sink, sizeof(sink), deadline);
    if (got > 0) {
      extra += static_cast<uint32_t>(got);
      continue;
    }
    if (extra_bytes != nullptr) *extra_bytes = extra;
    // Every ending except the timeout counts as the peer closing, including a recv error.
    return got != kTimedOut;
  }
}

}  // namespace corvane
