// The program's fixed texts: title, column titles and the messages it shows, shared by the
// desktop window and the command line so both speak the same words.
#pragma once

#include <string>

#include "ledgerist/account_record.h"

namespace corvane::ledgerist {

inline constexpr char kTitle[] = "Corvane Ledgerist";
inline constexpr char kFatalCaption[] = "Corvane Ledgerist (FATAL ERROR)";
inline constexpr char kRegKeysMissing[] = "AccountDirectory/UserInfoDirectory RegKey(s) Missing: (RE-INSTALL)";
inline constexpr char kInsufficientMemory[] = "Insufficient Memory";
inline constexpr char kUsersFormat[] = "%d Users";
inline constexpr char kProductLine[] = "Corvane 3";
inline constexpr char kVersionLine[] = "Ledgerist v1.02";

// Messages by their numbers. Those from 1000 cover what the dialogs' field limits cannot stop:
// texts over the byte limit (a character may take several bytes), line breaks, and names on the
// command line that no account has.
enum class Message {
  None = 0,
  PasswordsDoNotMatch = 118,
  PasswordTooShort = 119,
  UserNameTooShort = 120,
  CouldNotCreateDirectory = 121,
  FileInTheWay = 122,
  ConfirmOverwrite = 123,
  CouldNotOpenForWriting = 124,
  NoUserSelected = 125,
  ConfirmDelete = 126,
  CouldNotDelete = 127,
  AccountExists = 128,
  FieldTooLong = 1000,
  FieldHasLineBreak = 1001,
  NoSuchAccount = 1002,
  Declined = 1003,  // the administrator answered "No"; nothing to show
};

// The fixed text of a message; empty for FieldTooLong, FieldHasLineBreak and Declined, whose
// text names the field (see FieldTooLongText, FieldLineBreakText).
std::string MessageText(Message message);

// "First Name is too long (at most 64 bytes)."
std::string FieldTooLongText(const std::string& fieldLabel, size_t limit);
// "Comment must not contain line breaks."
std::string FieldLineBreakText(const std::string& fieldLabel);

// The column titles, "User Name" to "Comment".
const char* ColumnTitle(AccountColumn column);

// "%d Users" with the count.
std::string UsersText(int count);

}  // namespace corvane::ledgerist
