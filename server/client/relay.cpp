#include "server/client/relay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "runtime/stream_helpers.h"
#include "runtime/thread_lib.h"
#include "runtime/time_base.h"
#include "server/client/frame_header.h"

namespace corvane {

namespace {

std::atomic<const RelayTestHooks*> g_hooks{nullptr};

void End(Socket* connection) { connection->Shutdown(); }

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
    if (!ReceiveAll(from, header_bytes, sizeof(header_bytes))) {
      End(to);
      return 1;
    }
    if (!SendAll(to, header_bytes, sizeof(header_bytes))) {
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
      if (!ReceiveAll(from, buffer.get(), size)) {
        End(to);
        return 0;
      }
      if (!SendAll(to, buffer.get(), size)) {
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
