/*
 * Converts between Ledgerist's AccountRecord and the shared AccountFields form of an account file,
 * and places each record in the account tree. Reading copies the six stored texts, then derives
 * the directory and file name from the user name through LocateAccount. Writing copies the same
 * texts back and hands the composed file text to ReplaceFileAtomically.
 */
#include "ledgerist/account_file.h"

#include "userdata/account_file.h"
#include "userdata/file_replace.h"
#include "userdata/user_path.h"

namespace corvane::ledgerist {

// Needs record.userName to be set already; any earlier directory and fileName values are
// overwritten.
void LocateAccount(const std::string& accountDirectory, AccountRecord& record) {
  const String name(record.userName);
  record.directory = accountDirectory + UserLeafDirectory(name, PathForm::kLedgerist).Std();
  record.fileName = SplitUserPath(name, PathForm::kLedgerist).code.Std() + kAccountExtension;
}

std::optional<AccountRecord> ReadAccountFile(const std::string& path, const std::string& accountDirectory) {
  AccountFields fields;
  if (!ReadAccountFields(String(path), &fields)) return std::nullopt;
  AccountRecord record;
  record.userName = fields.user_name.Std();
  record.verifier = fields.verifier.Std();
  record.firstName = fields.first_name.Std();
  record.lastName = fields.last_name.Std();
  record.comment = fields.comment.Std();
  record.email = fields.email.Std();
  LocateAccount(accountDirectory, record);
  return record;
}

bool WriteAccountFile(const AccountRecord& record) {
  AccountFields fields;
  fields.user_name = String(record.userName);
  fields.verifier = String(record.verifier);
  fields.first_name = String(record.firstName);
  fields.last_name = String(record.lastName);
  fields.comment = String(record.comment);
  fields.email = String(record.email);
  // Any result other than 1 from ReplaceFileAtomically counts as a failed write.
  return ReplaceFileAtomically(String(record.FullPath()), ComposeAccountFile(fields)) == 1;
}

}  // namespace corvane::ledgerist
