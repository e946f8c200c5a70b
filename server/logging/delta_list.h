// DeltaList: the Scheduler's pending jobs in time order. Each node holds the minutes after the
// node before it (the first node: minutes after the last tick), so a tick only ever touches the
// first node. Not locked: the Scheduler guards it with its list lock.
#pragma once

#include <cstdint>
#include <list>
#include <optional>

#include "server/logging/scheduled_job.h"

namespace corvane {

using JobId = uintptr_t;

class DeltaList {
 public:
  struct Node {
    JobId id;
    ScheduledJob job;
    uint32_t delay;  // minutes after the node before it
  };

  // Walks from the first node while a node's delay is less than `delay`, taking each from it;
  // inserts before the first node whose delay is not less (so among equal times the one inserted
  // last stands first), and takes the remainder from the node that now follows.
  void Insert(JobId id, ScheduledJob job, uint32_t delay);
  // Unlinks the job, handing its delay on to the next node; nullopt when not pending.
  std::optional<ScheduledJob> Remove(JobId id);
  // One minute passed: the first node's delay drops by one, not below 0.
  void Tick();
  // Unlinks and returns the first node if its delay is 0.
  std::optional<Node> PopDue();

  bool Empty() const { return nodes_.empty(); }
  uint32_t Count() const { return static_cast<uint32_t>(nodes_.size()); }
  // Minutes from the last tick until the job runs; 0 when not pending (for inspection).
  uint32_t MinutesUntil(JobId id) const;

 private:
  std::list<Node> nodes_;
};

}  // namespace corvane
