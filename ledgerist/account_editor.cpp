/*
 * Turns a typed AccountForm into an account file on disk. Create() and Update() check the
 * passwords and each field's byte limit, compute where the file goes, and make the user
 * directories under both roots. They then replace the password with a verifier and write the file.
 * Write() reads the file back, so a successful outcome carries the record as stored. Each failure
 * returns at once as an EditOutcome holding a Message and its text. Delete() only unlinks the
 * file.
 */
#include "ledgerist/account_editor.h"

#include <sys/stat.h>
#include <unistd.h>

#include "ledgerist/account_file.h"
#include "ledgerist/account_list.h"
#include "ledgerist/user_directories.h"
#include "userdata/password_verifier.h"

namespace corvane::ledgerist {
namespace {

// The text defaults to the message's standard wording. Callers pass their own text where it needs
// details, such as FieldTooLongText with the field's label and limit.
EditOutcome Stop(Message message, std::string text = std::string()) {
  EditOutcome outcome;
  outcome.message = message;
  outcome.text = text.empty() ? MessageText(message) : std::move(text);
  return outcome;
}

// A label plus a pointer to member lets one loop check every field against its own limit.
struct FieldLimit {
  const char* label;
  const std::string AccountForm::*field;
  size_t limit;
};

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// The verifier of a password; empty when it could not be made.
std::string VerifierOf(const std::string& password) {
  String verifier;
  // An empty result is caught in Write(), which refuses an empty verifier as
  // CouldNotOpenForWriting.
  if (!MakeVerifier(String(password), &verifier)) return std::string();
  return verifier.Std();
}

}  // namespace

EditOutcome AccountEditor::CheckFields(const AccountForm& form, bool checkPassword) const {
  // The table's order decides which error is reported when several fields are bad. An empty
  // userName passes the loop, which Update() relies on.
  static const FieldLimit kLimits[] = {
      {"UserName", &AccountForm::userName, kNewUserNameLimit},
      {"First Name", &AccountForm::firstName, kNameCapacity},
      {"Last Name", &AccountForm::lastName, kNameCapacity},
      {"E-Mail", &AccountForm::email, kLongTextCapacity},
      {"Comment", &AccountForm::comment, kLongTextCapacity},
      {"Password", &AccountForm::password, kPasswordLimit},
  };
  for (const FieldLimit& limit : kLimits) {
    // confirmPassword is not in the table; callers have already required it to equal password.
    if (!checkPassword && limit.field == &AccountForm::password) continue;
    const std::string& text = form.*limit.field;
    // The limit counts bytes and is inclusive: a text exactly limit bytes long passes.
    if (text.size() > limit.limit) return Stop(Message::FieldTooLong, FieldTooLongText(limit.label, limit.limit));
    // A line break would split the field over two lines of the file and shift the rest; a NUL
    // would cut it short.
    if (HasLineBreak(text) || text.find('\0') != std::string::npos)
      return Stop(Message::FieldHasLineBreak, FieldLineBreakText(limit.label));
  }
  return EditOutcome();
}

EditOutcome AccountEditor::PrepareDirectories(const std::string& userName) const {
  // The user-info root is prepared first. If it fails, nothing is created under the account
  // directory.
  for (const std::string* root : {&options_.userInfoDirectory, &options_.accountDirectory}) {
    Message made = CreateUserDirectories(*root, userName);
    if (made != Message::None) return Stop(made);
  }
  return EditOutcome();
}

EditOutcome AccountEditor::Write(AccountRecord record) const {
  // Reading the file back means the returned record holds what was parsed from disk, not what was
  // meant to be written.
  if (record.verifier.empty() || !WriteAccountFile(record)) return Stop(Message::CouldNotOpenForWriting);
  std::optional<AccountRecord> stored = ReadAccountFile(record.FullPath(), options_.accountDirectory);
  if (!stored) return Stop(Message::CouldNotOpenForWriting);
  EditOutcome outcome;
  outcome.record = std::move(*stored);
  return outcome;
}

EditOutcome AccountEditor::Create(const AccountForm& form, const std::vector<AccountRecord>& listed,
                                  const Confirm& confirmOverwrite) const {
  // The checks run in order, so mismatched passwords are reported even when they are also too
  // short.
  if (form.password != form.confirmPassword) return Stop(Message::PasswordsDoNotMatch);
  if (form.password.size() < kMinPasswordLength) return Stop(Message::PasswordTooShort);
  if (form.userName.empty()) return Stop(Message::UserNameTooShort);
  EditOutcome checked = CheckFields(form, true);
  if (!checked.Succeeded()) return checked;

  AccountRecord record;
  record.userName = form.userName;
  record.firstName = form.firstName;
  record.lastName = form.lastName;
  record.email = form.email;
  record.comment = form.comment;
  // Fills the record's location from the account directory and name; FullPath() below depends on
  // it.
  LocateAccount(options_.accountDirectory, record);

  // Directories are made before the duplicate and overwrite checks, so they may remain after
  // Create() stops as AccountExists or Declined.
  EditOutcome prepared = PrepareDirectories(form.userName);
  if (!prepared.Succeeded()) return prepared;
  // The listed names are compared without case, so "Ann" is refused when "ann" exists.
  if (FindAccountNoCase(listed, form.userName) >= 0) return Stop(Message::AccountExists);
  struct stat existing;
  // A file may exist at the path without being listed. Only then is the administrator asked, and
  // declining returns Declined with empty text.
  if (lstat(record.FullPath().c_str(), &existing) == 0 && !confirmOverwrite(MessageText(Message::ConfirmOverwrite))) {
    EditOutcome declined;
    declined.message = Message::Declined;
    return declined;
  }
  // The verifier is made only after every check has passed, so a refused form never pays for
  // hashing.
  record.verifier = VerifierOf(form.password);
  return Write(std::move(record));
}

EditOutcome AccountEditor::Update(const AccountRecord& current, const AccountForm& form) const {
  // Text in either field means a new password. Typing only the confirmation therefore fails as a
  // mismatch.
  bool newPassword = !form.password.empty() || !form.confirmPassword.empty();
  if (newPassword) {
    if (form.password != form.confirmPassword) return Stop(Message::PasswordsDoNotMatch);
    if (form.password.size() < kMinPasswordLength) return Stop(Message::PasswordTooShort);
  }
  AccountForm fields = form;
  fields.userName.clear();  // the name is not edited and was checked when it was created
  EditOutcome checked = CheckFields(fields, newPassword);
  if (!checked.Succeeded()) return checked;

  AccountRecord record;
  record.userName = current.userName;
  record.firstName = form.firstName;
  record.lastName = form.lastName;
  record.email = form.email;
  record.comment = form.comment;
  LocateAccount(options_.accountDirectory, record);  // recomputed, wherever the file was found
  // Without a new password the stored verifier is carried over unchanged.
  record.verifier = newPassword ? VerifierOf(form.password) : current.verifier;

  EditOutcome prepared = PrepareDirectories(current.userName);
  if (!prepared.Succeeded()) return prepared;
  return Write(std::move(record));
}

Message AccountEditor::Delete(const AccountRecord& record) const {
  // Only the account file is removed; the user directories made earlier stay in place.
  return unlink(record.FullPath().c_str()) == 0 ? Message::None : Message::CouldNotDelete;
}

}  // namespace corvane::ledgerist
