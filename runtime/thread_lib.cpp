#include "runtime/thread_lib.h"

#include <pthread.h>

#include <chrono>

#include "runtime/thread_guard.h"
#include "runtime/thread_registry.h"

namespace corvane {

using namespace thread_internal;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackBytes = 4 * 1024 * 1024;  // instrumented frames are larger
#else
constexpr size_t kStackBytes = 1024 * 1024;
#endif
constexpr uint32_t kKillWaitMs = 5000;

// The global lock: serialises the bookkeeping of every creation, resumption, kill and message
// operation. Never held while a thread waits.
std::mutex g_lock;
Registry* g_registry = nullptr;  // guarded by g_lock; null before init and after shutdown
uint32_t g_generation = 0;       // guarded by g_lock; counts inits, so stale entries stay out
uint32_t g_next_id = 0;          // guarded by g_lock; ids step by 4 and survive re-inits

// The calling thread's entry (set when it is created or adopted).
thread_local ThreadEntry* t_self = nullptr;

// Wake-ups collected under the global lock and given after it is released, so that the woken
// thread does not run into the lock at once. A blocked entry stays alive until it is woken.
class Wakeups {
 public:
  void Add(ThreadEntry* entry) {
    if (count_ < kInline)
      inline_[count_++] = entry;
    else
      overflow_.push_back(entry);
  }
  void Give() {
    for (uint32_t i = 0; i < count_; ++i) inline_[i]->wake.Release();
    for (ThreadEntry* e : overflow_) e->wake.Release();
    count_ = 0;
    overflow_.clear();
  }
  ~Wakeups() { Give(); }

 private:
  static constexpr uint32_t kInline = 4;
  ThreadEntry* inline_[kInline] = {};
  uint32_t count_ = 0;
  std::vector<ThreadEntry*> overflow_;
};

// The caller may use the library: registered in the live registry and not killed.
bool Usable(const ThreadEntry* self) {
  return self && g_registry && self->registered && self->generation == g_generation &&
         !self->killed.load(std::memory_order_relaxed);
}

ThreadEntry* Find(uint32_t id) { return (g_registry && id) ? g_registry->Find(id) : nullptr; }

uint32_t NewId() {
  for (;;) {
    g_next_id += 4;
    if (g_next_id != 0 && !Find(g_next_id)) return g_next_id;
  }
}

void CopyWords(const Message& from, Message* to) {
  to->thread = from.thread;
  to->data1 = from.data1;
  to->data2 = from.data2;
}

// Moves a blocked entry back to ready with `outcome` and schedules its wake-up.
void Unblock(ThreadEntry* entry, uint32_t outcome, Wakeups& wakeups) {
  if (entry->queued_in) entry->queued_in->Remove(entry);
  entry->state = kReady;
  entry->partner = nullptr;
  entry->message = nullptr;
  entry->outcome = outcome;
  wakeups.Add(entry);
}

void ReleaseQueue(WaitQueue& queue, Wakeups& wakeups) {
  while (ThreadEntry* sender = queue.PopFront()) Unblock(sender, 0, wakeups);
}

// After a timed wait ran out: withdraws the caller if it is still in `blocked_state`; otherwise the
// operation completed meanwhile and its wake-up is on the way (or already given).
uint32_t FinishTimedOut(ThreadEntry* self, uint32_t blocked_state, uint32_t second_blocked_state) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (self->state == blocked_state || self->state == second_blocked_state) {
      if (self->queued_in) self->queued_in->Remove(self);
      self->state = kReady;
      self->partner = nullptr;
      self->message = nullptr;
      return 0;
    }
  }
  self->wake.Wait();
  return self->outcome;
}

// Ends the bookkeeping of a thread whose function has returned (or never ran).
void Finish(ThreadEntry* entry, uint32_t exit_code) {
  std::shared_ptr<ThreadControl> control = entry->control;
  {
    Wakeups wakeups;
    std::lock_guard<std::mutex> lock(g_lock);
    if (entry->registered && g_registry && entry->generation == g_generation) g_registry->Remove(entry);
    entry->registered = false;
    entry->state = kEnded;
    ReleaseQueue(entry->send_queue, wakeups);
    ReleaseQueue(entry->reply_queue, wakeups);
    t_self = nullptr;
    delete entry;
  }
  std::lock_guard<std::mutex> lock(control->mutex);
  control->ended = true;
  control->exit_code = exit_code;
  control->ended_changed.notify_all();
}

void* StartRoutine(void* argument) {
  auto* entry = static_cast<ThreadEntry*>(argument);
  t_self = entry;
  entry->wake.Wait();  // suspended until ThreadResume (or a kill)
  uint32_t result = 0;
  if (!entry->cancelled) RunGuarded(entry->function, entry->argument, &result);
  Finish(entry, result);
  return nullptr;
}

uint32_t Send(uint32_t receiver, Message* message, bool timed, uint32_t milliseconds) {
  ThreadEntry* self = t_self;
  if (!message || !self) return 0;
  message->thread = self->id;  // touched before the lock: a bad pointer faults outside it
  {
    Wakeups wakeups;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!Usable(self)) return 0;
    ThreadEntry* target = Find(receiver);
    if (!target || target == self || target->state == kEnded || target->killed.load(std::memory_order_relaxed))
      return 0;
    self->message = message;
    self->partner = target;
    if (target->state == kReceiveBlocked) {
      // Direct hand-over: the receiver's buffer takes the words and the receiver wakes.
      CopyWords(*message, target->message);
      Unblock(target, self->id, wakeups);
      target->reply_queue.PushBack(self);
      self->state = kReplyBlocked;
    } else {
      target->send_queue.PushBack(self);
      self->state = kSendBlocked;
    }
  }  // the global lock is released before the wake-ups are given
  if (!timed) {
    self->wake.Wait();
    return self->outcome;
  }
  if (self->wake.WaitTimed(milliseconds)) return self->outcome;
  return FinishTimedOut(self, kSendBlocked, kReplyBlocked);
}

uint32_t Receive(Message* buffer, bool timed, uint32_t milliseconds) {
  ThreadEntry* self = t_self;
  if (!buffer || !self) return 0;
  buffer->thread = 0;
  buffer->data1 = 0;
  buffer->data2 = 0;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!Usable(self)) return 0;
    if (ThreadEntry* sender = self->send_queue.PopFront()) {
      CopyWords(*sender->message, buffer);
      sender->state = kReplyBlocked;
      self->reply_queue.PushBack(sender);
      return sender->id;
    }
    if (timed && milliseconds == 0) return 0;
    self->message = buffer;
    self->state = kReceiveBlocked;
  }
  if (!timed) {
    self->wake.Wait();
    return self->outcome;
  }
  if (self->wake.WaitTimed(milliseconds)) return self->outcome;
  return FinishTimedOut(self, kReceiveBlocked, kReceiveBlocked);
}

// Answers `sender`, whose message `receiver` (0: the caller) has taken.
uint32_t Reply(uint32_t sender, uint32_t receiver, Message* reply) {
  ThreadEntry* self = t_self;
  if (!reply || !self) return 0;
  reply->thread = self->id;
  Wakeups wakeups;  // declared before the lock: given after it is released
  std::lock_guard<std::mutex> lock(g_lock);
  if (!Usable(self)) return 0;
  ThreadEntry* owner = receiver ? Find(receiver) : self;
  ThreadEntry* waiting = Find(sender);
  if (!owner || !waiting || waiting->partner != owner || waiting->queued_in != &owner->reply_queue ||
      waiting->state != kReplyBlocked || !waiting->message)
    return 0;
  CopyWords(*reply, waiting->message);
  Unblock(waiting, reply->thread, wakeups);
  return 1;
}

bool WaitEnded(const std::shared_ptr<ThreadControl>& control, uint32_t milliseconds, uint32_t* exit_code) {
  std::unique_lock<std::mutex> lock(control->mutex);
  auto ended = [&] { return control->ended; };
  if (milliseconds == kWaitForever)
    control->ended_changed.wait(lock, ended);
  else if (!control->ended_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ended))
    return false;
  if (exit_code) *exit_code = control->exit_code;
  return true;
}

}  // namespace

uint32_t ThreadLibInit(uint32_t buckets) {
  InstallFaultHandlers();
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_registry) {
    if (buckets == 0) return 0;
    g_registry = new (std::nothrow) Registry(buckets);
    if (!g_registry) return 0;
    ++g_generation;
  }
  ThreadEntry* self = t_self;
  if (self && self->registered && self->generation == g_generation) return self->id;
  if (!self) {
    self = new (std::nothrow) ThreadEntry;
    if (!self) return 0;
    self->adopted = true;
    self->id = NewId();
    t_self = self;
  }
  // An adopted thread keeps its entry and id across a shutdown and a new init.
  self->state = kReady;
  self->registered = true;
  self->generation = g_generation;
  g_registry->Add(self);
  return self->id;
}

uint32_t ThreadLibShutdown() {
  std::lock_guard<std::mutex> lock(g_lock);
  delete g_registry;
  g_registry = nullptr;
  if (t_self) t_self->registered = false;
  return 1;
}

uint32_t ThreadCreate(ThreadFunction fn, void* argument) {
  if (!fn) return 0;
  auto* entry = new (std::nothrow) ThreadEntry;
  if (!entry) return 0;
  entry->function = fn;
  entry->argument = argument;
  entry->state = kCreated;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_registry) {
      delete entry;
      return 0;
    }
    entry->id = NewId();
    entry->registered = true;
    entry->generation = g_generation;
    g_registry->Add(entry);
  }
  // The thread is made outside the global lock; it waits on its wake-up until resumed.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t handle;
  const int failed = pthread_create(&handle, &attributes, &StartRoutine, entry);
  pthread_attr_destroy(&attributes);
  const uint32_t id = entry->id;
  if (failed) {
    Wakeups wakeups;  // nobody knows the id yet, but release any sender defensively
    std::lock_guard<std::mutex> lock(g_lock);
    if (entry->registered && g_registry && entry->generation == g_generation) g_registry->Remove(entry);
    ReleaseQueue(entry->send_queue, wakeups);
    delete entry;
    return 0;
  }
  return id;
}

uint32_t ThreadResume(uint32_t id) {
  ThreadEntry* entry;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    entry = Find(id);
    if (!entry || entry->state != kCreated || entry->killed.load()) return 0;
    entry->state = kReady;
  }
  entry->wake.Release();  // the created thread waits for exactly this
  return 1;
}

uint32_t ThreadRequestKill(uint32_t id) {
  std::shared_ptr<ThreadControl> control;
  {
    Wakeups wakeups;
    std::lock_guard<std::mutex> lock(g_lock);
    ThreadEntry* entry = Find(id);
    if (!entry || entry == t_self || entry->adopted || entry->state == kEnded) return 0;
    entry->killed.store(true);
    switch (entry->state) {
      case kCreated:
        entry->cancelled = true;
        Unblock(entry, 0, wakeups);
        break;
      case kSendBlocked:
      case kReceiveBlocked:
        Unblock(entry, 0, wakeups);
        break;
      default:  // ready, or reply-blocked: see the memory rule in the header
        break;
    }
    ReleaseQueue(entry->send_queue, wakeups);
    control = entry->control;
  }
  std::lock_guard<std::mutex> hook_lock(control->hook_mutex);
  if (control->hook) control->hook();
  return 1;
}

uint32_t ThreadJoin(uint32_t id, uint32_t milliseconds, uint32_t* exit_code) {
  std::shared_ptr<ThreadControl> control;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    ThreadEntry* entry = Find(id);
    if (!entry) return 1;
    if (entry == t_self || entry->adopted) return 0;
    control = entry->control;
  }
  return WaitEnded(control, milliseconds, exit_code) ? 1 : 0;
}

uint32_t ThreadKill(uint32_t id) {
  std::shared_ptr<ThreadControl> control;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    ThreadEntry* entry = Find(id);
    if (!entry || entry == t_self || entry->adopted) return 0;
    control = entry->control;
  }
  // A thread that ended between the look-up and the request has still ended.
  ThreadRequestKill(id);
  return WaitEnded(control, kKillWaitMs, nullptr) ? 1 : 0;
}

uint32_t ThreadSelf() {
  ThreadEntry* self = t_self;
  std::lock_guard<std::mutex> lock(g_lock);
  return (self && self->registered && g_registry && self->generation == g_generation) ? self->id : 0;
}

uint32_t ThreadStateOf(uint32_t id) {
  std::lock_guard<std::mutex> lock(g_lock);
  const ThreadEntry* entry = Find(id);
  return entry ? entry->state : 0;
}

bool ThreadKillRequested() {
  ThreadEntry* self = t_self;
  return self && self->killed.load();
}

void ThreadSetInterrupt(std::function<void()> hook) {
  ThreadEntry* self = t_self;
  if (!self) return;
  // The kill flag is read under the hook lock: a kill marks the thread before it takes this lock,
  // so either it finds the new hook or the new hook sees the flag here. Read before the lock, a
  // kill falling between the two would run neither.
  std::lock_guard<std::mutex> hook_lock(self->control->hook_mutex);
  self->control->hook = std::move(hook);
  if (self->control->hook && self->killed.load()) self->control->hook();
}

uint32_t MsgSend(uint32_t receiver, Message* message) { return Send(receiver, message, false, 0); }

uint32_t MsgSendTimed(uint32_t receiver, Message* message, uint32_t milliseconds) {
  return Send(receiver, message, true, milliseconds);
}

uint32_t MsgReceive(Message* buffer) { return Receive(buffer, false, 0); }

uint32_t MsgReceiveTimed(Message* buffer, uint32_t milliseconds) { return Receive(buffer, true, milliseconds); }

uint32_t MsgReply(uint32_t sender, Message* reply) { return Reply(sender, 0, reply); }

uint32_t MsgReplyFor(uint32_t sender, uint32_t receiver, Message* reply) {
  if (!receiver) return 0;
  return Reply(sender, receiver, reply);
}

uint32_t ThreadGuarded(const std::function<uint32_t()>& fn) {
  uint32_t result = 0;
  auto call = [](void* argument) { return (*static_cast<const std::function<uint32_t()>*>(argument))(); };
  RunGuarded(call, const_cast<std::function<uint32_t()>*>(&fn), &result);
  return result;
}

}  // namespace corvane
