/*
 * Stores each pending job with only the minutes after its predecessor, so a job's time is the sum
 * of delays up to it. Insert and Remove adjust the following node so that every later sum stays
 * unchanged.
 */
#include "server/logging/delta_list.h"

#include <utility>

namespace corvane {

void DeltaList::Insert(JobId id, ScheduledJob job, uint32_t delay) {
  auto it = nodes_.begin();
  while (it != nodes_.end() && it->delay < delay) {
    delay -= it->delay;
    ++it;
  }
  // Example: with delays 3,4 (times 3,7), inserting 5 leaves 2 after the first node and stops at
  // the 4. The 4 becomes 2, giving 3,2,2 (times 3,5,7).
  if (it != nodes_.end()) it->delay -= delay;
  nodes_.insert(it, Node{id, std::move(job), delay});
}

std::optional<ScheduledJob> DeltaList::Remove(JobId id) {
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
    if (it->id != id) continue;
    auto next = std::next(it);
    if (next != nodes_.end()) next->delay += it->delay;
    ScheduledJob job = std::move(it->job);
    nodes_.erase(it);
    return job;
  }
  return std::nullopt;
}

void DeltaList::Tick() {
  if (!nodes_.empty() && nodes_.front().delay > 0) --nodes_.front().delay;
}

std::optional<DeltaList::Node> DeltaList::PopDue() {
  if (nodes_.empty() || nodes_.front().delay != 0) return std::nullopt;
  Node node = std::move(nodes_.front());
  nodes_.pop_front();
  return node;
}

uint32_t DeltaList::MinutesUntil(JobId id) const {
  uint32_t total = 0;
  for (const Node& node : nodes_) {
    total += node.delay;
    if (node.id == id) return total;
  }
  return 0;
}

}  // namespace corvane
