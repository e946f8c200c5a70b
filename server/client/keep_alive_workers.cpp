// The keep-alive monitor's three worker threads: the sender and the checker, each running a
// one-second clock over its own queue, and the prober.
#include <poll.h>
#include <sys/epoll.h>

#include <utility>
#include <vector>

#include "runtime/socket.h"
#include "runtime/thread_lib.h"
#include "runtime/time_base.h"
#include "server/client/keep_alive_monitor.h"

namespace corvane {
namespace {

constexpr uint64_t kTickMs = 1000;     // nominal
constexpr uint64_t kMaxLagMs = 5000;   // further behind than this, a worker counts from now
constexpr uint32_t kDropSliceMs = 250; // real; see RequestDrop
constexpr uint32_t kStopReceiveTries = 1000;
constexpr int kProbeBatch = 1024;  // ended connections looked at per second at most

// Sends the keep-alive byte only if it can go at once: a client that does not read its
// connection must not hold the sender up.
uint32_t SendNow(Socket* connection, uint8_t value) {
  int handle = connection->Handle();
  if (handle < 0) return 0;
  pollfd entry{handle, POLLOUT, 0};
  if (::poll(&entry, 1, 0) != 1 || !(entry.revents & POLLOUT)) return 0;
  return connection->SendByte(value);
}

}  // namespace

uint32_t KeepAliveMonitor::SenderFunc(void* monitor) {
  return static_cast<KeepAliveMonitor*>(monitor)->RunQueue(QueueRole::kSender);
}

uint32_t KeepAliveMonitor::CheckerFunc(void* monitor) {
  return static_cast<KeepAliveMonitor*>(monitor)->RunQueue(QueueRole::kChecker);
}

uint32_t KeepAliveMonitor::ProberFunc(void* monitor) { return static_cast<KeepAliveMonitor*>(monitor)->RunProber(); }

void KeepAliveMonitor::AnswerStop(Message* buffer, uint32_t sender) {
  // The only message a worker gets is the stop; it is answered as the worker leaves.
  for (uint32_t tries = 0; sender == 0 && tries < kStopReceiveTries && !ThreadKillRequested(); ++tries)
    sender = MsgReceive(buffer);
  if (sender) {
    Message reply(0, 0);
    MsgReply(sender, &reply);
  }
}

uint32_t KeepAliveMonitor::RunQueue(QueueRole role) {
  const bool sender_role = role == QueueRole::kSender;
  KeepAliveQueue& queue = sender_role ? send_queue_ : check_queue_;
  Semaphore& wake = sender_role ? sender_wake_ : checker_wake_;
  uint64_t& tick_ms = sender_role ? send_tick_ms_ : check_tick_ms_;
  Message buffer;
  tick_ms = TimeBase::MonotonicMs();

  for (;;) {
    // Due: handle the head if it is due now.
    lock_->Wait();
    if (QueueNode* node = queue.PopDue()) {
      if (sender_role)
        SendOne(node->entry);
      else
        CheckOne(node->entry);
    }
    lock_->Release();

    // Wait: one tick at a time while the head is not due.
    uint32_t stop_sender = 0;
    for (;;) {
      lock_->Wait();
      if (queue.Empty()) {
        lock_->Release();
        wake.Wait();
        lock_->Wait();
        tick_ms = TimeBase::MonotonicMs();  // the clock starts again with the first entry
      }
      bool planned = false;
      uint32_t wait_ms = 0;
      if (!queue.Empty() && queue.HeadDelay() >= 1) {
        queue.Advance();
        planned = true;
        tick_ms += kTickMs;
        uint64_t now = TimeBase::MonotonicMs();
        if (now > tick_ms + kMaxLagMs) tick_ms = now;
        if (tick_ms > now) wait_ms = TimeBase::RealMs(tick_ms - now);
      }
      lock_->Release();
      stop_sender = MsgReceiveTimed(&buffer, wait_ms);
      if (stop_sender || !planned) break;
      // The tick has passed: look at the head again.
    }
    if (stop_sender || stop_.load()) {
      AnswerStop(&buffer, stop_sender);
      return 0;
    }
  }
}

void KeepAliveMonitor::SendOne(WatchedConnection* entry) {
  uint8_t period = entry->period.load();
  if (SendNow(entry->Connection(), period)) {
    send_queue_.Insert(&entry->send_node, period);
    return;
  }
  uint64_t serial = entry->Serial();
  lock_->Release();
  RequestDrop(sender_drop_, entry, serial);
  lock_->Wait();
}

void KeepAliveMonitor::CheckOne(WatchedConnection* entry) {
  KeepAliveTiming& timing = entry->timing;
  if (timing.tries > 0) --timing.tries;
  uint8_t answer = 0;
  Socket* connection = entry->Connection();
  if (connection->ReadByte(&answer)) {
    AdaptToAnswer(timing, answer, target_period_.load());
    entry->period.store(timing.period);
    check_queue_.Insert(&entry->check_node, timing.check_delay);
    return;
  }
  if (connection->LastError() == kSocketNoByte && timing.tries != 0) {
    RescheduleSilent(timing);
    check_queue_.Insert(&entry->check_node, timing.check_delay);
    return;
  }
  // Silent for five checks, or closed or broken.
  uint64_t serial = entry->Serial();
  lock_->Release();
  RequestDrop(checker_drop_, entry, serial);
  lock_->Wait();
}

void KeepAliveMonitor::RequestDrop(Word* words, WatchedConnection* entry, uint64_t serial) {
  words[0] = kDrop;
  words[1] = reinterpret_cast<Word>(entry);
  words[2] = static_cast<Word>(serial);
  // The daemon's thread may be stopping and sending this worker its stop message; a plain send
  // would then wait for each other for ever. So the send is retried in slices until it is taken
  // or the monitor stops (the stop then resets and reports every entry left).
  while (!stop_.load()) {
    Message request(3, reinterpret_cast<uintptr_t>(words));
    if (MsgSendTimed(Thread(), &request, kDropSliceMs)) return;
    if (ThreadKillRequested()) return;
  }
}

uint32_t KeepAliveMonitor::RunProber() {
  Message buffer;
  std::vector<std::pair<WatchedConnection*, uint64_t>> gone;
  std::vector<epoll_event> ended(kProbeBatch);
  for (;;) {
    lock_->Wait();
    while (count_.load() == 0 && !stop_.load()) {
      lock_->Release();
      prober_wake_.Wait();
      lock_->Wait();
    }
    // Only connections whose peer has closed or failed are reported (level-triggered, so one not
    // looked at now comes again next second). Probe still counts a closed peer alive while a byte
    // of it is waiting: the checker reads it first.
    gone.clear();
    int count = ::epoll_wait(epoll_, ended.data(), kProbeBatch, 0);
    for (int i = 0; i < count; ++i) {
      auto* entry = static_cast<WatchedConnection*>(ended[i].data.ptr);
      if (!entry->Connection()->Probe()) gone.emplace_back(entry, entry->Serial());
    }
    lock_->Release();

    for (const auto& [entry, serial] : gone) RequestDrop(prober_drop_, entry, serial);

    uint32_t stop_sender = MsgReceiveTimed(&buffer, TimeBase::RealMs(kTickMs));
    if (stop_sender) {
      AnswerStop(&buffer, stop_sender);
      return 0;
    }
  }
}

}  // namespace corvane
