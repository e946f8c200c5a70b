// Ledgerist's side of an account file: the record read from it, the record written to it, and
// where a user's account lies. The file rules themselves are shared with the server
// (userdata/account_file.h).
#pragma once

#include <optional>
#include <string>

#include "ledgerist/account_record.h"

namespace corvane::ledgerist {

// Sets record.directory (accountDirectory + the user's leaf directory) and record.fileName
// (code string + ".acc") from record.userName by Ledgerist's path form.
void LocateAccount(const std::string& accountDirectory, AccountRecord& record);

// Reads the account file at path under a shared lock by Ledgerist's rules; the record's
// directory and file name are computed from its user name, not taken from path. nullopt when
// the file cannot be opened or breaks the rules.
std::optional<AccountRecord> ReadAccountFile(const std::string& path, const std::string& accountDirectory);

// Replaces record.FullPath() with the record's six lines atomically (a new file, flushed, then
// renamed over the old one), so a reader sees the old file or the new one, never a part.
bool WriteAccountFile(const AccountRecord& record);

}  // namespace corvane::ledgerist
