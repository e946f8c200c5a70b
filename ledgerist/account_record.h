// AccountRecord: one listed account, as read from its account file.
#pragma once

#include <cstddef>
#include <string>

namespace corvane::ledgerist {

// Longest texts a record keeps (bytes, without terminator).
inline constexpr size_t kNameCapacity = 64;       // user, first and last name
inline constexpr size_t kLongTextCapacity = 128;  // e-mail address and comment

struct AccountRecord {
  std::string userName;   // account file line 1
  std::string firstName;  // line 3
  std::string lastName;   // line 4
  std::string email;      // line 6
  std::string comment;    // line 5
  std::string directory;  // AccountDirectory + levels + code string + "/", always computed from userName
  std::string fileName;   // code string + ".acc", always computed from userName
  std::string verifier;   // line 2, as read

  std::string FullPath() const { return directory + fileName; }
};

// The list's columns, in display order.
enum class AccountColumn { UserName = 0, FirstName = 1, LastName = 2, Email = 3, Comment = 4 };
inline constexpr int kAccountColumnCount = 5;

// The text of one column of a record.
inline const std::string& ColumnText(const AccountRecord& record, AccountColumn column) {
  switch (column) {
    case AccountColumn::FirstName: return record.firstName;
    case AccountColumn::LastName: return record.lastName;
    case AccountColumn::Email: return record.email;
    case AccountColumn::Comment: return record.comment;
    case AccountColumn::UserName: break;
  }
  return record.userName;
}

}  // namespace corvane::ledgerist
