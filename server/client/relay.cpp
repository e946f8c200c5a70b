#include "server/client/relay.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "runtime/thread_lib.h"
#include "runtime/time_base.h"
#include "server/client/frame_header.h"

namespace corvane {

namespace {

std::atomic<const RelayTestHooks*> g_hooks{nullptr};

void End(Socket* connection) { connection->Shutdown(); }

// Whole blocks straight on the descriptor. The Socket helpers poll before every call; here one
// blocking receive (MSG_WAITALL) takes a whole chunk, which halves the system calls of a stream.
// A shutdown from another thread wakes both calls, as it wakes the Socket's own waits.
bool WaitFor(int handle, short events) {
  pollfd entry{handle, events, 0};
  while (::poll(&entry, 1, -1) < 0)
    if (errno != EINTR) return false;
  return true;
}

bool ReceiveBlock(Socket* socket, uint8_t* buffer, uint32_t length) {
  const int handle = socket->Handle();
  if (handle < 0) return false;
  for (uint32_t have = 0; have < length;) {
    ssize_t got = ::recv(handle, buffer + have, length - have, MSG_WAITALL);
    if (got > 0) {
      have += static_cast<uint32_t>(got);
    } else if (got == 0 || (errno != EINTR && !((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(handle, POLLIN)))) {
      return false;
    }
  }
  return true;
}

bool SendBlock(Socket* socket, const uint8_t* buffer, uint32_t length) {
  const int handle = socket->Handle();
  if (handle < 0) return false;
  for (uint32_t sent = 0; sent < length;) {
    ssize_t put = ::send(handle, buffer + sent, length - sent, MSG_NOSIGNAL);
    if (put > 0) {
      sent += static_cast<uint32_t>(put);
    } else if (put == 0 || (errno != EINTR && !((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(handle, POLLOUT)))) {
      return false;
    }
  }
  return true;
}

// A buffer of `size` bytes, asked for up to kRelayAllocationAttempts times with a pause between
// the attempts; null when every attempt failed (or the task is being stopped).
std::unique_ptr<uint8_t[]> ChunkBuffer(uint32_t size) {
  const RelayTestHooks* hooks = g_hooks.load();
  for (uint32_t attempt = 1; attempt <= kRelayAllocationAttempts; ++attempt) {
    bool refused = hooks != nullptr && hooks->fail_allocation && hooks->fail_allocation();
    if (!refused) {
      std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
      if (buffer) return buffer;
    }
    if (attempt == kRelayAllocationAttempts || ThreadKillRequested()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(TimeBase::RealMs(kRelayAllocationPauseMs)));
  }
  return nullptr;
}

}  // namespace

void SetRelayTestHooks(const RelayTestHooks* hooks) { g_hooks.store(hooks); }

uint32_t Relay(Socket* from, Socket* to) {
  for (;;) {
    uint8_t header_bytes[FrameHeader::kSize];
    if (!ReceiveBlock(from, header_bytes, sizeof(header_bytes))) {
      End(to);
      return 1;
    }
    if (!SendBlock(to, header_bytes, sizeof(header_bytes))) {
      End(from);
      return 0;
    }
    const uint32_t length = FrameHeader::Decode(header_bytes).length;
    if (length == 0) continue;

    const uint32_t chunk = std::min(length, kRelayChunkBytes);
    std::unique_ptr<uint8_t[]> buffer = ChunkBuffer(chunk);
    if (!buffer) {
      End(from);
      End(to);
      return 0;
    }
    const RelayTestHooks* hooks = g_hooks.load();
    for (uint32_t left = length; left != 0;) {
      const uint32_t size = std::min(left, chunk);
      // A frame that breaks off midway ends the relay (the next header read could only fail) and
      // is not a clean end.
      if (!ReceiveBlock(from, buffer.get(), size)) {
        End(to);
        return 0;
      }
      if (!SendBlock(to, buffer.get(), size)) {
        End(from);
        End(to);
        return 0;
      }
      if (hooks != nullptr && hooks->chunk_passed) hooks->chunk_passed(size);
      left -= size;
    }
  }
}

}  // namespace corvane
