/*
 * Keeps nodes in 256 slots by due tick modulo 256, each slot a list pushed at its head, with one
 * bit per nonempty slot so the next due slot is found 64 slots at a time. Delays stop at 255 and
 * Advance never passes a due slot, so no two queued due ticks share a slot.
 */
#include "server/client/keep_alive_queue.h"

namespace corvane {

void KeepAliveQueue::Insert(QueueNode* node, uint32_t delay) {
  if (delay > kMaxDelay) delay = kMaxDelay;
  node->due = now_ + delay;
  uint32_t slot = SlotOf(node->due);
  node->previous = nullptr;
  node->next = heads_[slot];
  if (node->next) node->next->previous = node;
  heads_[slot] = node;
  used_[slot / 64] |= uint64_t{1} << (slot % 64);
  node->queued = true;
  ++count_;
}

void KeepAliveQueue::Remove(QueueNode* node) {
  if (!node->queued) return;
  uint32_t slot = SlotOf(node->due);
  if (node->previous)
    node->previous->next = node->next;
  else
    heads_[slot] = node->next;
  if (node->next) node->next->previous = node->previous;
  // The bit stays set while other nodes still share the slot.
  if (!heads_[slot]) used_[slot / 64] &= ~(uint64_t{1} << (slot % 64));
  node->previous = node->next = nullptr;
  node->queued = false;
  --count_;
}

QueueNode* KeepAliveQueue::PopDue() {
  QueueNode* node = heads_[SlotOf(now_)];
  if (!node) return nullptr;
  Remove(node);
  return node;
}

uint32_t KeepAliveQueue::FirstUsedSlot() const {
  uint32_t start = SlotOf(now_);
  for (uint32_t step = 0; step <= kSlots / 64; ++step) {
    uint32_t word = (start / 64 + step) % (kSlots / 64);
    uint64_t bits = used_[word];
    if (step == 0) bits &= ~uint64_t{0} << (start % 64);  // slots before `start` in this word
    // The fifth step rereads the start word for the slots below start: from slot 130, word 2 from
    // bit 2, words 3, 0 and 1, then word 2 bits 0 and 1.
    if (step == kSlots / 64) bits &= (start % 64) ? ~(~uint64_t{0} << (start % 64)) : 0;  // the wrap
    if (bits) return word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
  }
  return kSlots;
}

uint32_t KeepAliveQueue::HeadDelay() const {
  uint32_t slot = FirstUsedSlot();
  if (slot == kSlots) return 0;
  // The mask keeps the distance modulo 256: now at slot 250 and the head at slot 3 give 9.
  return (slot - SlotOf(now_)) & (kSlots - 1);
}

void KeepAliveQueue::Advance() {
  if (!heads_[SlotOf(now_)]) ++now_;
}

void KeepAliveQueue::Clear() {
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    while (heads_[slot]) Remove(heads_[slot]);
  }
}

}  // namespace corvane
