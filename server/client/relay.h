// Relay: one direction of a relayed call. Frames are copied from one connection to the other as
// they come, header first, then the payload in chunks of at most kRelayChunkBytes, so a relay
// never holds more than one chunk whatever length a frame announces. The two directions of a call
// run at the same time in the two request tasks, each blocked on its own from-connection.
//
// Ending a connection here shuts it down in both directions (Socket::Shutdown): its peer sees
// the close at once and so does the other direction's relay, which may be blocked on it. The
// descriptor itself stays until the connection's owner (the Listener's worker) closes it.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/socket.h"

namespace corvane {

inline constexpr uint32_t kRelayChunkBytes = 102400;
// A chunk buffer that cannot be had is asked for again after a pause, this many times in all.
inline constexpr uint32_t kRelayAllocationAttempts = 7;
inline constexpr uint64_t kRelayAllocationPauseMs = 5000;  // nominal (TimeBase)

// Copies frames from `from` to `to` until `from` ends. 1 when `from` ended where a frame (or its
// header) was due; `to` is then ended. 0 when a payload broke off midway (`to` is ended), when
// sending failed or no chunk buffer could be had (both are ended).
uint32_t Relay(Socket* from, Socket* to);

// Test seams: what the relay does with its chunks. Process-wide; set while no relay runs.
struct RelayTestHooks {
  // Told the size of each payload chunk as it is passed on.
  std::function<void(uint32_t size)> chunk_passed;
  // Asked before each chunk-buffer allocation; true makes that allocation fail.
  std::function<bool()> fail_allocation;
};
// Null removes the hooks. The object must outlive every relay that runs while it is set.
void SetRelayTestHooks(const RelayTestHooks* hooks);

}  // namespace corvane
