// ConcurrentDaemon: a Daemon whose thread hands every request to a worker thread of its own.
// The handler answers its sender itself, exactly once, with
// MsgReplyFor(sender, Thread(), reply) (see Reply); it may answer early and go on working.
#pragma once

#include <memory>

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
  static uint32_t ConcurrentFunc(void* daemon);
  static uint32_t WorkerFunc(void* daemon);
};

}  // namespace corvane
