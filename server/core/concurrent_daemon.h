// ConcurrentDaemon: a Daemon whose thread hands every request to a worker thread of its own.
// The handler answers its sender itself, exactly once, with
// MsgReplyFor(sender, Thread(), reply) (see Reply); it may answer early and go on working.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "runtime/byte_block.h"
#include "runtime/record_table.h"
#include "server/core/daemon.h"

namespace corvane {

class ConcurrentDaemon : public Daemon {
 public:
  uint32_t Start() override;
  uint32_t Stop() override;

 protected:
  // Answers the request of `sender` from a worker: MsgReplyFor(sender, Thread(), result).
  uint32_t Reply(uint32_t sender, Word result);

  // Drains the worker table; ends each worker (cooperatively) and answers its sender with 0.
  virtual uint32_t KillWorkers();
  virtual uint32_t AddWorker(const Record& worker);
  virtual uint32_t RemoveWorker(const Record& worker);

  // Running workers: field 0 worker id, 1 sender id, 2 word count, 3 words address.
  // Exists exactly while started; the table has its own lock.
  std::unique_ptr<RecordTable> workers_;

 private:
  // Counts workers that may still touch this daemon; Stop waits until it is zero before the
  // table goes. Shared with the workers so that the last one can signal after this object is gone.
  struct RunningWorkers {
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t count = 0;  // guarded by mutex
  };

  static uint32_t ConcurrentFunc(void* daemon);
  static uint32_t WorkerFunc(void* daemon);
  // Runs a request on a new worker, or answers it with 0 when no worker can be made.
  void Dispatch(uint32_t sender, uint32_t count, const Word* words);
  void WaitForWorkers();

  std::shared_ptr<RunningWorkers> running_ = std::make_shared<RunningWorkers>();
  // The sender of the stop message while KillWorkers runs (daemon thread only). It waits for the
  // stop, not for a worker: an earlier request of it was answered already, so it is skipped.
  uint32_t stop_sender_ = 0;
};

}  // namespace corvane
