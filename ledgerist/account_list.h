// Operations on the list of accounts shared by the window and the command line: sorting by a
// column and finding a name, both without regard to case.
#pragma once

#include <string>
#include <vector>

#include "ledgerist/account_record.h"

namespace corvane::ledgerist {

// <0, 0 or >0 comparing two texts with the letters A to Z folded to lower case.
int CompareNoCase(const std::string& a, const std::string& b);

// Ascending by the column, without regard to case; equal texts keep their order.
void SortAccounts(std::vector<AccountRecord>& records, AccountColumn column);

// Index of the first record whose user name equals name without regard to case, or -1.
int FindAccountNoCase(const std::vector<AccountRecord>& records, const std::string& name);

// Index of the record named exactly name, else the first one named so without regard to
// case, or -1.
int FindAccount(const std::vector<AccountRecord>& records, const std::string& name);

}  // namespace corvane::ledgerist
