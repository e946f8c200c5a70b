// UserPath: the relative per-user path formed from a user name. No byte of a name ever stands in
// a path as itself: every byte is written as its decimal value.
//
//   levels      = for each of the first four bytes, its value followed by "/"
//   code string = for every byte, its value followed by "_"
//   UserPath    = levels + code string + "/" + code string
//
// The server's form trims leading and trailing blanks (0x20 only), lowers A-Z and prints bytes as
// signed values (0xE9 -> -23). Ledgerist's form lowers A-Z too but does not trim and prints bytes
// as unsigned values (0xE9 -> 233). Both forms agree for names of bytes below 0x80 that neither
// begin nor end with a blank. Bob gives 98/111/98/98_111_98_/98_111_98_ in both.
#pragma once

#include <vector>

#include "runtime/string.h"

namespace corvane {

enum class PathForm { kServer, kLedgerist };

// Per-user file extensions (lower case in every program).
inline constexpr const char* kAccountExtension = ".acc";
inline constexpr const char* kNotesExtension = ".nts";
inline constexpr const char* kStatusTextExtension = ".txt";
inline constexpr const char* kInfoPageExtension = ".stm";

// The pieces of a user's path: the levels (each without its "/") and the code string.
struct UserPathPieces {
  std::vector<String> levels;  // one to four entries; none for an empty name
  String code;                 // e.g. "98_111_98_"
};

// The name as the form uses it: trimmed (server form only) and lowered.
String NormalizeUserName(const String& name, PathForm form);

// Empty pieces (no levels, empty code) when the normalized name is empty.
UserPathPieces SplitUserPath(const String& name, PathForm form);

// levels + code + "/" + code; empty text when the normalized name is empty (callers refuse such
// names before forming a path).
String UserPath(const String& name, PathForm form = PathForm::kServer);

// The user's leaf directory relative to a tree: levels + code + "/"; empty for an empty name.
String UserLeafDirectory(const String& name, PathForm form = PathForm::kServer);

// directory + UserPath(name) + extension; empty text when the normalized name is empty.
// `directory` is an option value ending with "/"; nothing is inserted between the pieces.
String UserFilePath(const String& directory, const String& name, const char* extension,
                    PathForm form = PathForm::kServer);

}  // namespace corvane
