// AccountEditor: the rules for creating, updating and deleting accounts, shared by the dialogs
// and the command line. Every step reports the message the administrator is to see.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ledgerist/account_record.h"
#include "ledgerist/ledgerist_options.h"
#include "ledgerist/messages.h"

namespace corvane::ledgerist {

// What the administrator typed; texts are bytes in the locale's character set.
struct AccountForm {
  std::string userName;
  std::string firstName;
  std::string lastName;
  std::string email;
  std::string comment;
  std::string password;
  std::string confirmPassword;
};

// The result of a step: Message::None and the account as read back from its file, or the
// message that stopped it with its text (empty for Declined).
struct EditOutcome {
  Message message = Message::None;
  std::string text;
  AccountRecord record;

  bool Succeeded() const { return message == Message::None; }
};

// Longest texts that may be written (bytes).
inline constexpr size_t kNewUserNameLimit = 20;
inline constexpr size_t kPasswordLimit = 64;
inline constexpr size_t kMinPasswordLength = 4;

class AccountEditor {
 public:
  // Asked with a question's text; true for "Yes".
  using Confirm = std::function<bool(const std::string& question)>;

  explicit AccountEditor(LedgeristOptions options) : options_(std::move(options)) {}

  const LedgeristOptions& Options() const { return options_; }

  // A new account. Checks in order: passwords match (118), password long enough (119), user
  // name not empty (120), every field within its limit and on one line; then creates the user's
  // directories in both trees (121, 122), refuses a name listed in any case (128), asks before
  // replacing an existing account file (123; "No" gives Declined), writes the file with the
  // password's verifier and reads it back (124).
  EditOutcome Create(const AccountForm& form, const std::vector<AccountRecord>& listed, const Confirm& confirmOverwrite) const;

  // New personal data for a listed account; form.userName is ignored. Both password fields
  // empty keep the stored verifier; otherwise they must match (118) and be long enough (119).
  // Directories, write and read-back as for Create, without the duplicate check and the
  // question.
  EditOutcome Update(const AccountRecord& current, const AccountForm& form) const;

  // Removes the account file; None or CouldNotDelete. Notes, status files and directories stay.
  Message Delete(const AccountRecord& record) const;

 private:
  EditOutcome CheckFields(const AccountForm& form, bool checkPassword) const;
  EditOutcome PrepareDirectories(const std::string& userName) const;
  EditOutcome Write(AccountRecord record) const;

  LedgeristOptions options_;
};

}  // namespace corvane::ledgerist
