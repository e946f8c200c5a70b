#include "server/userdata/account_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "runtime/file.h"
#include "userdata/account_file.h"
#include "userdata/file_replace.h"
#include "userdata/password_verifier.h"
#include "userdata/user_path.h"

namespace corvane {

namespace {

// Word arguments as the sender's objects. The sender owns them and waits for the answer.
const String* TextArg(const Word* words, uint32_t i) { return reinterpret_cast<const String*>(words[i]); }

bool SameHead(const AccountFileHead& a, const AccountFileHead& b) {
  return a.line1 == b.line1 && a.verifier_text == b.verifier_text && a.tail == b.tail;
}

enum class WholeRead { kRead, kMissing, kFailed };

// The whole file into *bytes. kMissing only when there is no such file; a file that exists but
// does not open (in use elsewhere) or cannot be read whole is kFailed.
WholeRead ReadWhole(const String& path, std::string* bytes) {
  File file(path, File::kRead);
  if (!file.IsOpen()) return ::access(path.Text(), F_OK) == 0 ? WholeRead::kFailed : WholeRead::kMissing;
  try {
    bytes->resize(file.Size());
  } catch (const std::bad_alloc&) {
    return WholeRead::kFailed;
  }
  return file.Read(bytes->data(), static_cast<uint32_t>(bytes->size())) ? WholeRead::kRead : WholeRead::kFailed;
}

// Notes are private to their user: a mailbox the store creates is for its owner alone. Called
// under the file's exclusive lock, with whether the file existed before it was opened.
void KeepNewMailboxPrivate(const String& path, bool existed) {
  if (!existed) ::chmod(path.Text(), 0600);
}

bool FileExists(const String& path) { return ::access(path.Text(), F_OK) == 0; }

}  // namespace

struct AccountStore::MessageEntry {
  Code code;
  uint32_t min_words;  // the code word included
  uint32_t max_words;
  Word (AccountStore::*handler)(FileLockTable* locks, uint32_t count, const Word* words);
};

const AccountStore::MessageEntry AccountStore::kMessages[] = {
    {kVerifyPassword, 4, 4, &AccountStore::OnVerifyPassword},
    {kChangePassword, 5, 5, &AccountStore::OnChangePassword},
    {kAccountExists, 2, 2, &AccountStore::OnAccountExists},
    {kNotesSize, 2, 2, &AccountStore::OnNotesSize},
    {kClearNotes, 2, 4, &AccountStore::OnClearNotes},
    {kAppendNotes, 4, 4, &AccountStore::OnAppendNotes},
    {kReadNotes, 4, 4, &AccountStore::OnReadNotes},
};

AccountStore::AccountStore(ServiceOptions& options) : options_(options) {}

// --- Wrappers: one Send each ---

uint32_t AccountStore::VerifyPassword(const String& name, const String& password, VerifyResult* result) {
  return static_cast<uint32_t>(Send({kVerifyPassword, reinterpret_cast<Word>(&name),
                                     reinterpret_cast<Word>(&password), reinterpret_cast<Word>(result)}));
}

uint32_t AccountStore::ChangePassword(const String& name, const String& old_password, const String& new_name,
                                      const String& new_password) {
  return static_cast<uint32_t>(Send({kChangePassword, reinterpret_cast<Word>(&name),
                                     reinterpret_cast<Word>(&old_password), reinterpret_cast<Word>(&new_name),
                                     reinterpret_cast<Word>(&new_password)}));
}

uint32_t AccountStore::AccountExists(const String& name) {
  return static_cast<uint32_t>(Send({kAccountExists, reinterpret_cast<Word>(&name)}));
}

uint32_t AccountStore::NotesSize(const String& name) {
  return static_cast<uint32_t>(Send({kNotesSize, reinterpret_cast<Word>(&name)}));
}

uint32_t AccountStore::ClearNotes(const String& name) {
  return static_cast<uint32_t>(Send({kClearNotes, reinterpret_cast<Word>(&name)}));
}

uint32_t AccountStore::ClearNotes(const String& name, const void* delivered, uint32_t count) {
  return static_cast<uint32_t>(
      Send({kClearNotes, reinterpret_cast<Word>(&name), reinterpret_cast<Word>(delivered), count}));
}

uint32_t AccountStore::AppendNotes(const String& name, const void* bytes, uint32_t count) {
  return static_cast<uint32_t>(
      Send({kAppendNotes, reinterpret_cast<Word>(&name), reinterpret_cast<Word>(bytes), count}));
}

uint32_t AccountStore::ReadNotes(const String& name, void* buffer, uint32_t count) {
  return static_cast<uint32_t>(
      Send({kReadNotes, reinterpret_cast<Word>(&name), reinterpret_cast<Word>(buffer), count}));
}

// --- Framework ---

Word AccountStore::Handle(uint32_t sender, uint32_t count, const Word* words) {
  Word result = 0;
  if (FileLockTable* locks = EnterHandler()) {
    for (const MessageEntry& entry : kMessages) {
      if (entry.code != words[0]) continue;
      if (count >= entry.min_words && count <= entry.max_words) result = (this->*entry.handler)(locks, count, words);
      break;
    }
    LeaveHandler();
  }
  Reply(sender, result);
  return result;
}

uint32_t AccountStore::OnStart() {
  std::lock_guard<std::mutex> state(state_mutex_);
  locks_.reset(new (std::nothrow) FileLockTable());
  return locks_ ? 1 : 0;
}

uint32_t AccountStore::OnStop() {
  // Workers were ended before this runs; a handler that is still finishing its file work keeps
  // the table until it leaves. All handler work is bounded (file I/O, a password hash).
  std::unique_lock<std::mutex> state(state_mutex_);
  if (!idle_.wait_for(state, std::chrono::seconds(30), [this] { return running_ == 0; })) {
    locks_.release();  // a stuck handler still uses it: leave it rather than free it under it
    return 1;
  }
  locks_.reset();
  return 1;
}

FileLockTable* AccountStore::EnterHandler() {
  std::lock_guard<std::mutex> state(state_mutex_);
  if (!locks_) return nullptr;
  ++running_;
  return locks_.get();
}

void AccountStore::LeaveHandler() {
  std::lock_guard<std::mutex> state(state_mutex_);
  if (--running_ == 0) idle_.notify_all();
}

uint32_t AccountStore::LockCount() const {
  std::lock_guard<std::mutex> state(state_mutex_);
  return locks_ ? locks_->Count() : 0;
}

String AccountStore::PathOf(const String& name, const char* extension) const {
  return UserFilePath(options_.AccountDirectory(), name, extension);
}

// --- Accounts ---

Word AccountStore::OnVerifyPassword(FileLockTable* locks, uint32_t, const Word* words) {
  const String* name_arg = TextArg(words, 1);
  const String* password_arg = TextArg(words, 2);
  auto* result_out = reinterpret_cast<VerifyResult*>(words[3]);
  VerifyResult result = kPasswordRefused;
  uint32_t accepted = 0;
  if (name_arg != nullptr && password_arg != nullptr && !password_arg->Empty()) {
    const String password = *password_arg;
    const String path = PathOf(*name_arg, kAccountExtension);
    if (!path.Empty()) {
      AccountFileHead head;
      AccountRead read = AccountRead::kUnreadable;
      {
        ScopedFileLock lock(locks, path, ScopedFileLock::kShared);
        if (lock.Held()) read = ReadAccountHead(path, false, &head);
      }
      // The slow check runs after the file is released, so writers are not held up by it.
      if (read == AccountRead::kNotOpened) {
        result = kNoAccount;
      } else if (read == AccountRead::kRead && CheckVerifier(head.verifier_text, password)) {
        result = kPasswordAccepted;
        accepted = 1;
      }
    }
  }
  if (result_out != nullptr) *result_out = result;
  return accepted;
}

Word AccountStore::OnChangePassword(FileLockTable* locks, uint32_t, const Word* words) {
  for (uint32_t i = 1; i <= 4; ++i)
    if (TextArg(words, i) == nullptr || TextArg(words, i)->Empty()) return 0;
  const String old_password = *TextArg(words, 2);
  const String new_password = *TextArg(words, 4);
  const String path = PathOf(*TextArg(words, 1), kAccountExtension);
  if (path.Empty()) return 0;

  // First pass, shared: the old password must match; lines 1 and 3 to 13 are kept.
  AccountFileHead before;
  {
    ScopedFileLock lock(locks, path, ScopedFileLock::kShared);
    if (!lock.Held() || ReadAccountHead(path, true, &before) != AccountRead::kRead) return 0;
  }
  if (!before.tail_complete || !CheckVerifier(before.verifier_text, old_password)) return 0;
  String verifier;
  if (!MakeVerifier(new_password, &verifier)) return 0;

  // Second pass, exclusive: replace the file whole, unless it changed since the check.
  ScopedFileLock lock(locks, path, ScopedFileLock::kExclusive);
  if (!lock.Held()) return 0;
  AccountFileHead now;
  if (ReadAccountHead(path, true, &now) != AccountRead::kRead || !now.tail_complete || !SameHead(before, now))
    return 0;
  return ReplaceFileAtomically(path, ComposePasswordChange(before, verifier));
}

Word AccountStore::OnAccountExists(FileLockTable* locks, uint32_t, const Word* words) {
  if (TextArg(words, 1) == nullptr) return 0;
  const String path = PathOf(*TextArg(words, 1), kAccountExtension);
  if (path.Empty()) return 0;
  ScopedFileLock lock(locks, path, ScopedFileLock::kShared);
  if (!lock.Held()) return 0;
  File file(path, File::kRead);
  return file.IsOpen() ? 1 : 0;
}

// --- Notes ---

Word AccountStore::OnNotesSize(FileLockTable* locks, uint32_t, const Word* words) {
  if (TextArg(words, 1) == nullptr) return 0;
  const String path = PathOf(*TextArg(words, 1), kNotesExtension);
  if (path.Empty()) return 0;
  ScopedFileLock lock(locks, path, ScopedFileLock::kShared);
  if (!lock.Held()) return 0;
  File file(path, File::kRead);
  return file.IsOpen() ? file.Size() : 0;
}

Word AccountStore::OnClearNotes(FileLockTable* locks, uint32_t count, const Word* words) {
  if (TextArg(words, 1) == nullptr || count == 3) return 0;
  const String path = PathOf(*TextArg(words, 1), kNotesExtension);
  if (path.Empty()) return 0;
  const auto* delivered = count == 4 ? reinterpret_cast<const char*>(words[2]) : nullptr;
  const uint32_t delivered_count = count == 4 ? static_cast<uint32_t>(words[3]) : 0;
  if (delivered_count > 0 && delivered == nullptr) return 0;

  ScopedFileLock lock(locks, path, ScopedFileLock::kExclusive);
  if (!lock.Held()) return 0;
  if (delivered_count > 0) {
    std::string current;
    switch (ReadWhole(path, &current)) {
      case WholeRead::kFailed:
        return 0;  // never empty a mailbox that could not be read
      case WholeRead::kMissing:
        break;  // made empty below
      case WholeRead::kRead:
        // Only the delivered bytes leave; if they are no longer at the front, another download
        // cleared them and whatever is there now was never delivered.
        if (current.size() < delivered_count || std::memcmp(current.data(), delivered, delivered_count) != 0)
          return 1;
        if (current.size() > delivered_count)
          return ReplaceFileAtomically(path, std::string_view(current).substr(delivered_count));
        break;
    }
  }
  const bool existed = FileExists(path);
  File file(path, File::kWrite);
  if (!file.IsOpen()) return 0;
  KeepNewMailboxPrivate(path, existed);
  return 1;
}

Word AccountStore::OnAppendNotes(FileLockTable* locks, uint32_t, const Word* words) {
  if (TextArg(words, 1) == nullptr) return 0;
  const String path = PathOf(*TextArg(words, 1), kNotesExtension);
  if (path.Empty()) return 0;
  const void* bytes = reinterpret_cast<const void*>(words[2]);
  const uint32_t count = static_cast<uint32_t>(words[3]);

  ScopedFileLock lock(locks, path, ScopedFileLock::kExclusive);
  if (!lock.Held()) return 0;
  const bool existed = FileExists(path);
  File file(path, File::kAppend);
  if (!file.IsOpen()) return 0;
  KeepNewMailboxPrivate(path, existed);
  const uint32_t old_size = file.Size();
  if (file.Write(bytes, count)) return 1;
  // A partial note would run into the next one: cut the mailbox back to where it was.
  file.Close();
  [[maybe_unused]] int ignored = ::truncate(path.Text(), old_size);
  return 0;
}

Word AccountStore::OnReadNotes(FileLockTable* locks, uint32_t, const Word* words) {
  if (TextArg(words, 1) == nullptr) return 0;
  const String path = PathOf(*TextArg(words, 1), kNotesExtension);
  if (path.Empty()) return 0;
  void* buffer = reinterpret_cast<void*>(words[2]);
  const uint32_t count = static_cast<uint32_t>(words[3]);

  ScopedFileLock lock(locks, path, ScopedFileLock::kShared);
  if (!lock.Held()) return 0;
  File file(path, File::kRead);
  return file.IsOpen() ? file.Read(buffer, count) : 0;
}

}  // namespace corvane
