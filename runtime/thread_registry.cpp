/*
 * Implements the intrusive wait queues and the id-hashed registry of thread entries. A queue
 * stamps itself into each entry's queued_in, so Remove ignores entries it does not hold, and
 * PopFront unlinks its head through Remove. The registry chains entries per bucket, finding them
 * under a shared lock and adding or removing them under an exclusive one.
 */
#include "runtime/thread_registry.h"

namespace corvane::thread_internal {

void WaitQueue::PushBack(ThreadEntry* entry) {
  entry->queued_in = this;
  entry->queue_prev = tail_;
  entry->queue_next = nullptr;
  if (tail_)
    tail_->queue_next = entry;
  else
    head_ = entry;
  tail_ = entry;
}

ThreadEntry* WaitQueue::PopFront() {
  ThreadEntry* entry = head_;
  if (entry) Remove(entry);
  return entry;
}

void WaitQueue::Remove(ThreadEntry* entry) {
  // An entry in another queue or in none is left alone, so a second Remove does nothing.
  if (entry->queued_in != this) return;
  if (entry->queue_prev)
    entry->queue_prev->queue_next = entry->queue_next;
  else
    head_ = entry->queue_next;
  if (entry->queue_next)
    entry->queue_next->queue_prev = entry->queue_prev;
  else
    tail_ = entry->queue_prev;
  entry->queued_in = nullptr;
  entry->queue_prev = entry->queue_next = nullptr;
}

uint32_t BucketOf(uint32_t id, uint32_t buckets) {
  // For example, with 16 buckets, id 8 gives 1 * 0x9E3779B1, whose remainder is 1, and id 16 gives
  // 0x3C6EF362, whose remainder is 2.
  const uint32_t mixed = static_cast<uint32_t>(static_cast<uint64_t>(id >> 3) * 2654435761u);
  return mixed % buckets;
}

// ThreadLibInit rejects a count of 0, so the modulo in BucketOf never divides by zero.
Registry::Registry(uint32_t buckets) : buckets_(buckets) {}

ThreadEntry* Registry::Find(uint32_t id) const {
  std::shared_lock<std::shared_mutex> lock(lock_);
  for (ThreadEntry* e = buckets_[BucketOf(id, static_cast<uint32_t>(buckets_.size()))].head; e; e = e->bucket_next)
    if (e->id == id) return e;
  return nullptr;
}

void Registry::Add(ThreadEntry* entry) {
  std::unique_lock<std::shared_mutex> lock(lock_);
  Bucket& bucket = buckets_[BucketOf(entry->id, static_cast<uint32_t>(buckets_.size()))];
  entry->bucket_next = nullptr;
  if (bucket.tail)
    bucket.tail->bucket_next = entry;
  else
    bucket.head = entry;
  bucket.tail = entry;
  ++bucket.length;
}

void Registry::Remove(ThreadEntry* entry) {
  std::unique_lock<std::shared_mutex> lock(lock_);
  Bucket& bucket = buckets_[BucketOf(entry->id, static_cast<uint32_t>(buckets_.size()))];
  ThreadEntry* previous = nullptr;
  for (ThreadEntry* e = bucket.head; e; previous = e, e = e->bucket_next) {
    if (e != entry) continue;
    if (previous)
      previous->bucket_next = e->bucket_next;
    else
      bucket.head = e->bucket_next;
    // When the tail is removed, it moves back so that Add still appends at the real end.
    if (bucket.tail == e) bucket.tail = previous;
    --bucket.length;
    e->bucket_next = nullptr;
    // An entry that is not in its bucket leaves the registry unchanged.
    return;
  }
}

}  // namespace corvane::thread_internal
