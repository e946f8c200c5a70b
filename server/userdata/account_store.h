// AccountStore: the server component through which every read and write of account files (.acc)
// and notes files (.nts) passes. Each request runs on a worker thread of its own; per-file
// readers-writer locks (FileLockTable) let requests on one file read together and write alone.
// Nothing is kept in memory between requests: every request opens, reads and closes the file.
//
// Messages (all text arguments are addresses of Strings owned by the sender, which waits):
//   100 VerifyPassword  name, password, VerifyResult*      1 accepted, else 0
//   101 ChangePassword  name, old password, new name, new password   1 rewritten, else 0
//   102 AccountExists   name                               1 the account file opens for reading
//   103 NotesSize       name                               size of the notes file, 0 if none
//   104 ClearNotes      name [, delivered bytes, count]    1 when the (delivered) notes are gone
//   105 AppendNotes     name, bytes, count                 1 when every byte was written
//   106 ReadNotes       name, buffer, count                1 when count bytes were read from the start
// Any other code, or a wrong word count, is answered with 0.
//
// A name that is empty, or empty once its blanks are trimmed, never reaches the disk: it gets
// the failure result of its message (VerifyPassword: VerifyResult 1).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/string.h"
#include "server/core/concurrent_daemon.h"
#include "server/core/service_options.h"
#include "server/userdata/file_lock_table.h"

namespace corvane {

enum VerifyResult : uint32_t {
  kPasswordAccepted = 0,
  kPasswordRefused = 1,  // empty name or password, unreadable password line, wrong password
  kNoAccount = 2,        // the account file cannot be opened
};

class AccountStore : public ConcurrentDaemon {
 public:
  enum Code : uint32_t {
    kVerifyPassword = 100,
    kChangePassword = 101,
    kAccountExists = 102,
    kNotesSize = 103,
    kClearNotes = 104,
    kAppendNotes = 105,
    kReadNotes = 106,
  };

  // The options must outlive the store; AccountDirectory is read at every request.
  explicit AccountStore(ServiceOptions& options);

  uint32_t VerifyPassword(const String& name, const String& password, VerifyResult* result);
  // The old password must match; the new name only has to be non-empty (nothing is renamed).
  // The file is replaced whole (new file + rename): lines 1 and 3 to 13 are kept byte for byte,
  // lines after the 13th are dropped. A file changed by someone else between the check and the
  // rewrite, or deleted meanwhile, is left alone and the answer is 0.
  uint32_t ChangePassword(const String& name, const String& old_password, const String& new_name,
                          const String& new_password);
  uint32_t AccountExists(const String& name);

  uint32_t NotesSize(const String& name);
  // Empties the mailbox (creating an empty file when there is none).
  uint32_t ClearNotes(const String& name);
  // Removes only `delivered`, the bytes a download handed out, from the front of the mailbox, so
  // that notes appended since that download's ReadNotes stay. If the mailbox no longer begins
  // with those bytes (another download cleared them), it is left as it is. 1 unless the file
  // could not be changed.
  uint32_t ClearNotes(const String& name, const void* delivered, uint32_t count);
  uint32_t AppendNotes(const String& name, const void* bytes, uint32_t count);
  uint32_t ReadNotes(const String& name, void* buffer, uint32_t count);

  // Entries in the lock table (0 when idle, and while stopped). For tests and diagnostics.
  uint32_t LockCount() const;

 protected:
  Word Handle(uint32_t sender, uint32_t count, const Word* words) override;
  uint32_t OnStart() override;
  uint32_t OnStop() override;

 private:
  struct MessageEntry;
  static const MessageEntry kMessages[];

  Word OnVerifyPassword(FileLockTable* locks, uint32_t count, const Word* words);
  Word OnChangePassword(FileLockTable* locks, uint32_t count, const Word* words);
  Word OnAccountExists(FileLockTable* locks, uint32_t count, const Word* words);
  Word OnNotesSize(FileLockTable* locks, uint32_t count, const Word* words);
  Word OnClearNotes(FileLockTable* locks, uint32_t count, const Word* words);
  Word OnAppendNotes(FileLockTable* locks, uint32_t count, const Word* words);
  Word OnReadNotes(FileLockTable* locks, uint32_t count, const Word* words);

  // directory + UserPath(name) + extension; empty when the trimmed name is empty.
  String PathOf(const String& name, const char* extension) const;
  // The lock table while started, else null; counts the caller as a running handler.
  FileLockTable* EnterHandler();
  void LeaveHandler();

  ServiceOptions& options_;  // constant after construction

  mutable std::mutex state_mutex_;
  std::condition_variable idle_;           // signalled when running_ drops to 0
  std::unique_ptr<FileLockTable> locks_;   // guarded by state_mutex_; exists while started
  uint32_t running_ = 0;                   // handlers using locks_; guarded by state_mutex_
};

}  // namespace corvane
