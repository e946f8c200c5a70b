/*
 * Implements the per-path readers-writer locks with two binary semaphores per entry, a readers
 * count and a writers count, all guarded by the table mutex, together with ScopedFileLock, which
 * acquires in its constructor and releases at most once.
 */
#include "server/userdata/file_lock_table.h"

#include <new>

namespace corvane {

FileLockTable::Entry* FileLockTable::FindOrCreate(const std::string& path) {
  try {
    // operator[] can insert the slot and make_unique can then throw; the catch removes such an
    // empty slot so the table never keeps an entry without an Entry.
    std::unique_ptr<Entry>& slot = entries_[path];
    if (!slot) slot = std::make_unique<Entry>();
    return slot.get();
  } catch (const std::bad_alloc&) {
    auto it = entries_.find(path);
    if (it != entries_.end() && !it->second) entries_.erase(it);
    return nullptr;
  }
}

uint32_t FileLockTable::AcquireShared(const String& path) {
  std::unique_lock<std::mutex> table(mutex_);
  Entry* entry = FindOrCreate(path.Std());
  if (entry == nullptr) return 0;
  // The count is raised under the table mutex before any wait, so a second reader arriving while
  // the first still waits sees 2 and queues on the turnstile the first reader holds.
  if (++entry->readers == 1) {
    // First reader: takes the file for the group; later readers queue on the turnstile.
    entry->turnstile.Wait();
    // The table mutex is dropped before the long wait on the file, so releases of this and other
    // paths can still run.
    table.unlock();
    entry->resource.Wait();
    entry->turnstile.Release();
  } else {
    table.unlock();
    entry->turnstile.Wait();
    entry->turnstile.Release();
  }
  return 1;
}

void FileLockTable::ReleaseShared(const String& path) {
  std::lock_guard<std::mutex> table(mutex_);
  auto it = entries_.find(path.Std());
  // A release with no entry does nothing.
  if (it == entries_.end()) return;
  Entry* entry = it->second.get();
  // The last reader erases the entry when no writer is counted; otherwise it hands the file to a
  // waiting writer.
  if (--entry->readers == 0) {
    if (entry->writers == 0)
      entries_.erase(it);
    else
      entry->resource.Release();  // to the waiting writer
  }
}

uint32_t FileLockTable::AcquireExclusive(const String& path) {
  std::unique_lock<std::mutex> table(mutex_);
  Entry* entry = FindOrCreate(path.Std());
  if (entry == nullptr) return 0;
  // Counted before unlocking, so a holder releasing meanwhile sees the writer and releases the
  // resource instead of erasing the entry.
  ++entry->writers;
  table.unlock();
  entry->resource.Wait();
  return 1;
}

void FileLockTable::ReleaseExclusive(const String& path) {
  std::lock_guard<std::mutex> table(mutex_);
  auto it = entries_.find(path.Std());
  if (it == entries_.end()) return;
  Entry* entry = it->second.get();
  --entry->writers;
  if (entry->readers == 0 && entry->writers == 0)
    entries_.erase(it);
  else
    entry->resource.Release();
}

uint32_t FileLockTable::Count() const {
  std::lock_guard<std::mutex> table(mutex_);
  return static_cast<uint32_t>(entries_.size());
}

ScopedFileLock::ScopedFileLock(FileLockTable* table, const String& path, Kind kind)
    : table_(table), path_(path), kind_(kind) {
  if (table_ == nullptr) return;
  held_ = (kind_ == kShared ? table_->AcquireShared(path_) : table_->AcquireExclusive(path_)) != 0;
}

ScopedFileLock::~ScopedFileLock() { Release(); }

void ScopedFileLock::Release() {
  if (!held_) return;
  // Cleared first, so a second Release or the destructor does nothing.
  held_ = false;
  if (kind_ == kShared)
    table_->ReleaseShared(path_);
  else
    table_->ReleaseExclusive(path_);
}

}  // namespace corvane
