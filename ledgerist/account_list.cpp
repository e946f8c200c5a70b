/*
 * Compares byte strings without regard to ASCII case, and builds the list's sorting and name
 * lookup on that comparison. Only A to Z are folded; every other byte, including those of
 * multibyte characters, compares by its unsigned value.
 */
#include "ledgerist/account_list.h"

#include <algorithm>

namespace corvane::ledgerist {
namespace {

// Works on the unsigned byte, so bytes above 127 sort after every ASCII letter instead of before
// it.
unsigned char Fold(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

int CompareNoCase(const std::string& a, const std::string& b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    unsigned char x = Fold(a[i]);
    unsigned char y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // A text that is a prefix of the other sorts first: "ann" comes before "Anna".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void SortAccounts(std::vector<AccountRecord>& records, AccountColumn column) {
  // stable_sort keeps records whose folded texts are equal in their earlier order.
  std::stable_sort(records.begin(), records.end(), [column](const AccountRecord& a, const AccountRecord& b) {
    return CompareNoCase(ColumnText(a, column), ColumnText(b, column)) < 0;
  });
}

int FindAccountNoCase(const std::vector<AccountRecord>& records, const std::string& name) {
  for (size_t i = 0; i < records.size(); ++i)
    if (CompareNoCase(records[i].userName, name) == 0) return static_cast<int>(i);
  return -1;
}

int FindAccount(const std::vector<AccountRecord>& records, const std::string& name) {
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].userName == name) return static_cast<int>(i);
  // An exact match wins over a case-only one. With "Bob" then "bob" listed, "bob" finds index 1
  // and "BOB" finds index 0.
  return FindAccountNoCase(records, name);
}

}  // namespace corvane::ledgerist
