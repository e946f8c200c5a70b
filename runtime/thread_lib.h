// ThreadLib: every registered thread has a 32-bit id that is its address for synchronous
// send-receive-reply messages. A sender blocks until the receiver has taken its message and
// replied. Faults escaping a thread function are caught and reported ("ThreadLib").
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/semaphore.h"

namespace corvane {

// The four words that pass between threads. Word 0 is the buffer's own semaphore (the hand-over
// to a waiting receiver happens under the library's lock, so no operation waits on it); word 1
// the peer's thread id; words 2 and 3 the data.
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
// Memory rule: a thread whose message a receiver has already taken (reply-blocked) keeps waiting
// for that reply, or for the receiver's end, because the receiver may still use what the message
// words point at in the thread's frame; likewise its own reply-blocked senders are released when
// it has ended, and queued ones at once. A killed thread's later message operations fail at once,
// and sends to it fail. A thread killed before it was resumed ends without running its function.
uint32_t ThreadKill(uint32_t id);
// The first half of ThreadKill, without the wait: 1 when the thread was found and marked.
// Lets a caller interrupt many threads before waiting for each.
uint32_t ThreadRequestKill(uint32_t id);
// Waits until the thread `id` is no longer running. 1 when it ended within `milliseconds`
// (kWaitForever: no limit) or was not registered; 0 on time-out, for the caller itself and for an
// adopted thread. When it ended during the call, its exit code is stored in *exit_code.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
uint32_t ThreadJoin(uint32_t id, uint32_t milliseconds, uint32_t* exit_code = nullptr);

// The calling thread's id, 0 when not registered.
uint32_t ThreadSelf();
// The state of a registered thread: 1 created, 2 ready, 3 send-blocked, 4 receive-blocked,
// 5 reply-blocked; 0 when not registered (ended). For diagnostics and tests.
uint32_t ThreadStateOf(uint32_t id);
// True once ThreadKill was called for the calling thread; long loops check it.
bool ThreadKillRequested();
// Registers what unblocks the calling thread when it is killed (for example shutting down the
// socket it reads). Called under no library lock; the hook must not block. An empty function
// clears it (waiting for a running invocation). The hook's captures must outlive the
// registration: clear it before they die. Set on an already killed thread, the hook runs at once;
// it may run more than once, so it must be idempotent.
void ThreadSetInterrupt(std::function<void()> hook);

// Sending to oneself fails. With MsgSendTimed, whatever the data words point at must stay valid
// until the receiver has finished with it, even after the send timed out.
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
