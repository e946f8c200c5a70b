// ThreadLib: every registered thread has a 32-bit id that is its address for synchronous
// send-receive-reply messages. A sender blocks until the receiver has taken its message and
// replied. Faults escaping a thread function are caught and reported ("ThreadLib").
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/semaphore.h"

namespace corvane {

// The four words that pass between threads. Word 0 is the buffer's own semaphore, used only while
// the message serves as a receive buffer; word 1 the peer's thread id; words 2 and 3 the data.
// Data words may carry addresses in the sender's frame: the sender owns what they point at and
// keeps it alive, because it is blocked until the reply.
struct Message {
  Message() = default;
  Message(uintptr_t first, uintptr_t second) : data1(first), data2(second) {}
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  Semaphore buffer_free{0, 1};
  uint32_t thread = 0;
  uintptr_t data1 = 0;
  uintptr_t data2 = 0;
};

using ThreadFunction = uint32_t (*)(void* argument);

// Brings the library up with `buckets` registry buckets and adopts the calling thread.
// Returns the caller's id, or 0.
uint32_t ThreadLibInit(uint32_t buckets);
// Frees the registry; entries still registered (the adopted thread's) are left alone. Returns 1.
uint32_t ThreadLibShutdown();

// Creates a suspended thread running fn(argument); returns its id, or 0.
uint32_t ThreadCreate(ThreadFunction fn, void* argument);
// Resumes a created (suspended) thread: 1, any other state 0.
uint32_t ThreadResume(uint32_t id);
// Ends a thread cooperatively: marks it killed, runs its interrupt hook (see ThreadSetInterrupt),
// fails its pending message waits, releases its queued and reply-blocked senders, and waits for
// it to end. 1 if it ended, 0 if unknown (or it did not end within a few seconds).
// Never called by a thread on itself.
uint32_t ThreadKill(uint32_t id);

// The calling thread's id, 0 when not registered.
uint32_t ThreadSelf();
// True once ThreadKill was called for the calling thread; long loops check it.
bool ThreadKillRequested();
// Registers what unblocks the calling thread when it is killed (for example shutting down the
// socket it reads). Called under no library lock; the hook must not block. An empty function
// clears it. The hook's captures must outlive the registration: clear it before they die.
void ThreadSetInterrupt(std::function<void()> hook);

uint32_t MsgSend(uint32_t receiver, Message* message);
uint32_t MsgSendTimed(uint32_t receiver, Message* message, uint32_t milliseconds);
uint32_t MsgReceive(Message* buffer);
uint32_t MsgReceiveTimed(Message* buffer, uint32_t milliseconds);
uint32_t MsgReply(uint32_t sender, Message* reply);
uint32_t MsgReplyFor(uint32_t sender, uint32_t receiver, Message* reply);

// Runs fn inside the thread guard: an exception or processor fault escaping it is reported as
// "Thread Access Violation Detected::" from "ThreadLib" and gives 0. For threads the library did
// not create (for example an accept loop on a plain std::thread).
uint32_t ThreadGuarded(const std::function<uint32_t()>& fn);

}  // namespace corvane
