/*
 * Turns message numbers, column choices and user counts into the fixed English texts that the
 * window and the command line share.
 */
#include "ledgerist/messages.h"

#include <cstdio>

namespace corvane::ledgerist {

std::string MessageText(Message message) {
  switch (message) {
    case Message::PasswordsDoNotMatch: return "Passwords do not match.";
    case Message::PasswordTooShort: return "Password is too short.";
    case Message::UserNameTooShort: return "UserName is too short.";
    case Message::CouldNotCreateDirectory: return "Could not create directory.";
    case Message::FileInTheWay: return "File already exists with same name as directory to be created.";
    case Message::ConfirmOverwrite: return "Do you wish to overwrite the existing account file?";
    case Message::CouldNotOpenForWriting: return "Could not open the user account file for writing.";
    case Message::NoUserSelected: return "No user currently selected.";
    case Message::ConfirmDelete: return "Do you really want to delete this user account?";
    case Message::CouldNotDelete: return "Could not delete user account.";
    case Message::AccountExists: return "Account already exists for this User Name.";
    case Message::NoSuchAccount: return "No account exists for this User Name.";
    // These four have no fixed text. None and Declined show nothing, and the two field messages
    // need the field's name, so all four fall through to the empty string.
    case Message::None:
    case Message::FieldTooLong:
    case Message::FieldHasLineBreak:
    case Message::Declined: break;
  }
  return std::string();
}

std::string FieldTooLongText(const std::string& fieldLabel, size_t limit) {
  return fieldLabel + " is too long (at most " + std::to_string(limit) + " bytes).";
}

std::string FieldLineBreakText(const std::string& fieldLabel) {
  return fieldLabel + " must not contain line breaks.";
}

const char* ColumnTitle(AccountColumn column) {
  switch (column) {
    case AccountColumn::FirstName: return "First Name";
    case AccountColumn::LastName: return "Last Name";
    case AccountColumn::Email: return "E-Mail";
    case AccountColumn::Comment: return "Comment";
    // UserName and any value outside the enum reach the return below, so every column has a title.
    case AccountColumn::UserName: break;
  }
  return "User Name";
}

std::string UsersText(int count) {
  char text[32];
  // 32 bytes hold the longest possible result, "-2147483648 Users" at 17 characters, and snprintf
  // truncates rather than writing past the buffer. A count of 3 gives "3 Users".
  std::snprintf(text, sizeof text, kUsersFormat, count);
  return text;
}

}  // namespace corvane::ledgerist
