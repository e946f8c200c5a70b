// KeepAliveQueue: a delta queue of keep-alive timers counted in whole seconds.
//
// It behaves as a list of {entry, delay} nodes in which each delay counts from the node before
// it: a node inserted with delay d becomes due d ticks after the current one, and among nodes
// due at the same tick the one inserted last comes first. The queue's owner advances the tick
// by one each second while nothing is due.
//
// Delays are at most 255 seconds (they are 8-bit values), so the queue keeps its nodes by absolute
// due tick in 256 slots (a timing wheel) with a bit map of the slots in use: inserting, removing
// and popping cost O(1) whatever the number of nodes, where walking a delta list would cost a scan
// per insertion. Nodes are embedded in their entries; the queue allocates nothing.
//
// Not locked: the keep-alive monitor guards each queue with its lock of three units.
#pragma once

#include <cstdint>

namespace corvane {

class WatchedConnection;

struct QueueNode {
  WatchedConnection* entry = nullptr;
  uint64_t due = 0;             // absolute tick
  QueueNode* previous = nullptr;
  QueueNode* next = nullptr;
  bool queued = false;
};

class KeepAliveQueue {
 public:
  static constexpr uint32_t kSlots = 256;
  static constexpr uint32_t kMaxDelay = kSlots - 1;

  KeepAliveQueue() = default;
  KeepAliveQueue(const KeepAliveQueue&) = delete;
  KeepAliveQueue& operator=(const KeepAliveQueue&) = delete;

  // Queues `node` due `delay` ticks from now (delays above kMaxDelay are taken as kMaxDelay),
  // in front of every node already due at that tick. The node must not be queued.
  void Insert(QueueNode* node, uint32_t delay);
  // Takes the node out if it is queued; its time is not given to anyone (due ticks are absolute).
  void Remove(QueueNode* node);
  // The first node due at the current tick, taken out; null when nothing is due.
  QueueNode* PopDue();
  // Ticks from now until the first node is due (0 when something is due); only when not empty.
  uint32_t HeadDelay() const;
  // One tick passes. Only while nothing is due (HeadDelay() >= 1), so no node is ever overdue.
  void Advance();
  // Takes every node out (at stop).
  void Clear();

  bool Empty() const { return count_ == 0; }
  uint32_t Count() const { return count_; }
  uint64_t Now() const { return now_; }

 private:
  uint32_t SlotOf(uint64_t tick) const { return static_cast<uint32_t>(tick & (kSlots - 1)); }
  // The first slot in use at or after the current tick's slot, wrapping around; kSlots if none.
  uint32_t FirstUsedSlot() const;

  QueueNode* heads_[kSlots] = {};
  uint64_t used_[kSlots / 64] = {};  // bit s set while slot s holds a node
  uint64_t now_ = 0;
  uint32_t count_ = 0;
};

}  // namespace corvane
