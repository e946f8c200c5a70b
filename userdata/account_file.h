// Account file: one text file per user, one field per line, lines ended by CR LF:
//   1 user name as typed, 2 password verifier, 3 first name, 4 last name, 5 comment, 6 e-mail.
// Two readers share these rules: the server's (lines 1 and 2 for a password check, and lines 3
// to 13 kept as they are for a password change), and Ledgerist's (the six fields).
//
// Opening for reading takes a shared, non-blocking flock; a file another program holds
// exclusively does not open, as with a sharing violation. Writes go through
// ReplaceFileAtomically, so a reader sees the old file or the new one, never a mix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/string.h"

namespace corvane {

// Longest line the server reads, line end included.
inline constexpr uint32_t kMaxAccountLine = 256;
// Most bytes the server keeps of lines 3 to 13, and the most Ledgerist reads of a file.
inline constexpr uint32_t kMaxAccountTail = 64 * 1024;

enum class AccountRead : uint32_t {
  kRead = 0,        // lines 1 and 2 were read
  kNotOpened = 1,   // missing file or directory, not a regular file, or in use
  kUnreadable = 2,  // line 1 or 2 is longer than 256 bytes with its line end, or has no LF
};

// What the server reads of an account file.
struct AccountFileHead {
  std::string line1;     // line 1 with its own line end, exactly as stored
  String verifier_text;  // line 2 before its first CR, or before its LF when it has no CR
  std::string tail;      // lines 3 to 13 exactly as stored (a last line without LF included)
  bool tail_complete = false;  // false when lines 3 to 13 pass kMaxAccountTail
};

// Reads lines 1 and 2 (and, with `with_tail`, lines 3 to 13) by the server's rules. Each of
// lines 1 and 2 must end with an LF within 256 bytes. Lines after the 13th are not kept.
AccountRead ReadAccountHead(const String& path, bool with_tail, AccountFileHead* head);

// The file after a password change: line 1 as read, the new verifier, CR LF, lines 3 to 13.
std::string ComposePasswordChange(const AccountFileHead& head, const String& verifier);

// The six fields as Ledgerist holds them.
struct AccountFields {
  String user_name;   // 1 to 64 characters
  String verifier;    // line 2 as read, at least 1 character
  String first_name;  // cut to 64
  String last_name;   // cut to 64
  String comment;     // cut to 128 (line 5)
  String email;       // cut to 128 (line 6)
};

// Ledgerist's rules on a file's bytes: CR LF (or a bare LF) ends a line; line 1 must have 1 to 64
// characters, line 2 at least one; lines 3 to 6 must be present, may be empty, and are cut to
// their capacity. 1 when the bytes follow the rules, else 0.
uint32_t ParseAccountFields(std::string_view bytes, AccountFields* fields);

// Opens (shared), reads at most kMaxAccountTail bytes and parses by Ledgerist's rules: 1 or 0.
uint32_t ReadAccountFields(const String& path, AccountFields* fields);

// The six lines, each ended by CR LF: name, verifier, first name, last name, comment, e-mail.
std::string ComposeAccountFile(const AccountFields& fields);

}  // namespace corvane
