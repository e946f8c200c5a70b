/*
 * Watches connections for a peer close and keeps timing for each one, as a daemon whose Handle
 * dispatches message words to DoWatch, DoUnwatch, DoDrop and DoSubscribe. Each watched entry sits
 * in a linked list, a by-connection map (with a chain for repeated watches of one socket), a
 * by-serial map, and send and check queues. The first entry of a descriptor is also in the epoll
 * set. A three-unit semaphore guards this state: DoSubscribe takes one unit, and changes take all
 * three through TakeAll. OnStart must have built the threads, lock and epoll set before any watch
 * succeeds; OnStop resets and notifies whatever is still watched.
 */
#include "server/client/keep_alive_monitor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "runtime/socket.h"
#include "runtime/thread_lib.h"
#include "runtime/time_base.h"

namespace corvane {
namespace {

// Units of lock_: a holder of one unit shares the state, while a holder of all three has it alone.
constexpr uint32_t kUnits = 3;

void DrainSemaphore(Semaphore& semaphore) {
  // Each zero-timeout wait takes one pending release until none is left, so the threads start
  // without stale wake-ups.
  while (semaphore.WaitTimed(0)) {
  }
}

}  // namespace

KeepAliveMonitor::~KeepAliveMonitor() {
  if (epoll_ >= 0) ::close(epoll_);
  // Normally stopped (and so emptied) before destruction; free what is left without notifying.
  while (head_) {
    WatchedConnection* entry = head_;
    head_ = entry->next;
    delete entry;
  }
}

// ---- Daemon side -------------------------------------------------------------------------------

Word KeepAliveMonitor::Handle(uint32_t, uint32_t count, const Word* words) {
  // words[0] is the operation and the following words are its arguments; too few words give 0.
  switch (words[0]) {
    case kWatch:
      return count >= 2 ? DoWatch(reinterpret_cast<Socket*>(words[1])) : 0;
    case kUnwatch:
      return count >= 2 ? DoUnwatch(reinterpret_cast<Socket*>(words[1])) : 0;
    case kDrop:
      // With a third word the drop is matched by serial, which tells an entry apart from a newer
      // one at the same address; without it the list is searched by address.
      if (count >= 3) return DoDrop(reinterpret_cast<WatchedConnection*>(words[1]), words[2], true);
      return count >= 2 ? DoDrop(reinterpret_cast<WatchedConnection*>(words[1]), 0, false) : 0;
    case kSubscribe:
    case kUnsubscribe:
      if (count < 3) return 0;
      return DoSubscribe(reinterpret_cast<Observer*>(words[1]), reinterpret_cast<Socket*>(words[2]),
                         words[0] == kSubscribe);
    default:
      return 0;
  }
}

uint32_t KeepAliveMonitor::OnStart() {
  stop_.store(false);
  target_period_.store(TargetPeriod(0));
  DrainSemaphore(sender_wake_);
  DrainSemaphore(checker_wake_);
  DrainSemaphore(prober_wake_);

  prober_ = ThreadCreate(&KeepAliveMonitor::ProberFunc, this);
  sender_ = ThreadCreate(&KeepAliveMonitor::SenderFunc, this);
  checker_ = ThreadCreate(&KeepAliveMonitor::CheckerFunc, this);
  // The lock and epoll set are created after the threads, but no thread is resumed until all of
  // them exist.
  lock_.reset(new (std::nothrow) Semaphore(kUnits, kUnits));
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);

  bool ok = prober_ && sender_ && checker_ && lock_ && epoll_ >= 0;
  // A thread is resumed only if every part was built. A failed resume kills that thread and clears
  // ok, so each later thread in the loop is killed too.
  for (uint32_t* id : {&prober_, &sender_, &checker_}) {
    if (*id && !(ok && ThreadResume(*id))) {
      // Never resumed: it ends without running. Threads already running are stopped below.
      ThreadKill(*id);
      *id = 0;
      ok = false;
    }
  }
  if (!ok) {
    // stop_ is set first, so any thread already resumed leaves its loop when StopThreads wakes it.
    stop_.store(true);
    StopThreads();
    lock_.reset();
    if (epoll_ >= 0) ::close(epoll_);
    epoll_ = -1;
    return 0;
  }
  return 1;
}

uint32_t KeepAliveMonitor::OnStop() {
  stop_.store(true);
  StopThreads();
  // Every connection still watched is reset, so its client sees it close, and its subscribers are
  // told; a directory that has already stopped ignores them.
  while (head_) {
    WatchedConnection* entry = head_;
    Unlink(entry);
    entry->Connection()->Reset();
    NotifyAndDestroy(entry);
  }
  send_queue_.Clear();
  check_queue_.Clear();
  target_period_.store(TargetPeriod(0));
  lock_.reset();
  ::close(epoll_);
  epoll_ = -1;
  return 1;
}

void KeepAliveMonitor::StopThreads() {
  // Wakes each thread that may be sleeping on its semaphore, so it reaches the end of its loop and
  // can answer the stop message.
  sender_wake_.Release();
  checker_wake_.Release();
  prober_wake_.Release();
  for (uint32_t* id : {&prober_, &sender_, &checker_}) {
    if (!*id) continue;
    Message stop(0, 0);
    MsgSend(*id, &stop);  // answered as the thread leaves its loop; 0 if it has ended already
    ThreadJoin(*id, kWaitForever);
    *id = 0;
  }
}

void KeepAliveMonitor::TakeAll() {
  // One exclusive taker at a time, so that two never hold part of the units each.
  std::lock_guard<std::mutex> one_at_a_time(exclusive_mutex_);
  // For example, while DoSubscribe holds one unit, this loop takes the other two and waits until
  // that unit is returned.
  for (uint32_t i = 0; i < kUnits; ++i) lock_->Wait();
}

void KeepAliveMonitor::ReleaseAll() {
  for (uint32_t i = 0; i < kUnits; ++i) lock_->Release();
}

uint32_t KeepAliveMonitor::DoWatch(Socket* connection) {
  // lock_ is null outside a successful start, so watching is refused then.
  if (!connection || !lock_) return 0;
  // Each new entry takes the next serial, so a new entry at a reused address still differs from
  // the old one by serial.
  WatchedConnection* entry = new (std::nothrow) WatchedConnection(connection, next_serial_++);
  if (!entry) return 0;

  TakeAll();
  // Room in every index first, so that nothing can fail once the entry is partly linked.
  bool room = true;
  try {
    by_serial_.reserve(by_serial_.size() + 1);
    by_connection_.reserve(by_connection_.size() + 1);
  } catch (const std::bad_alloc&) {
    room = false;
  }
  // Link can still fail on the epoll registration; it fails before linking anything, so freeing
  // the entry here leaves no trace.
  if (!room || !Link(entry)) {
    ReleaseAll();
    delete entry;
    return 0;
  }
  // Queued for sending at once (delay 0) and for its first check after timing.check_delay.
  send_queue_.Insert(&entry->send_node, 0);
  check_queue_.Insert(&entry->check_node, entry->timing.check_delay);
  // A count of 1 means the list was empty before this entry; the three threads are woken for it.
  if (count_.load() == 1) {
    sender_wake_.Release();
    checker_wake_.Release();
    prober_wake_.Release();
  }
  // The target period is recomputed from the count on every change to it.
  target_period_.store(TargetPeriod(count_.load()));
  ReleaseAll();
  return 1;
}

uint32_t KeepAliveMonitor::DoUnwatch(Socket* connection) {
  if (!lock_) return 0;
  TakeAll();
  WatchedConnection* entry = FindFirst(connection);
  if (entry) {
    Unlink(entry);
    target_period_.store(TargetPeriod(count_.load()));
    NotifyAndDestroy(entry);  // under all three units, as a Drop
  }
  ReleaseAll();
  return entry ? 1 : 0;
}

uint32_t KeepAliveMonitor::DoDrop(WatchedConnection* entry, uint64_t serial, bool check_serial) {
  // Returns 1 in every case, whether the entry was found or not.
  if (!lock_) return 1;
  TakeAll();
  // Found without touching the entry: it may be gone already (given up by two threads at once),
  // and its address even reused by a newer entry, which the serial tells apart.
  WatchedConnection* found = nullptr;
  if (check_serial) {
    auto it = by_serial_.find(serial);
    if (it != by_serial_.end() && it->second == entry) found = entry;
  } else {
    // Without a serial, entries are compared by address only, so the given entry is never
    // dereferenced.
    for (WatchedConnection* e = head_; e; e = e->next) {
      if (e == entry) {
        found = e;
        break;
      }
    }
  }
  if (found) {
    Unlink(found);
    target_period_.store(TargetPeriod(count_.load()));
    NotifyAndDestroy(found);
  }
  ReleaseAll();
  return 1;
}

uint32_t KeepAliveMonitor::DoSubscribe(Observer* observer, Socket* connection, bool attach) {
  if (!lock_ || !observer) return 0;
  // Takes one unit, not all three: the list and indexes are only read here, and what changes is
  // the entry's own observer list.
  lock_->Wait();
  uint32_t result = 0;
  if (WatchedConnection* entry = FindFirst(connection))
    result = attach ? entry->AddObserver(observer) : entry->RemoveObserver(observer);
  lock_->Release();
  return result;
}

uint32_t KeepAliveMonitor::Link(WatchedConnection* entry) {
  Socket* connection = entry->Connection();
  auto found = by_connection_.find(connection);
  // Only the first entry of a connection with a valid descriptor is added to epoll; later entries
  // for the same socket join its chain.
  if (found == by_connection_.end() && connection->Handle() >= 0) {
    // Level-triggered on peer close and errors only: waiting answers do not wake the prober.
    epoll_event interest{};
    interest.events = EPOLLRDHUP;
    interest.data.ptr = entry;
    // When the descriptor is already registered (EEXIST), the entry is linked without being marked
    // probed.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, connection->Handle(), &interest) == 0)
      entry->probed = true;
    else if (errno != EEXIST)
      return 0;
  }

  entry->previous = tail_;
  entry->next = nullptr;
  if (tail_)
    tail_->next = entry;
  else
    head_ = entry;
  tail_ = entry;

  if (found == by_connection_.end()) {
    by_connection_.emplace(connection, entry);
  } else {
    // Appended at the end of the connection's chain, so FindFirst keeps returning the oldest
    // entry.
    WatchedConnection* last = found->second;
    while (last->next_same_connection) last = last->next_same_connection;
    last->next_same_connection = entry;
  }
  by_serial_.emplace(entry->Serial(), entry);
  count_.fetch_add(1);
  return 1;
}

void KeepAliveMonitor::Unlink(WatchedConnection* entry) {
  send_queue_.Remove(&entry->send_node);
  check_queue_.Remove(&entry->check_node);

  if (entry->previous)
    entry->previous->next = entry->next;
  else
    head_ = entry->next;
  if (entry->next)
    entry->next->previous = entry->previous;
  else
    tail_ = entry->previous;
  entry->previous = entry->next = nullptr;

  auto it = by_connection_.find(entry->Connection());
  if (it != by_connection_.end()) {
    // When the entry heads its chain, the map key moves to the next entry of the same connection,
    // or is erased when there is none.
    if (it->second == entry) {
      if (entry->next_same_connection)
        it->second = entry->next_same_connection;
      else
        by_connection_.erase(it);
    } else {
      // Otherwise the chain is walked to the entry's predecessor, which is then linked past it.
      WatchedConnection* before = it->second;
      while (before->next_same_connection && before->next_same_connection != entry)
        before = before->next_same_connection;
      if (before->next_same_connection == entry) before->next_same_connection = entry->next_same_connection;
    }
  }
  by_serial_.erase(entry->Serial());

  if (entry->probed) {
    // The next entry of the same connection, if any, now stands for the descriptor.
    int handle = entry->Connection()->Handle();
    if (WatchedConnection* successor = entry->next_same_connection) {
      epoll_event interest{};
      interest.events = EPOLLRDHUP;
      interest.data.ptr = successor;
      if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, handle, &interest) == 0) successor->probed = true;
    } else {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, handle, nullptr);
    }
    entry->probed = false;
  }
  entry->next_same_connection = nullptr;
  count_.fetch_sub(1);
}

WatchedConnection* KeepAliveMonitor::FindFirst(Socket* connection) const {
  auto it = by_connection_.find(connection);
  return it == by_connection_.end() ? nullptr : it->second;
}

void KeepAliveMonitor::NotifyAndDestroy(WatchedConnection* entry) {
  Socket* connection = entry->Connection();
  // Observers get the connection pointer as their argument, and are told before the entry is
  // freed.
  entry->SetChanged();
  entry->NotifyObservers(reinterpret_cast<uintptr_t>(connection));
  delete entry;
}

// Read without the lock, so the count may change right after it is returned.
uint32_t KeepAliveMonitor::WatchedCount() { return count_.load(); }

bool KeepAliveMonitor::TimingOf(Socket* connection, KeepAliveTiming* timing) {
  if (!lock_ || !timing) return false;
  // The first entry's timing is copied out under the lock, so the caller keeps a copy rather than
  // a pointer into an entry that may later be dropped.
  TakeAll();
  WatchedConnection* entry = FindFirst(connection);
  if (entry) *timing = entry->timing;
  ReleaseAll();
  return entry != nullptr;
}

}  // namespace corvane
