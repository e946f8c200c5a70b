// Finding every account below the account directory.
#pragma once

#include <string>
#include <vector>

#include "ledgerist/account_record.h"

namespace corvane::ledgerist {

// Walks accountDirectory and every directory below it, depth first in the order the file
// system lists them, and reads every file whose name is longer than three characters and ends
// in ".acc" in any case. Readable files become records (directory and file name computed from
// the user name); unreadable or malformed ones are skipped without a word. Symbolic links to
// directories are not followed.
std::vector<AccountRecord> ScanAccounts(const std::string& accountDirectory);

}  // namespace corvane::ledgerist
