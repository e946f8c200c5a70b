// FileLockTable: one readers-writer lock per file path, made on first use and removed when its
// last holder or waiter leaves, so the table holds exactly the files in use.
//
// Any number of readers share a file; a writer has it to itself. The first reader of a group
// takes the file (the resource) for the whole group; readers that arrive while it still waits
// for a writer queue on the turnstile behind it. The lock favours readers: while readers keep
// arriving, a waiting writer waits.
//
// Lock order: the table mutex comes first and is never held while waiting on a resource; a first
// reader waits on the turnstile while holding it, which is safe because the turnstile is held
// only for an instant by readers passing through, or by a first reader that already counts as a
// reader (so no second first reader can exist meanwhile).
//
// All operations are safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/semaphore.h"
#include "runtime/string.h"

namespace corvane {

class FileLockTable {
 public:
  FileLockTable() = default;
  FileLockTable(const FileLockTable&) = delete;
  FileLockTable& operator=(const FileLockTable&) = delete;

  // 1 once the file is held; 0 when no entry could be allocated (the file must then not be
  // touched).
  uint32_t AcquireShared(const String& path);
  uint32_t AcquireExclusive(const String& path);
  // Each release matches one successful acquire of the same kind.
  void ReleaseShared(const String& path);
  void ReleaseExclusive(const String& path);

  // Entries in the table: files held or waited for.
  uint32_t Count() const;

 private:
  struct Entry {
    uint32_t readers = 0;       // readers holding or waiting; guarded by mutex_
    uint32_t writers = 0;       // writers holding or waiting; guarded by mutex_
    Semaphore turnstile{1, 1};  // binary, free when made
    Semaphore resource{1, 1};   // binary, free when made: the file itself
  };

  // Finds or makes the entry of `path`; null when it could not be made. Called with mutex_ held.
  Entry* FindOrCreate(const std::string& path);

  mutable std::mutex mutex_;  // the table mutex
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;  // guarded by mutex_
};

// Holds one file of a FileLockTable for a scope.
class ScopedFileLock {
 public:
  enum Kind { kShared, kExclusive };
  ScopedFileLock(FileLockTable* table, const String& path, Kind kind);
  ~ScopedFileLock();
  ScopedFileLock(const ScopedFileLock&) = delete;
  ScopedFileLock& operator=(const ScopedFileLock&) = delete;

  bool Held() const { return held_; }
  // Releases early; later calls and the destructor do nothing.
  void Release();

 private:
  FileLockTable* table_;
  String path_;
  Kind kind_;
  bool held_ = false;
};

}  // namespace corvane
