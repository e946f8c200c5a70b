#include "server/core/concurrent_daemon.h"

#include <new>
#include <vector>

#include "runtime/thread_guard.h"
#include "runtime/thread_lib.h"

namespace corvane {
namespace {

constexpr uint32_t kWorkerFields = 4;
constexpr uint32_t kWorkerBuckets = 19997;
constexpr Word kStartCode = 0;
constexpr Word kStopCode = 1;
constexpr uint32_t kStopPollMs = 20;

// Worker record fields, each the bytes of the value as it lies in memory.
enum WorkerField : uint32_t { kWorkerId = 0, kSenderId = 1, kWordCount = 2, kWordsAddress = 3 };

uint32_t WorkerIdOf(const Record& record) { return record.Get(kWorkerId).AsValue<uint32_t>(); }
uint32_t SenderIdOf(const Record& record) { return record.Get(kSenderId).AsValue<uint32_t>(); }

// Answers a sender whose message the calling (daemon) thread received.
void Answer(uint32_t sender, Word result) {
  Message reply(result, 0);
  MsgReply(sender, &reply);
}

// One handler call, run under the thread guard by the worker.
struct HandlerCall {
  ConcurrentDaemon* daemon;
  uint32_t sender;
  uint32_t count;
  const Word* words;
  Word (*invoke)(ConcurrentDaemon*, uint32_t, uint32_t, const Word*);
  Word result = 0;

  static uint32_t Run(void* argument) {
    auto* call = static_cast<HandlerCall*>(argument);
    call->result = call->invoke(call->daemon, call->sender, call->count, call->words);
    return 0;
  }
};

}  // namespace

uint32_t ConcurrentDaemon::Start() {
  if (started_) return 0;
  workers_.reset(new (std::nothrow) RecordTable(kWorkerFields, kWorkerBuckets));
  if (!workers_) return 0;
  const uint32_t result = StartThread(&ConcurrentDaemon::ConcurrentFunc);
  if (!result) workers_.reset();
  return result;
}

uint32_t ConcurrentDaemon::Stop() {
  if (!started_) return 1;
  const Word result = StopThread();
  // The daemon's thread ended the workers before it replied. If the thread was gone (it
  // faulted), its senders were released when it ended; end the workers still listed here.
  if (workers_) {
    std::vector<Record> left = workers_->Drain();
    for (const Record& worker : left) ThreadRequestKill(WorkerIdOf(worker));
  }
  WaitForWorkers();
  workers_.reset();
  return static_cast<uint32_t>(result);
}

uint32_t ConcurrentDaemon::Reply(uint32_t sender, Word result) {
  Message reply(result, 0);
  return MsgReplyFor(sender, Thread(), &reply);
}

uint32_t ConcurrentDaemon::KillWorkers() {
  if (!workers_) return 1;
  struct Pending {
    uint32_t worker;
    uint32_t sender;
    bool ended;
  };
  std::vector<Pending> pending;
  for (const Record& record : workers_->Drain()) pending.push_back({WorkerIdOf(record), SenderIdOf(record), false});
  // Interrupt them all first, so that workers waiting on each other end together.
  for (const Pending& p : pending) ThreadRequestKill(p.worker);
  // A sender is answered only once every drained worker of that sender has ended: until then a
  // handler may still use the words in the sender's frame. Answering by sender id could otherwise
  // hit a later request of a sender whose earlier handler answered early and worked on. A sender
  // already answered is not answered twice (the reply fails). A worker may itself wait for the
  // answer to another worker's request (it sent to this daemon), so answers go out as workers end.
  // The stop's own sender waits for the stop, never for a worker: it is not answered here.
  while (!pending.empty()) {
    bool progressed = false;
    for (Pending& p : pending) {
      if (!p.ended && ThreadJoin(p.worker, 0)) p.ended = progressed = true;
    }
    for (size_t i = 0; i < pending.size();) {
      const uint32_t sender = pending[i].sender;
      bool all_ended = true;
      for (const Pending& p : pending) all_ended = all_ended && (p.sender != sender || p.ended);
      if (!all_ended) {
        ++i;
        continue;
      }
      if (sender != stop_sender_) Answer(sender, 0);
      std::erase_if(pending, [sender](const Pending& p) { return p.sender == sender; });
      i = 0;
    }
    if (!progressed && !pending.empty()) {
      for (const Pending& p : pending) {
        if (!p.ended) {
          ThreadJoin(p.worker, kStopPollMs);
          break;
        }
      }
    }
  }
  return 1;
}

uint32_t ConcurrentDaemon::AddWorker(const Record& worker) {
  return (workers_ && workers_->Insert(worker)) ? 1 : 0;
}

uint32_t ConcurrentDaemon::RemoveWorker(const Record& worker) {
  if (workers_) workers_->Remove(kWorkerId, worker.Get(kWorkerId));
  return 1;
}

void ConcurrentDaemon::Dispatch(uint32_t sender, uint32_t count, const Word* words) {
  const uint32_t worker = ThreadCreate(&ConcurrentDaemon::WorkerFunc, this);
  if (!worker) {
    Answer(sender, 0);
    return;
  }
  Record record(kWorkerFields);
  record.Set(kWorkerId, ByteBlock::FromValue(worker));
  record.Set(kSenderId, ByteBlock::FromValue(sender));
  record.Set(kWordCount, ByteBlock::FromValue(count));
  // The address of the sender's words: the sender owns them and waits until it is answered.
  record.Set(kWordsAddress, ByteBlock::FromValue(words));
  if (!AddWorker(record)) {
    ThreadKill(worker);  // never resumed: it ends without running
    Answer(sender, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(running_->mutex);
    ++running_->count;
  }
  // Resumed only now that its record is in the table, so the worker always finds it.
  ThreadResume(worker);
}

void ConcurrentDaemon::WaitForWorkers() {
  std::unique_lock<std::mutex> lock(running_->mutex);
  running_->changed.wait(lock, [this] { return running_->count == 0; });
}

uint32_t ConcurrentDaemon::ConcurrentFunc(void* argument) {
  auto* daemon = static_cast<ConcurrentDaemon*>(argument);
  Message buffer;  // the one receive buffer of the thread's life
  for (;;) {
    const uint32_t sender = MsgReceive(&buffer);
    if (!sender) {
      if (ThreadKillRequested() || !ThreadSelf()) return 0;
      continue;
    }
    const auto count = static_cast<uint32_t>(buffer.data1);
    // The words belong to the sender, which waits until its request is answered.
    const auto* words = reinterpret_cast<const Word*>(buffer.data2);
    if (count == 0 || !words) {
      Answer(sender, 0);
      continue;
    }
    switch (words[0]) {
      case kStartCode: {
        daemon->stopping_ = 0;
        const uint32_t result = daemon->OnStart();
        Answer(sender, result);
        if (!result) return 0;
        break;
      }
      case kStopCode: {
        daemon->stopping_ = 1;
        daemon->stop_sender_ = sender;
        daemon->KillWorkers();
        daemon->stop_sender_ = 0;
        const uint32_t result = daemon->OnStop();
        Answer(sender, result);
        return 1;  // the daemon object may be gone once the reply is out: touch nothing
      }
      default:
        daemon->Dispatch(sender, count, words);  // answered by the handler, not here
        break;
    }
  }
}

uint32_t ConcurrentDaemon::WorkerFunc(void* argument) {
  auto* daemon = static_cast<ConcurrentDaemon*>(argument);
  const std::shared_ptr<RunningWorkers> running = daemon->running_;
  uint32_t result = 0;
  const Record record = daemon->workers_->Find(kWorkerId, ByteBlock::FromValue(ThreadSelf()));
  if (!record.Empty()) {
    HandlerCall call{daemon, SenderIdOf(record), record.Get(kWordCount).AsValue<uint32_t>(),
                     reinterpret_cast<const Word*>(record.Get(kWordsAddress).AsValue<uintptr_t>()),
                     [](ConcurrentDaemon* d, uint32_t s, uint32_t c, const Word* w) { return d->Handle(s, c, w); }};
    uint32_t ignored = 0;
    // A faulting handler is reported by the guard; its sender is answered with 0 rather than
    // left waiting until the stop (a sender it answered already is not answered twice).
    if (!RunGuarded(&HandlerCall::Run, &call, &ignored)) daemon->Reply(call.sender, 0);
    result = static_cast<uint32_t>(call.result);
    daemon->RemoveWorker(record);
  }
  // The last touch of this worker: the daemon may be destroyed as soon as the count is zero.
  std::lock_guard<std::mutex> lock(running->mutex);
  --running->count;
  running->changed.notify_all();
  return result;
}

}  // namespace corvane
