// Internals of the thread library: the per-thread entry, the wait queues that link entries, and
// the registry that finds an entry by thread id. Only thread_lib.cpp uses them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "runtime/semaphore.h"
#include "runtime/thread_lib.h"

namespace corvane::thread_internal {

enum ThreadState : uint32_t {
  kEnded = 0,
  kCreated = 1,         // suspended until ThreadResume
  kReady = 2,           // running, not in a message operation
  kSendBlocked = 3,     // queued in the partner's send queue
  kReceiveBlocked = 4,  // waiting for a sender
  kReplyBlocked = 5,    // message taken by the partner, waiting for its reply
};

struct ThreadEntry;

// An intrusive FIFO of entries; an entry is in at most one queue at a time.
class WaitQueue {
 public:
  bool Empty() const { return head_ == nullptr; }
  void PushBack(ThreadEntry* entry);
  ThreadEntry* PopFront();
  void Remove(ThreadEntry* entry);

 private:
  ThreadEntry* head_ = nullptr;
  ThreadEntry* tail_ = nullptr;
};

// What outlives the entry: killers and joiners wait on it after the entry is freed, and the
// interrupt hook lives here so that clearing it waits for a running invocation.
struct ThreadControl {
  std::mutex mutex;
  std::condition_variable ended_changed;
  bool ended = false;           // guarded by mutex
  uint32_t exit_code = 0;       // guarded by mutex
  std::mutex hook_mutex;        // held while the hook is replaced or runs
  std::function<void()> hook;   // guarded by hook_mutex
};

// One registered thread. Unless noted, members are guarded by the global lock.
struct ThreadEntry {
  uint32_t id = 0;              // constant once registered
  uint32_t state = kCreated;
  ThreadFunction function = nullptr;  // constant; null for an adopted thread
  void* argument = nullptr;           // constant
  bool adopted = false;               // constant
  bool registered = false;
  uint32_t generation = 0;      // the library init it was registered under
  bool cancelled = false;       // killed before it was resumed: the function never runs
  std::atomic<bool> killed{false};

  // The thread waits on it whenever it blocks in the library. Whoever moves the thread out of a
  // blocked state (under the global lock) releases it exactly once, after setting `outcome`.
  Semaphore wake{0, 1};
  uint32_t outcome = 0;         // result of the last blocking operation

  WaitQueue send_queue;         // senders waiting for this thread to receive, oldest first
  WaitQueue reply_queue;        // senders whose message this thread has taken
  Message* message = nullptr;   // sending: the message; receive-blocked: the receive buffer
  ThreadEntry* partner = nullptr;  // sending: the receiver

  // Queue links.
  WaitQueue* queued_in = nullptr;
  ThreadEntry* queue_prev = nullptr;
  ThreadEntry* queue_next = nullptr;
  // Bucket link; guarded by the registry lock.
  ThreadEntry* bucket_next = nullptr;

  std::shared_ptr<ThreadControl> control = std::make_shared<ThreadControl>();
};

// Bucket of a thread id: (id >> 3) * 2654435761, low 32 bits, modulo the bucket count.
uint32_t BucketOf(uint32_t id, uint32_t buckets);

// Entries by id, under a readers-writer lock so that lookups run in parallel.
class Registry {
 public:
  explicit Registry(uint32_t buckets);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  ThreadEntry* Find(uint32_t id) const;
  void Add(ThreadEntry* entry);     // appended at the bucket's tail
  void Remove(ThreadEntry* entry);

 private:
  struct Bucket {
    ThreadEntry* head = nullptr;
    ThreadEntry* tail = nullptr;
    uint32_t length = 0;
  };
  mutable std::shared_mutex lock_;
  std::vector<Bucket> buckets_;  // guarded by lock_
};

}  // namespace corvane::thread_internal
