// Test support for code that runs on thread-library threads: bounded polling waits, and running a
// body on several library threads at once (daemons take messages only from those).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/semaphore.h"
#include "runtime/thread_lib.h"

namespace corvane::test {

// Polls `done` every millisecond for at most `limit` of real time; true once it holds.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `body(i)` for i in 0..count-1, each on a thread-library thread of its own, waits for all of
// them (at most `limit`) and joins them. True when all started and finished. Each thread holds the
// shared state until it has left.
inline bool RunOnLibraryThreads(int count, std::function<void(int)> body,
                                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  struct Shared {
    std::function<void(int)> body;
    Semaphore finished;
    Shared(std::function<void(int)> b, uint32_t n) : body(std::move(b)), finished(0, n) {}
  };
  struct Start {
    std::shared_ptr<Shared> shared;
    int index;
  };
  auto shared = std::make_shared<Shared>(std::move(body), static_cast<uint32_t>(count));
  std::vector<uint32_t> ids;
  for (int i = 0; i < count; ++i) {
    auto* start = new Start{shared, i};
    uint32_t id = ThreadCreate(
        [](void* argument) -> uint32_t {
          std::unique_ptr<Start> start(static_cast<Start*>(argument));
          start->shared->body(start->index);
          start->shared->finished.Release();
          return 0;
        },
        start);
    if (id == 0) {
      delete start;
      continue;
    }
    ThreadResume(id);
    ids.push_back(id);
  }
  auto end = std::chrono::steady_clock::now() + limit;
  bool all = true;
  for (size_t i = 0; i < ids.size() && all; ++i) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    all = left.count() > 0 && shared->finished.WaitTimed(static_cast<uint32_t>(left.count()));
  }
  for (uint32_t id : ids) ThreadJoin(id, all ? kWaitForever : 1000);
  return all && ids.size() == static_cast<size_t>(count);
}

}  // namespace corvane::test
